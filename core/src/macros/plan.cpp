#include "tt/macros/plan.hpp"

#include <cmath>

#include <fmt/format.h>

#include "tt/macros/keys.hpp"

namespace tt::macros {
namespace {

// Every key name of a macro, in the order validation looks at them.
template <class Fn>
void for_each_name(const Macro& macro, Fn&& fn) {
  fn(macro_trigger(macro));
  const auto optional_names = [&](const auto& m) {
    if (m.sprint) fn(*m.sprint);
    if (m.pump) fn(*m.pump);
  };
  std::visit(
      [&]<class M>(const M& m) {
        if constexpr (std::is_same_v<M, DragBounce> || std::is_same_v<M, DragHold> || std::is_same_v<M, Double>) {
          fn(m.select);
          optional_names(m);
        } else if constexpr (std::is_same_v<M, Extras>) {
          optional_names(m);
        } else if constexpr (std::is_same_v<M, Instant>) {
          fn(m.build);
        } else if constexpr (std::is_same_v<M, Shotgun>) {
          for (const std::string& k : m.keys) fn(k);
        }
      },
      macro);
}

// The step times a macro has, in the order they are checked; Extras has none.
std::vector<double> times_of(const Macro& macro) {
  return std::visit(
      []<class M>(const M& m) -> std::vector<double> {
        if constexpr (std::is_same_v<M, Double>) return {m.hold, m.gap};
        else if constexpr (std::is_same_v<M, Extras>) return {};
        else return {m.speed};
      },
      macro);
}

bool is_step_time(double ms) { return std::isfinite(ms) && ms >= kMinStepMs && ms <= kMaxStepMs; }

bool is_direction(std::int32_t d) { return d >= -1 && d <= 1; }

}  // namespace

const std::string& macro_trigger(const Macro& macro) {
  return std::visit([](const auto& m) -> const std::string& { return m.trigger; }, macro);
}

bool blocks_trigger(const Macro& macro) {
  return std::holds_alternative<Double>(macro) || std::holds_alternative<Shotgun>(macro) ||
         std::holds_alternative<Pickup>(macro);
}

Result<Plan> parse_plan(std::string_view body) { return json::from_text<Plan>(body); }

std::optional<std::string> validate_macros(const std::vector<Macro>& macros) {
  if (macros.empty()) return "No macros are active";
  if (macros.size() > kMaxMacros) return fmt::format("At most {} macros can run at once", kMaxMacros);

  std::vector<KeyId> triggers;
  triggers.reserve(macros.size());
  for (const Macro& macro : macros) {
    std::optional<std::string> fault;
    for_each_name(macro, [&](const std::string& name) {
      if (fault) return;
      const KeyId key = parse_key_name(name);
      if (key.is_unknown()) {
        fault = fmt::format("Unsupported key \"{}\"", name);
      } else if (key.kind() == KeyKind::keyboard && (key.vk() == kVkF8 || key.vk() == kVkF9)) {
        fault = "F8 and F9 are reserved for pause and stop";
      }
    });
    if (fault) return fault;

    const KeyId trigger = parse_key_name(macro_trigger(macro));
    for (const KeyId earlier : triggers) {
      if (earlier == trigger) return fmt::format("Two macros use the same key \"{}\"", macro_trigger(macro));
    }
    triggers.push_back(trigger);

    for (const double ms : times_of(macro)) {
      if (!is_step_time(ms)) return "Macro speed must be between 0.5 and 200 ms";
    }
    if (const auto* drag = std::get_if<DragBounce>(&macro)) {
      if (!is_direction(drag->dx) || !is_direction(drag->dy) || drag->px < 1 || drag->px > 200) {
        return "Invalid drag direction";
      }
    }
    if (const auto* shotgun = std::get_if<Shotgun>(&macro)) {
      if (shotgun->keys.empty() || shotgun->keys.size() > kMaxShotgunKeys) return "Shotgun Swap needs 1 to 8 keys";
    }
  }
  return std::nullopt;
}

}  // namespace tt::macros
