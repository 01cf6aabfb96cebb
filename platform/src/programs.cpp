#include "tt/platform/programs.hpp"

#include "tt/text/text.hpp"

namespace tt::platform {

bool is_web_address(std::string_view url) {
  const auto starts = [&](std::string_view prefix) {
    return url.size() >= prefix.size() && text::iequals(url.substr(0, prefix.size()), prefix);
  };
  return starts("http://") || starts("https://");
}

}  // namespace tt::platform
