// Apply, status and restore on the real Win32 registry: a small catalogue of registry
// tweaks over keys of the test's own under HKLM and HKCU, seeded through the registry
// itself, and afterwards the registry exactly as it was, read back through it too.

#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/test_platform.hpp"
#include "tt/ops/ops.hpp"
#include "tt/ops/system_settings.hpp"
#include "tt/tweaks/backup.hpp"
#include "wide.hpp"

namespace tt::ops {
namespace {

constexpr wchar_t kRoot[] = L"Software\\TarnvikOpsTest";
constexpr REGSAM kView = KEY_WOW64_64KEY;

struct Stored {
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
  friend bool operator==(const Stored&, const Stored&) = default;
};

std::vector<BYTE> text_data(std::wstring_view text) {
  const auto* p = reinterpret_cast<const BYTE*>(text.data());
  std::vector<BYTE> data(p, p + text.size() * sizeof(wchar_t));
  data.insert(data.end(), {0, 0});
  return data;
}
std::vector<BYTE> dword_data(DWORD n) {
  const auto* p = reinterpret_cast<const BYTE*>(&n);
  return {p, p + sizeof n};
}
Stored sz(std::wstring_view text) { return {REG_SZ, text_data(text)}; }
Stored dword(DWORD n) { return {REG_DWORD, dword_data(n)}; }

void seed(HKEY root, const std::wstring& path, const wchar_t* name, const Stored& value) {
  HKEY key = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE | kView,
                              nullptr, &key, nullptr),
            ERROR_SUCCESS)
      << platform::windows::narrow(path);
  if (name != nullptr) {
    EXPECT_EQ(::RegSetValueExW(key, name, 0, value.type, value.data.data(), static_cast<DWORD>(value.data.size())),
              ERROR_SUCCESS)
        << platform::windows::narrow(path);
  }
  ::RegCloseKey(key);
}

// Every key below `path` and every value in them, each with its type and its bytes:
// "key\" for a key, "key\name" for a value.
using Snapshot = std::map<std::wstring, std::optional<Stored>>;

void take_snapshot(HKEY root, const std::wstring& path, Snapshot& out) {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | kView, &key) != ERROR_SUCCESS) return;
  out[path + L"\\"] = std::nullopt;
  for (DWORD i = 0;; ++i) {
    wchar_t name[16384];
    DWORD name_size = static_cast<DWORD>(std::size(name));
    DWORD type = 0;
    std::vector<BYTE> data(65536);
    DWORD size = static_cast<DWORD>(data.size());
    if (::RegEnumValueW(key, i, name, &name_size, nullptr, &type, data.data(), &size) != ERROR_SUCCESS) break;
    data.resize(size);
    out[path + L"\\" + std::wstring(name, name_size)] = Stored{type, std::move(data)};
  }
  std::vector<std::wstring> subkeys;
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD size = static_cast<DWORD>(std::size(name));
    if (::RegEnumKeyExW(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    subkeys.emplace_back(name, size);
  }
  ::RegCloseKey(key);
  for (const auto& sub : subkeys) take_snapshot(root, path + L"\\" + sub, out);
}

Snapshot snapshot() {
  Snapshot out;
  take_snapshot(HKEY_LOCAL_MACHINE, kRoot, out);
  Snapshot user;
  take_snapshot(HKEY_CURRENT_USER, kRoot, user);
  for (auto& [name, value] : user) out[L"HKCU\\" + name] = std::move(value);
  return out;
}

std::optional<Stored> stored(HKEY root, const std::wstring& path, const wchar_t* name) {
  Snapshot all;
  take_snapshot(root, path, all);
  const auto it = all.find(path + L"\\" + name);
  return it == all.end() ? std::nullopt : it->second;
}

tweaks::Op reg(tweaks::Hive hive, std::string path, std::string name, tweaks::Value value,
               bool if_value_exists = false) {
  return tweaks::RegOp{hive, std::move(path), std::move(name), std::move(value), if_value_exists, {}};
}

// Registry tweaks over both hives: a number in HKLM, a text in every adapter key below a
// "*" that has the value already, and in HKCU a text and a number that is not there yet.
tweaks::Spec registry_catalogue() {
  using tweaks::Hive;
  const auto tweak = [](std::string id, std::string label, std::vector<tweaks::Op> ops) {
    tweaks::Tweak t;
    t.id = std::move(id);
    t.label = std::move(label);
    t.ops = std::move(ops);
    return t;
  };
  tweaks::Spec spec;
  spec.tweaks = {
      tweak("priority", "Game priority",
            {reg(Hive::hklm, "Software\\TarnvikOpsTest\\Game", "Priority", tweaks::Value(38u))}),
      tweak("eee", "Energy-efficient Ethernet",
            {reg(Hive::hklm, "Software\\TarnvikOpsTest\\Adapters\\*", "*EEE", tweaks::Value(std::string("0")),
                 true)}),
      tweak("menu", "Menu delay",
            {reg(Hive::hkcu, "Software\\TarnvikOpsTest\\Desktop", "MenuShowDelay", tweaks::Value(std::string("0"))),
             reg(Hive::hkcu, "Software\\TarnvikOpsTest\\Desktop", "Fresh", tweaks::Value(1u))}),
  };
  return spec;
}

class Win32ApplyRestore : public ::testing::Test {
 protected:
  void SetUp() override {
    remove_keys();
    const std::wstring root = kRoot;
    seed(HKEY_LOCAL_MACHINE, root + L"\\Game", L"Priority", dword(2));
    seed(HKEY_LOCAL_MACHINE, root + L"\\Game", L"Affinity", Stored{REG_BINARY, {1, 2, 3}});
    seed(HKEY_LOCAL_MACHINE, root + L"\\Adapters\\0000", L"*EEE", sz(L"1"));
    seed(HKEY_LOCAL_MACHINE, root + L"\\Adapters\\0000", L"NetCfgInstanceId", sz(L"{5A3F}"));
    seed(HKEY_LOCAL_MACHINE, root + L"\\Adapters\\0001", L"*EEE", dword(1));
    seed(HKEY_LOCAL_MACHINE, root + L"\\Adapters\\Properties", nullptr, {});
    seed(HKEY_CURRENT_USER, root + L"\\Desktop", L"MenuShowDelay", sz(L"400"));
    seed(HKEY_CURRENT_USER, root + L"\\Desktop", L"Wallpaper", Stored{REG_EXPAND_SZ, text_data(L"%X%\\w.jpg")});
  }
  void TearDown() override { remove_keys(); }
  static void remove_keys() {
    ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, kRoot);
    ::RegDeleteTreeW(HKEY_CURRENT_USER, kRoot);
  }

  std::unique_ptr<platform::NativePlatform> native = platform::make_native_platform();
  testing::TestPlatform tp{{.registry = &native->platform().registry}};
  std::unique_ptr<SettingAccess> settings = make_system_settings(tp.platform);
  const tweaks::Spec catalogue = registry_catalogue();
  Engine engine{tp.platform, *settings, catalogue};
  tweaks::BackupStore store{tp.data_dir() / "backup.json"};
};

TEST_F(Win32ApplyRestore, ApplyStatusAndRestoreLeaveTheRegistryAsItWas) {
  const Snapshot before = snapshot();
  ASSERT_EQ(before.size(), 15u) << "8 keys and 7 values seeded";
  const std::vector<std::string> ids = {"priority", "eee", "menu"};
  const auto status = [&] {
    auto statuses = tweak_statuses(engine, store, ids);
    return statuses ? json::to_compact(*statuses) : statuses.error();
  };
  EXPECT_EQ(status(), R"([{"id":"priority","state":"notApplied","hasBackup":false,"message":null},)"
                      R"({"id":"eee","state":"notApplied","hasBackup":false,"message":null},)"
                      R"({"id":"menu","state":"notApplied","hasBackup":false,"message":null}])");

  tp.boxes.answer(platform::box::yes);
  const auto applied = apply_selected_tweaks(engine, store, ids, true, kWindowRequester);
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_EQ(json::to_compact(*applied),
            R"({"cancelled":false,"restorePoint":{"Ok":"Restore point requested"},"results":[)"
            R"({"id":"priority","label":"Game priority","outcome":"applied","reboot":false,"message":null,"changes":[)"
            R"({"target":"HKLM\\Software\\TarnvikOpsTest\\Game\\Priority","before":{"type":"dword","data":2},)"
            R"("after":{"type":"dword","data":38},"verified":true}]},)"
            R"({"id":"eee","label":"Energy-efficient Ethernet","outcome":"applied","reboot":false,"message":null,)"
            R"("changes":[{"target":"HKLM\\Software\\TarnvikOpsTest\\Adapters\\0000\\*EEE",)"
            R"("before":{"type":"sz","data":"1"},"after":{"type":"sz","data":"0"},"verified":true},)"
            R"({"target":"HKLM\\Software\\TarnvikOpsTest\\Adapters\\0001\\*EEE",)"
            R"("before":{"type":"dword","data":1},"after":{"type":"sz","data":"0"},"verified":true}]},)"
            R"({"id":"menu","label":"Menu delay","outcome":"applied","reboot":false,"message":null,"changes":[)"
            R"({"target":"HKCU\\Software\\TarnvikOpsTest\\Desktop\\MenuShowDelay","before":{"type":"sz","data":"400"},)"
            R"("after":{"type":"sz","data":"0"},"verified":true},)"
            R"({"target":"HKCU\\Software\\TarnvikOpsTest\\Desktop\\Fresh","before":null,)"
            R"("after":{"type":"dword","data":1},"verified":true}]}],"unknown":[]})");

  // What Windows now holds, read through the registry itself.
  const std::wstring root = kRoot;
  EXPECT_EQ(stored(HKEY_LOCAL_MACHINE, root + L"\\Game", L"Priority"), dword(38));
  EXPECT_EQ(stored(HKEY_LOCAL_MACHINE, root + L"\\Adapters\\0000", L"*EEE"), sz(L"0"));
  EXPECT_EQ(stored(HKEY_LOCAL_MACHINE, root + L"\\Adapters\\0001", L"*EEE"), sz(L"0"));
  EXPECT_EQ(stored(HKEY_LOCAL_MACHINE, root + L"\\Adapters\\Properties", L"*EEE"), std::nullopt)
      << "a key without the value is left alone";
  EXPECT_EQ(stored(HKEY_CURRENT_USER, root + L"\\Desktop", L"MenuShowDelay"), sz(L"0"));
  EXPECT_EQ(stored(HKEY_CURRENT_USER, root + L"\\Desktop", L"Fresh"), dword(1));
  EXPECT_EQ(status(), R"([{"id":"priority","state":"applied","hasBackup":true,"message":null},)"
                      R"({"id":"eee","state":"applied","hasBackup":true,"message":null},)"
                      R"({"id":"menu","state":"applied","hasBackup":true,"message":null}])");

  tp.boxes.answer(platform::box::yes);
  const auto restored = restore_selected_tweaks(engine, store, {}, kWindowRequester);
  ASSERT_TRUE(restored) << restored.error();
  ASSERT_EQ(restored->size(), 3u);
  const char* newest_first[] = {"menu", "eee", "priority"};
  for (std::size_t i = 0; i < restored->size(); ++i) {
    EXPECT_EQ((*restored)[i].id, newest_first[i]);
    EXPECT_EQ((*restored)[i].outcome, Outcome::restored) << (*restored)[i].message.value_or("");
    for (const auto& change : (*restored)[i].changes) EXPECT_TRUE(change.verified) << change.target;
  }
  EXPECT_EQ(tp.boxes.shown().size(), 2u);

  const Snapshot after = snapshot();
  EXPECT_EQ(after, before) << "every value back with its type, the one that was absent deleted again";
  EXPECT_EQ(status(), R"([{"id":"priority","state":"notApplied","hasBackup":false,"message":null},)"
                      R"({"id":"eee","state":"notApplied","hasBackup":false,"message":null},)"
                      R"({"id":"menu","state":"notApplied","hasBackup":false,"message":null}])");
}

}  // namespace
}  // namespace tt::ops
