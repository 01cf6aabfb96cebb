// The scratch registry of the Windows tests: the real registry, with every kept key put
// back as it was when the test ends.

#include "support/scratch_registry.hpp"

#include <windows.h>

#include <cstdlib>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "support/wine.hpp"
#include "tt/platform/platform.hpp"

namespace tt::testing {
namespace {

using platform::RegData;
using platform::RegRoot;
namespace access = platform::key_access;

using Values = std::vector<std::pair<std::u16string, RegData>>;

HKEY root_key(RegRoot root) { return root == RegRoot::local_machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }

std::wstring wide(std::string_view path) {
  const std::u16string units = text::to_utf16(path);
  return std::wstring(units.begin(), units.end());
}

Values values_of(platform::RegKey& key) {
  Values values;
  for (std::uint32_t i = 0;; ++i) {
    auto value = key.enum_value(i);
    if (!value) break;
    values.push_back(std::move(*value));
  }
  return values;
}

// A kept key: its values, or, when it did not exist, the first key of its path that
// did not, which goes with everything below it.
struct Kept {
  RegRoot root;
  std::string path;
  std::uint32_t view;
  bool existed = false;
  Values values;
  std::string made;
};

void remove_tree(const Kept& k) {
  HKEY key = nullptr;
  const std::wstring path = wide(k.made);
  if (::RegOpenKeyExW(root_key(k.root), path.c_str(), 0, KEY_ALL_ACCESS | k.view, &key) == ERROR_SUCCESS) {
    ::RegDeleteTreeW(key, nullptr);
    ::RegCloseKey(key);
  }
  ::RegDeleteKeyExW(root_key(k.root), path.c_str(), k.view, 0);
}

}  // namespace

struct ScratchRegistry::State {
  std::unique_ptr<platform::NativePlatform> native = platform::make_native_platform();
  std::vector<Kept> kept;
};

std::optional<std::string> ScratchRegistry::refusal() {
  const char* allowed = std::getenv("TT_TESTS_MAY_CHANGE_REGISTRY");
  if (is_wine() || (allowed != nullptr && std::string_view(allowed) == "1")) return std::nullopt;
  return "this test changes the PC's own Run keys and hardware values; it runs under Wine, or with "
         "TT_TESTS_MAY_CHANGE_REGISTRY=1";
}

ScratchRegistry::ScratchRegistry() : state_(std::make_unique<State>()) {}

ScratchRegistry::~ScratchRegistry() {
  platform::Registry& registry = state_->native->platform().registry;
  // Last kept first, so a key made inside another kept key goes before that one is
  // put back.
  for (auto k = state_->kept.rbegin(); k != state_->kept.rend(); ++k) {
    if (!k->existed) {
      remove_tree(*k);
      continue;
    }
    auto key = registry.open_key(k->root, text::to_utf16(k->path), access::read | access::set_value | k->view);
    if (!key) continue;
    for (const auto& [name, data] : values_of(**key)) {
      const bool kept = std::any_of(k->values.begin(), k->values.end(), [&](const auto& v) { return v.first == name; });
      if (!kept) (void)(*key)->delete_value(name);
    }
    for (const auto& [name, data] : k->values) (void)(*key)->set_value(name, data.type, data.bytes);
  }
}

platform::Registry& ScratchRegistry::registry() { return state_->native->platform().registry; }

void ScratchRegistry::keep(RegRoot root, std::string_view path, std::uint32_t view) {
  platform::Registry& registry = state_->native->platform().registry;
  Kept k{root, std::string(path), view, false, {}, {}};
  if (auto key = registry.open_key(root, text::to_utf16(path), access::read | view)) {
    k.existed = true;
    k.values = values_of(**key);
  } else {
    // The shortest part of the path that is missing.
    std::size_t end = 0;
    do {
      end = path.find('\\', end + 1);
      k.made = std::string(path.substr(0, end));
    } while (end != std::string_view::npos && registry.open_key(root, text::to_utf16(k.made), access::read | view));
  }
  state_->kept.push_back(std::move(k));
}

}  // namespace tt::testing
