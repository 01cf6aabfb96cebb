#pragma once
// Stopping the process on a broken invariant. A thread that cannot be created is one
// wherever the program cannot do its work without it: such threads start through
// start_thread_or_die.

#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

namespace tt {

// Stops the process at once, for broken invariants only (a catalogue built into the
// program that does not parse, a thread that cannot start). The message goes to
// standard error; nothing is cleaned up.
[[noreturn]] void fatal(std::string_view message);

namespace detail {
[[noreturn]] void thread_start_failed(std::string_view name, const std::system_error& error);
}  // namespace detail

// Starts a thread that runs `f` with `args`, as std::thread (or the given Thread, such
// as std::jthread) would. A thread that cannot be created stops the process with
// "failed to spawn the <name> thread: <the system's reason>".
template <class Thread = std::thread, class F, class... Args>
Thread start_thread_or_die(std::string_view name, F&& f, Args&&... args) {
  try {
    return Thread(std::forward<F>(f), std::forward<Args>(args)...);
  } catch (const std::system_error& e) {
    detail::thread_start_failed(name, e);
  }
}

}  // namespace tt
