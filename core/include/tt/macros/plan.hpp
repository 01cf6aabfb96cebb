#pragma once
// Macro plans as a paired site sends them, and the checks every plan passes before the
// engine runs it. A plan that passes holds only known, unreserved key names, no trigger
// twice, and times, directions and list sizes within their limits; the workers and the
// hook rely on that without checking again.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tt/json/record.hpp"
#include "tt/result.hpp"

namespace tt::macros {

// Key names are kept exactly as the plan gave them; they are resolved when used.
struct DragBounce {
  std::string trigger, select;
  std::int32_t dx = 0, dy = 0, px = 0;
  double speed = 0;
  std::optional<std::string> sprint, pump;
};
struct DragHold {
  std::string trigger, select;
  double speed = 0;
  std::optional<std::string> sprint, pump;
};
struct Double {
  std::string trigger, select;
  double hold = 0, gap = 0;
  std::optional<std::string> sprint, pump;
};
struct Extras {
  std::string trigger;
  std::optional<std::string> sprint, pump;
};
struct Instant {
  std::string trigger, build;
  double speed = 0;
};
struct Shotgun {
  std::string trigger;
  std::vector<std::string> keys;
  double speed = 0;
};
struct Pickup {
  std::string trigger;
  double speed = 0;
};

// The kind index is the alternative's index: 0 DragBounce ... 6 Pickup.
using Macro = std::variant<DragBounce, DragHold, Double, Extras, Instant, Shotgun, Pickup>;

struct Plan {
  std::vector<Macro> macros;
};

inline constexpr std::size_t kMaxMacros = 24;
inline constexpr std::size_t kMaxShotgunKeys = 8;
inline constexpr double kMinStepMs = 0.5;
inline constexpr double kMaxStepMs = 200;

// The trigger text of any kind, as the plan gave it.
const std::string& macro_trigger(const Macro& macro);

// Whether the hook swallows the trigger's own events: the kinds whose action injects
// what the game should see instead (Double, Shotgun, Pickup).
bool blocks_trigger(const Macro& macro);

// Reads a request body as a plan, or gives the reader's description of the fault.
Result<Plan> parse_plan(std::string_view body);

// Nothing for an acceptable list, or the text of its first problem.
std::optional<std::string> validate_macros(const std::vector<Macro>& macros);

}  // namespace tt::macros

namespace tt::json {

template <>
struct Record<macros::DragBounce> {
  using T = macros::DragBounce;
  static constexpr std::string_view name = "DragBounce";
  static constexpr auto fields =
      std::make_tuple(required("trigger", &T::trigger), required("select", &T::select), required("dx", &T::dx),
                      required("dy", &T::dy), required("px", &T::px), required("speed", &T::speed),
                      optional("sprint", &T::sprint), optional("pump", &T::pump));
};
template <>
struct Record<macros::DragHold> {
  using T = macros::DragHold;
  static constexpr std::string_view name = "DragHold";
  static constexpr auto fields =
      std::make_tuple(required("trigger", &T::trigger), required("select", &T::select),
                      required("speed", &T::speed), optional("sprint", &T::sprint), optional("pump", &T::pump));
};
template <>
struct Record<macros::Double> {
  using T = macros::Double;
  static constexpr std::string_view name = "Double";
  static constexpr auto fields =
      std::make_tuple(required("trigger", &T::trigger), required("select", &T::select), required("hold", &T::hold),
                      required("gap", &T::gap), optional("sprint", &T::sprint), optional("pump", &T::pump));
};
template <>
struct Record<macros::Extras> {
  using T = macros::Extras;
  static constexpr std::string_view name = "Extras";
  static constexpr auto fields =
      std::make_tuple(required("trigger", &T::trigger), optional("sprint", &T::sprint), optional("pump", &T::pump));
};
template <>
struct Record<macros::Instant> {
  using T = macros::Instant;
  static constexpr std::string_view name = "Instant";
  static constexpr auto fields =
      std::make_tuple(required("trigger", &T::trigger), required("build", &T::build), required("speed", &T::speed));
};
template <>
struct Record<macros::Shotgun> {
  using T = macros::Shotgun;
  static constexpr std::string_view name = "Shotgun";
  static constexpr auto fields =
      std::make_tuple(required("trigger", &T::trigger), required("keys", &T::keys), required("speed", &T::speed));
};
template <>
struct Record<macros::Pickup> {
  using T = macros::Pickup;
  static constexpr std::string_view name = "Pickup";
  static constexpr auto fields = std::make_tuple(required("trigger", &T::trigger), required("speed", &T::speed));
};

template <>
struct InternallyTagged<macros::Macro> {
  static constexpr std::string_view name = "Macro";
  static constexpr std::string_view tag = "kind";
  static constexpr std::array<std::string_view, 7> names = {"dragBounce", "dragHold", "double",
                                                            "extras",     "instant",  "shotgun", "pickup"};
};

// Request bodies may also give a record as the array of its members.
template <>
struct Record<macros::Plan> {
  static constexpr std::string_view name = "Plan";
  static constexpr bool array_form = true;
  static constexpr auto fields = std::make_tuple(required("macros", &macros::Plan::macros));
};

}  // namespace tt::json
