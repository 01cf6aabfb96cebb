#pragma once
// Failures travel as values: an operation yields its result or one user-facing message.

#include <expected>
#include <string>
#include <string_view>

namespace tt {

template <class T>
using Result = std::expected<T, std::string>;

// Shorthand for the failure side: `return fail(fmt::format(...));`
inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

// Goes on past a failure on purpose. `why` says what makes that safe: it is there for
// the reader, and the failure goes nowhere.
template <class T, class E>
constexpr void ignore_failure(const std::expected<T, E>& /*outcome*/, std::string_view /*why*/) {}

}  // namespace tt
