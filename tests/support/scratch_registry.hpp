#pragma once
// A registry that a test may change. On Linux it is the simulated PC's registry, in
// memory. On Windows it is the real one: each key the test hands to keep() gets its
// values back when the test ends, and a key the test made (with the keys it made above
// it) goes again. Keys made below a kept key must be kept themselves.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tt/platform/registry.hpp"
#include "tt/text/text.hpp"

namespace tt::testing {

class ScratchRegistry {
 public:
  // Why a test may not change this registry here: on a real Windows PC the keys are
  // the user's own (the Run keys among them), so the tests change them only under Wine
  // or when TT_TESTS_MAY_CHANGE_REGISTRY is 1. Nothing when they may.
  static std::optional<std::string> refusal();

  ScratchRegistry();
  ~ScratchRegistry();
  ScratchRegistry(const ScratchRegistry&) = delete;
  ScratchRegistry& operator=(const ScratchRegistry&) = delete;

  platform::Registry& registry();

  // Remembers the key, in the registry view `view` (KEY_WOW64_64KEY or _32KEY), as it
  // is now, to put it back when this registry goes.
  void keep(platform::RegRoot root, std::string_view path,
            std::uint32_t view = platform::key_access::wow64_64key);

  // Keeps the key, then removes every value it holds.
  void empty(platform::RegRoot root, std::string_view path,
             std::uint32_t view = platform::key_access::wow64_64key) {
    keep(root, path, view);
    auto key = registry().open_key(root, text::to_utf16(path),
                                   platform::key_access::read | platform::key_access::set_value | view);
    if (!key) return;
    // Deleting shifts the indices down: take the first value until there is none.
    while (auto value = (*key)->enum_value(0)) {
      if (!(*key)->delete_value(value->first)) break;
    }
  }

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tt::testing
