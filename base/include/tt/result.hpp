#pragma once
// Failures travel as values: an operation yields its result or one user-facing message.

#include <expected>
#include <string>

namespace tt {

template <class T>
using Result = std::expected<T, std::string>;

// Shorthand for the failure side: `return fail(fmt::format(...));`
inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

}  // namespace tt
