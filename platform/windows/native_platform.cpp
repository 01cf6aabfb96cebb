#include "tt/platform/platform.hpp"
#include "win_services.hpp"
#include "win_system.hpp"

namespace tt::platform {
namespace {

class WindowsPlatform final : public NativePlatform {
 public:
  Platform& platform() override { return platform_; }

 private:
  windows::Win32Environment env_;
  windows::Win32FileSystem files_;
  windows::Win32MessageBoxes boxes_;
  windows::Win32Elevation elevation_;
  windows::Win32SystemErrors errors_;
  windows::Win32Registry registry_;
  windows::Win32Power power_;
  windows::Win32Launcher launcher_;
  Platform platform_{env_,      files_,  boxes_,    elevation_, errors_, registry_,
                     power_,    launcher_, std::filesystem::path(L"C:\\ProgramData")};
};

}  // namespace

std::unique_ptr<NativePlatform> make_native_platform() { return std::make_unique<WindowsPlatform>(); }

}  // namespace tt::platform
