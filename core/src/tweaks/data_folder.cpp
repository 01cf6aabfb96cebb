#include "tt/tweaks/data_folder.hpp"

#include "tt/text/paths.hpp"

namespace tt::tweaks {

std::filesystem::path data_dir(const platform::Environment& env, const std::filesystem::path& fallback) {
  const auto program_data = env.get("ProgramData");
  const std::filesystem::path root = program_data ? text::path_from_utf8(*program_data) : fallback;
  return root / text::path_from_utf8(kDataFolderName);
}

bool confirm_dialog(platform::MessageBoxes& boxes, std::string_view text) {
  return boxes.show(text, kConfirmCaption, kConfirmStyle) == platform::box::yes;
}

}  // namespace tt::tweaks
