#include "environment_linux.hpp"

#include <cstdlib>
#include <string>

#include "tt/text/text.hpp"

namespace tt::platform::linux_backend {

std::optional<std::string> PosixEnvironment::get(std::string_view name) const {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr || !text::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> PosixPathEnvironment::get(std::string_view name) const {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace tt::platform::linux_backend
