#pragma once
// Paths as text for replies and filters, whatever the system's own path encoding.

#include <filesystem>
#include <optional>
#include <string>

namespace tt::tools {

// The path as UTF-8; what is not valid Unicode (bytes on Linux, unpaired surrogates on
// Windows) becomes U+FFFD.
std::string path_text(const std::filesystem::path& path);
std::string path_text(const std::filesystem::path::string_type& native);

// The path as UTF-8, or nothing when it is not valid Unicode.
std::optional<std::string> path_text_exact(const std::filesystem::path& path);

}  // namespace tt::tools
