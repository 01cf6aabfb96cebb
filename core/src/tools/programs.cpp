#include "tt/tools/programs.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>

#include "tt/text/paths.hpp"
#include "tt/text/text.hpp"
#include "tt/tweaks/data_folder.hpp"

namespace tt::tools {

const std::array<std::string_view, 33> builtin_protected_programs = {
    // Windows
    "system", "registry", "smss.exe", "csrss.exe", "wininit.exe", "winlogon.exe", "services.exe", "lsass.exe",
    "lsaiso.exe", "svchost.exe", "dwm.exe", "explorer.exe", "fontdrvhost.exe", "sihost.exe", "ctfmon.exe",
    "msmpeng.exe", "securityhealthservice.exe", "audiodg.exe", "conhost.exe", "taskmgr.exe",
    // games and their anti-cheat services
    "fortniteclient-win64-shipping.exe", "fortnitelauncher.exe", "easyanticheat.exe", "easyanticheat_eos.exe",
    "beservice.exe",
    // this program, its agent, and the tools of two sibling brands
    "tarnvik-rereva.exe", "tarnvik-rereva-agent.exe", "ostvik-tuner.exe", "ostvik-booster.exe", "ostvik-agent.exe",
    "halvard-optimizer.exe", "halvard-agent.exe",
    // the web view that draws this program's window
    "msedgewebview2.exe"};

const std::array<std::string_view, 47> builtin_background_programs = {
    "discord.exe", "msedge.exe", "voicemod.exe", "voicemoddesktop.exe", "epicgameslauncher.exe",
    "epicwebhelper.exe", "nvcontainer.exe", "nvdisplay.container.exe", "atiesrxx.exe", "atieclxx.exe",
    "amdrsserv.exe", "radeonsoftware.exe", "igfxem.exe", "rtkaudumservice64.exe", "nissrv.exe", "smartscreen.exe",
    "securityhealthsystray.exe", "mpdefendercoreservice.exe", "avp.exe", "avgui.exe", "avastui.exe",
    "avastsvc.exe", "mbam.exe", "mbamservice.exe", "bdagent.exe", "ekrn.exe", "egui.exe", "nortonsecurity.exe",
    "mcshield.exe", "wudfhost.exe", "spoolsv.exe", "searchhost.exe", "startmenuexperiencehost.exe",
    "shellexperiencehost.exe", "textinputhost.exe", "runtimebroker.exe", "lockapp.exe",
    "applicationframehost.exe", "systemsettings.exe", "dllhost.exe", "taskhostw.exe", "wmiprvse.exe",
    "searchindexer.exe", "memory compression", "secure system", "idle", "[system process]"};

namespace {

bool allowed_in_name(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == '-' || c == '.' || c == '_';
}

// Reading and replacing the file are serialised in this process: two requests at once
// leave one whole list, and a reader never meets a save of this process half done.
std::mutex& protected_apps_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

std::optional<std::string> normalize_program_name(std::string_view name) {
  std::string normal = text::ascii_lower(text::trim(name));
  if (normal.size() < 5 || normal.size() > 64 || !normal.ends_with(".exe")) return std::nullopt;
  if (!std::all_of(normal.begin(), normal.end(), allowed_in_name)) return std::nullopt;
  return normal;
}

bool is_protected_program(std::string_view name, std::span<const std::string> user_list) {
  const auto equal = [&](std::string_view row) { return row == name; };
  return std::any_of(builtin_protected_programs.begin(), builtin_protected_programs.end(), equal) ||
         std::any_of(builtin_background_programs.begin(), builtin_background_programs.end(), equal) ||
         std::any_of(user_list.begin(), user_list.end(), equal);
}

std::filesystem::path protected_apps_path(const platform::Platform& p) {
  return tweaks::data_dir(p) / kProtectedAppsFile;
}

Result<std::vector<std::string>> load_protected_apps(const platform::Platform& p) {
  const std::filesystem::path path = protected_apps_path(p);
  const auto unreadable = [&](std::string_view why) {
    return fail(fmt::format("Couldn't read your protected apps: {}", why));
  };
  tweaks::DataFile found;
  {
    std::lock_guard lock(protected_apps_mutex());
    found = tweaks::read_data_file(p.files, p.crypto, path);
  }
  if (std::holds_alternative<tweaks::MissingFile>(found)) return {};
  if (const auto* moved = std::get_if<tweaks::SetAside>(&found)) return unreadable(tweaks::set_aside_notice(*moved));
  if (const auto* failed = std::get_if<tweaks::UnreadableFile>(&found)) {
    // Which file, or the data folder itself, could not be read.
    const bool folder = failed->step == tweaks::UnreadableFile::Step::folder;
    const std::filesystem::path& where = folder ? path.parent_path() : path;
    return unreadable(
        fmt::format("{}: {}", text::path_to_utf8(where), platform::os_error_text(p.errors, failed->error)));
  }
  const std::string* bytes = &std::get<std::string>(found);
  if (bytes->find_first_not_of(" \t\r\n") == std::string::npos) return {};
  const std::string file = text::path_to_utf8(path.filename());
  if (!text::is_valid_utf8(*bytes)) return unreadable(fmt::format("{} isn't UTF-8 text", file));
  auto names = json::from_text<std::vector<std::string>>(*bytes);
  if (!names) return unreadable(fmt::format("{} isn't a list of program names ({})", file, names.error()));
  std::vector<std::string> list;
  for (const std::string& name : *names) {
    if (auto normal = normalize_program_name(name)) list.push_back(std::move(*normal));
  }
  return list;
}

Result<std::vector<std::string>> replace_protected_apps(const platform::Platform& p,
                                                        std::span<const std::string> names) {
  std::vector<std::string> list;
  for (const std::string& name : names) {
    if (auto normal = normalize_program_name(name)) list.push_back(std::move(*normal));
  }
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
  if (list.size() > kMaxProtectedApps) list.resize(kMaxProtectedApps);

  const std::filesystem::path path = protected_apps_path(p);
  std::lock_guard lock(protected_apps_mutex());
  if (auto made = p.files.create_protected_directories(path.parent_path()); !made) {
    return fail(platform::os_error_text(p.errors, made.error()));
  }
  // Written whole to a sibling and moved over the file, so a failure or a crash never
  // leaves a broken list, which would read as empty and unprotect every program.
  if (auto written = tweaks::write_data_file(p.files, p.crypto, path, json::to_compact(list)); !written) {
    return fail(platform::os_error_text(p.errors, written.error().error));
  }
  return list;
}

}  // namespace tt::tools
