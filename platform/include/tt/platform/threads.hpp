#pragma once
#include <cstddef>
#include <functional>

namespace tt::platform {

// Runs `job` on a new thread whose stack is `stack_bytes` large and waits for it to end.
// False when the thread could not be created (the job then never ran).
bool run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& job);

}  // namespace tt::platform
