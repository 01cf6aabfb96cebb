#include "power_linux.hpp"

#include <fmt/format.h>

#include <array>
#include <functional>
#include <map>

#include "tt/json/record.hpp"

// The seed, compiled in from seed/power.json.
extern const std::string_view tt_embedded_power_seed;

namespace tt::platform::linux_backend {
namespace {

inline constexpr WinError kRegistryCorrupt = 1015;  // power schemes live in the registry

struct StoredSetting {
  std::string subgroup;
  std::string setting;
  std::uint32_t ac = 0;
  std::uint32_t dc = 0;
};

struct StoredScheme {
  std::string guid;
  std::string name;
  std::vector<StoredSetting> settings;
};

struct StoredPower {
  std::string active;
  std::vector<StoredScheme> schemes;
};

}  // namespace
}  // namespace tt::platform::linux_backend

namespace tt::json {
using tt::platform::linux_backend::StoredPower;
using tt::platform::linux_backend::StoredScheme;
using tt::platform::linux_backend::StoredSetting;

template <>
struct Record<StoredSetting> {
  static constexpr std::string_view name = "StoredSetting";
  static constexpr auto fields =
      std::make_tuple(required("subgroup", &StoredSetting::subgroup), required("setting", &StoredSetting::setting),
                      required("ac", &StoredSetting::ac), required("dc", &StoredSetting::dc));
};
template <>
struct Record<StoredScheme> {
  static constexpr std::string_view name = "StoredScheme";
  static constexpr auto fields =
      std::make_tuple(required("guid", &StoredScheme::guid), required("name", &StoredScheme::name),
                      defaulted("settings", &StoredScheme::settings));
};
template <>
struct Record<StoredPower> {
  static constexpr std::string_view name = "StoredPower";
  static constexpr auto fields =
      std::make_tuple(required("active", &StoredPower::active), required("schemes", &StoredPower::schemes));
};
}  // namespace tt::json

namespace tt::platform::linux_backend {
namespace {

struct Indexes {
  std::uint32_t ac = 0;
  std::uint32_t dc = 0;
};

struct Scheme {
  std::string name;
  std::map<std::pair<Guid, Guid>, Indexes> settings;  // by subgroup and setting
};

// The simulated PC's power schemes, as the state file holds them.
struct Schemes {
  Guid active;
  std::map<Guid, Scheme> schemes;

  Indexes* find(const Guid& scheme, const Guid& subgroup, const Guid& setting) {
    const auto s = schemes.find(scheme);
    if (s == schemes.end()) return nullptr;
    const auto it = s->second.settings.find({subgroup, setting});
    return it == s->second.settings.end() ? nullptr : &it->second;
  }
};

}  // namespace

struct PowerState {
  PowerState(std::string_view seed, std::optional<StateFile> file)
      : store("power schemes", seed, std::move(file), [this](std::string_view text) { return build(text); },
              kRegistryCorrupt) {}

  mutable std::mutex mutex;
  StoreFile store;
  Schemes data;
  std::array<WinError, 4> faults{};
  std::size_t applied = 0;

  // Builds the schemes afresh; a fault description on failure.
  std::optional<std::string> build(std::string_view text) {
    auto stored = json::from_text<StoredPower>(text);
    if (!stored) return stored.error();
    const auto guid = [](const std::string& t) -> std::expected<Guid, std::string> {
      if (auto g = guid_from_text(t)) return *g;
      return std::unexpected(fmt::format("\"{}\" is not a GUID", t));
    };
    Schemes built;
    auto active_guid = guid(stored->active);
    if (!active_guid) return active_guid.error();
    built.active = *active_guid;
    for (const StoredScheme& s : stored->schemes) {
      auto id = guid(s.guid);
      if (!id) return id.error();
      Scheme& scheme = built.schemes[*id];
      scheme.name = s.name;
      for (const StoredSetting& setting : s.settings) {
        auto subgroup = guid(setting.subgroup);
        if (!subgroup) return subgroup.error();
        auto setting_id = guid(setting.setting);
        if (!setting_id) return setting_id.error();
        scheme.settings[{*subgroup, *setting_id}] = {setting.ac, setting.dc};
      }
    }
    data = std::move(built);
    return std::nullopt;
  }

  std::string dump() const {
    StoredPower out{guid_text(data.active), {}};
    for (const auto& [id, scheme] : data.schemes) {
      StoredScheme s{guid_text(id), scheme.name, {}};
      for (const auto& [key, indexes] : scheme.settings) {
        s.settings.push_back({guid_text(key.first), guid_text(key.second), indexes.ac, indexes.dc});
      }
      out.schemes.push_back(std::move(s));
    }
    return json::to_pretty(out);
  }

  // The failure a call of this kind meets before it does anything, or 0.
  WinError fault(StandInPower::Call call) const { return faults[static_cast<std::size_t>(call)]; }

  // A call that reads: the schemes brought up to date first.
  WinError precheck(StandInPower::Call call) {
    if (const WinError code = fault(call)) return code;
    return store.refresh();
  }

  // A call that changes the schemes (see StoreFile::change).
  WinError change(StandInPower::Call call, const std::function<WinError()>& apply) {
    if (const WinError code = fault(call)) return code;
    return store.change(apply, [this] { return dump(); });
  }
};

StandInPower::StandInPower(std::string_view seed) : state_(std::make_unique<PowerState>(seed, std::nullopt)) {}

StandInPower::StandInPower(std::string_view seed, StateFile state)
    : state_(std::make_unique<PowerState>(seed, std::move(state))) {}

StandInPower::~StandInPower() = default;

SysResult<Guid> StandInPower::get_active_scheme() {
  std::lock_guard lock(state_->mutex);
  if (const WinError code = state_->precheck(Call::get_active_scheme)) return sys_fail(code);
  return state_->data.active;
}

SysResult<std::uint32_t> StandInPower::read_value_index(const Guid& scheme, const Guid& subgroup,
                                                        const Guid& setting, bool ac) {
  std::lock_guard lock(state_->mutex);
  if (const WinError code = state_->precheck(Call::read_value_index)) return sys_fail(code);
  const Indexes* indexes = state_->data.find(scheme, subgroup, setting);
  if (indexes == nullptr) return sys_fail(err::file_not_found);
  return ac ? indexes->ac : indexes->dc;
}

SysResult<void> StandInPower::write_value_index(const Guid& scheme, const Guid& subgroup, const Guid& setting,
                                                bool ac, std::uint32_t index) {
  std::lock_guard lock(state_->mutex);
  const WinError code = state_->change(Call::write_value_index, [&]() -> WinError {
    Indexes* indexes = state_->data.find(scheme, subgroup, setting);
    if (indexes == nullptr) return err::file_not_found;
    (ac ? indexes->ac : indexes->dc) = index;
    return err::success;
  });
  if (code != err::success) return sys_fail(code);
  return {};
}

SysResult<void> StandInPower::set_active_scheme(const Guid& scheme) {
  std::lock_guard lock(state_->mutex);
  const WinError code = state_->change(Call::set_active_scheme, [&]() -> WinError {
    if (!state_->data.schemes.contains(scheme)) return err::file_not_found;
    state_->data.active = scheme;
    return err::success;
  });
  if (code != err::success) return sys_fail(code);
  ++state_->applied;
  return {};
}

void StandInPower::fail(Call call, WinError code) {
  std::lock_guard lock(state_->mutex);
  state_->faults[static_cast<std::size_t>(call)] = code;
}

std::size_t StandInPower::schemes_applied() const {
  std::lock_guard lock(state_->mutex);
  return state_->applied;
}

std::string_view power_seed() { return tt_embedded_power_seed; }

}  // namespace tt::platform::linux_backend
