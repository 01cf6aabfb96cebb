#include "tt/tweaks/data_folder.hpp"

#include "tt/text/paths.hpp"

namespace tt::tweaks {

std::filesystem::path data_dir(const platform::Environment& env, const std::filesystem::path& fallback) {
  // An empty value counts as unset: it would make the folder relative to wherever the
  // program happens to run.
  const auto program_data = env.get("ProgramData");
  const bool usable = program_data && !program_data->empty();
  const std::filesystem::path root = usable ? text::path_from_utf8(*program_data) : fallback;
  return root / text::path_from_utf8(kDataFolderName);
}

}  // namespace tt::tweaks
