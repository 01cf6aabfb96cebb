#include "tt/tools/file_walk.hpp"

#include "tt/text/paths.hpp"

namespace tt::tools {

std::optional<std::filesystem::path> env_folder(const platform::Environment& env, std::string_view variable,
                                                std::span<const std::string_view> components) {
  const auto value = env.get(variable);
  if (!value) return std::nullopt;
  std::filesystem::path folder = text::path_from_utf8(*value);
  // A relative value (or an empty one) would make the tools act on the current folder.
  if (!folder.is_absolute()) return std::nullopt;
  for (std::string_view component : components) folder /= text::path_from_utf8(component);
  return folder;
}

}  // namespace tt::tools
