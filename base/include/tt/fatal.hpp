#pragma once
#include <string_view>

namespace tt {

// Stops the process at once, for broken invariants only (a catalogue built into the
// program that does not parse, a thread that cannot start). The message goes to
// standard error; nothing is cleaned up.
[[noreturn]] void fatal(std::string_view message);

}  // namespace tt
