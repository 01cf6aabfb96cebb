#pragma once
// The stand-in for the Windows registry: two roots (HKEY_LOCAL_MACHINE and
// HKEY_CURRENT_USER) of keys and typed values that behave as Windows' do.
//
// - Key and value names compare ignoring case and keep the case they were created
//   with. Subkeys enumerate sorted by their upper-cased names, the order in which
//   Windows hands out the subkeys of a key.
// - A value holds any type code and any number of bytes.
// - Errors carry Windows' codes: 2 for a missing key or value, 5 when the key's access
//   does not allow the call (query needs KEY_QUERY_VALUE, setting and deleting
//   KEY_SET_VALUE, enumerating KEY_ENUMERATE_SUB_KEYS), 259 past the last subkey,
//   161 for a path with an empty component, and 87 for opening a machine key without
//   naming its view (KEY_WOW64_64KEY or KEY_WOW64_32KEY): the program always names
//   the view it means, so a call that forgets the flag is caught here. The 32-bit
//   view finds the machine's "Software" keys below "Software\WOW6432Node"; the
//   current user's keys are the same in every view.
// - Values enumerate in the order they were created.
// - A key may refuse to be opened with an error code of its own, as the class keys'
//   "Properties" subkeys refuse administrators on Windows.
// - The registry may be kept in a state file, which every copy of the program shares
//   as Windows processes share the registry (see StoreFile): each call reads it as it
//   stands (the seed while there is none yet), and each change is made on the file's
//   latest content under the state folder's lock and saved at once. A change that
//   cannot be saved is dropped and fails with the saving error. A state file that
//   cannot be read or does not parse is left alone, and every call fails (1015, "The
//   registry is corrupted", for one that does not parse). An open key whose key is gone
//   (its state file was deleted) fails its calls with 1018, as a deleted key does.
// - Safe to use from any thread.

#include <memory>
#include <optional>
#include <string_view>

#include "state_file.hpp"
#include "tt/platform/registry.hpp"

namespace tt::platform::linux_backend {

struct RegistryState;  // the tree and its file, shared with the open keys

class StandInRegistry final : public Registry {
 public:
  // Starts from `seed` (JSON text; seed/registry.json shows the form) in memory only.
  explicit StandInRegistry(std::string_view seed);
  // Starts from what `state` holds, or from `seed` while it holds nothing, and saves
  // every change there.
  StandInRegistry(std::string_view seed, StateFile state);
  ~StandInRegistry() override;

  SysResult<std::unique_ptr<RegKey>> open_key(RegRoot root, std::u16string_view path,
                                              std::uint32_t access) override;
  SysResult<std::unique_ptr<RegKey>> create_key(RegRoot root, std::u16string_view path,
                                                std::uint32_t access) override;

  // Fault hooks for tests; the key is created when missing, and code 0 removes the
  // fault. Opening or creating the key fails with `code` (kept with the key, as the
  // seed's refusing keys are):
  void fail_open(RegRoot root, std::string_view path, WinError code);
  // Querying, setting or deleting the value fails with `code`:
  void fail_value(RegRoot root, std::string_view path, std::string_view name, WinError code);
  // Enumerating the subkey at `index` fails with `code`:
  void fail_enum(RegRoot root, std::string_view path, std::uint32_t index, WinError code);

  // How many keys were opened or created so far.
  std::size_t keys_opened() const;

 private:
  std::shared_ptr<RegistryState> state_;
};

// The registry of the Windows 11 gaming PC the stand-in simulates, built into the
// program from seed/registry.json.
std::string_view registry_seed();

}  // namespace tt::platform::linux_backend
