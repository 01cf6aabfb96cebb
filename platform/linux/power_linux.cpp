#include "power_linux.hpp"

#include <fmt/format.h>

#include <array>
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

}  // namespace

struct PowerState {
  explicit PowerState(StoreFile file) : store(std::move(file)) {}

  mutable std::mutex mutex;
  StoreFile store;
  Guid active;
  std::map<Guid, Scheme> schemes;
  std::array<WinError, 4> faults{};
  std::size_t applied = 0;

  std::optional<std::string> build(std::string_view text) {
    auto stored = json::from_text<StoredPower>(text);
    if (!stored) return stored.error();
    const auto guid = [](const std::string& t) -> std::expected<Guid, std::string> {
      if (auto g = guid_from_text(t)) return *g;
      return std::unexpected(fmt::format("\"{}\" is not a GUID", t));
    };
    auto active_guid = guid(stored->active);
    if (!active_guid) return active_guid.error();
    active = *active_guid;
    for (const StoredScheme& s : stored->schemes) {
      auto id = guid(s.guid);
      if (!id) return id.error();
      Scheme& scheme = schemes[*id];
      scheme.name = s.name;
      for (const StoredSetting& setting : s.settings) {
        auto subgroup = guid(setting.subgroup);
        if (!subgroup) return subgroup.error();
        auto setting_id = guid(setting.setting);
        if (!setting_id) return setting_id.error();
        scheme.settings[{*subgroup, *setting_id}] = {setting.ac, setting.dc};
      }
    }
    return std::nullopt;
  }

  WinError ensure_loaded() {
    return store.load_once([this](std::string_view text) { return build(text); }, kRegistryCorrupt);
  }

  std::string dump() const {
    StoredPower out{guid_text(active), {}};
    for (const auto& [id, scheme] : schemes) {
      StoredScheme s{guid_text(id), scheme.name, {}};
      for (const auto& [key, indexes] : scheme.settings) {
        s.settings.push_back({guid_text(key.first), guid_text(key.second), indexes.ac, indexes.dc});
      }
      out.schemes.push_back(std::move(s));
    }
    return json::to_pretty(out);
  }

  WinError save() const {
    return store.save([this] { return dump(); });
  }

  // The failure a call of this kind meets before it does anything, or 0.
  WinError precheck(StandInPower::Call call) {
    if (const WinError fault = faults[static_cast<std::size_t>(call)]) return fault;
    return ensure_loaded();
  }

  Indexes* find(const Guid& scheme, const Guid& subgroup, const Guid& setting) {
    const auto s = schemes.find(scheme);
    if (s == schemes.end()) return nullptr;
    const auto it = s->second.settings.find({subgroup, setting});
    return it == s->second.settings.end() ? nullptr : &it->second;
  }
};

StandInPower::StandInPower(std::string_view seed)
    : state_(std::make_unique<PowerState>(StoreFile("power schemes", seed, std::nullopt))) {}

StandInPower::StandInPower(std::string_view seed, StateFile state)
    : state_(std::make_unique<PowerState>(StoreFile("power schemes", seed, std::move(state)))) {}

StandInPower::~StandInPower() = default;

SysResult<Guid> StandInPower::get_active_scheme() {
  std::lock_guard lock(state_->mutex);
  if (const WinError code = state_->precheck(Call::get_active_scheme)) return sys_fail(code);
  return state_->active;
}

SysResult<std::uint32_t> StandInPower::read_value_index(const Guid& scheme, const Guid& subgroup,
                                                        const Guid& setting, bool ac) {
  std::lock_guard lock(state_->mutex);
  if (const WinError code = state_->precheck(Call::read_value_index)) return sys_fail(code);
  const Indexes* indexes = state_->find(scheme, subgroup, setting);
  if (indexes == nullptr) return sys_fail(err::file_not_found);
  return ac ? indexes->ac : indexes->dc;
}

SysResult<void> StandInPower::write_value_index(const Guid& scheme, const Guid& subgroup, const Guid& setting,
                                                bool ac, std::uint32_t index) {
  std::lock_guard lock(state_->mutex);
  if (const WinError code = state_->precheck(Call::write_value_index)) return sys_fail(code);
  Indexes* indexes = state_->find(scheme, subgroup, setting);
  if (indexes == nullptr) return sys_fail(err::file_not_found);
  std::uint32_t& slot = ac ? indexes->ac : indexes->dc;
  const std::uint32_t before = std::exchange(slot, index);
  if (const WinError code = state_->save()) {
    slot = before;
    return sys_fail(code);
  }
  return {};
}

SysResult<void> StandInPower::set_active_scheme(const Guid& scheme) {
  std::lock_guard lock(state_->mutex);
  if (const WinError code = state_->precheck(Call::set_active_scheme)) return sys_fail(code);
  if (!state_->schemes.contains(scheme)) return sys_fail(err::file_not_found);
  const Guid before = std::exchange(state_->active, scheme);
  if (const WinError code = state_->save()) {
    state_->active = before;
    return sys_fail(code);
  }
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
