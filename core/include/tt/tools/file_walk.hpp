#pragma once
// Folders of the PC tools that handle files: folder paths built from environment
// variables, and the walk over folder trees that never follows a link.

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "tt/platform/environment.hpp"

namespace tt::tools {

// The folder named by the environment variable with `components` appended in order, or
// nothing when the variable is unset or does not hold an absolute path. Whether the
// folder exists is not tested.
std::optional<std::filesystem::path> env_folder(const platform::Environment& env, std::string_view variable,
                                                std::span<const std::string_view> components);

}  // namespace tt::tools
