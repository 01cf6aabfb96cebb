#pragma once
// The stand-in for Windows power management: power schemes, each with the AC and DC
// value indexes of the settings it has, and one active scheme.
//
// - A scheme or setting that does not exist reads and writes as error 2, as Windows
//   answers for a setting the PC lacks.
// - Kept in a state file like the stand-in registry and shared the same way: each call
//   reads the file as it stands (the seed while there is none yet), each change is made
//   on its latest content under the state folder's lock and saved at once, a change
//   that cannot be saved is dropped, and a file that cannot be read or does not parse is
//   left alone while every call fails.
// - Safe to use from any thread.

#include <mutex>
#include <optional>
#include <string_view>

#include "state_file.hpp"
#include "tt/platform/power.hpp"

namespace tt::platform::linux_backend {

struct PowerState;

class StandInPower final : public PowerManagement {
 public:
  explicit StandInPower(std::string_view seed);
  StandInPower(std::string_view seed, StateFile state);
  ~StandInPower() override;

  SysResult<Guid> get_active_scheme() override;
  SysResult<std::uint32_t> read_value_index(const Guid& scheme, const Guid& subgroup, const Guid& setting,
                                            bool ac) override;
  SysResult<void> write_value_index(const Guid& scheme, const Guid& subgroup, const Guid& setting, bool ac,
                                    std::uint32_t index) override;
  SysResult<void> set_active_scheme(const Guid& scheme) override;

  // Fault hook for tests: every call of this kind fails with `code` (0 removes it).
  enum class Call : std::uint8_t { get_active_scheme, read_value_index, write_value_index, set_active_scheme };
  void fail(Call call, WinError code);
  // How many times a scheme was made active.
  std::size_t schemes_applied() const;

 private:
  std::unique_ptr<PowerState> state_;
};

// The power schemes of the PC the stand-in simulates, from seed/power.json.
std::string_view power_seed();

}  // namespace tt::platform::linux_backend
