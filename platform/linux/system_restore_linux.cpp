#include "system_restore_linux.hpp"

#include <mutex>

#include "tt/json/record.hpp"
#include "tt/text/text.hpp"

namespace tt::platform::linux_backend {
namespace {

inline constexpr WinError kFileCorrupt = 1392;

struct Point {
  std::uint64_t sequence = 0;
  std::string description;
  bool completed = false;
};

struct State {
  bool protection = true;
  std::vector<Point> points;
};

}  // namespace
}  // namespace tt::platform::linux_backend

namespace tt::json {
template <>
struct Record<platform::linux_backend::Point> {
  using P = platform::linux_backend::Point;
  static constexpr std::string_view name = "Point";
  static constexpr auto fields = std::make_tuple(required("sequence", &P::sequence),
                                                 required("description", &P::description),
                                                 defaulted("completed", &P::completed));
};
template <>
struct Record<platform::linux_backend::State> {
  using S = platform::linux_backend::State;
  static constexpr std::string_view name = "State";
  static constexpr auto fields =
      std::make_tuple(defaulted("protection", &S::protection), defaulted("points", &S::points));
};
}  // namespace tt::json

namespace tt::platform::linux_backend {

struct RestoreState {
  explicit RestoreState(StateFile file)
      : store("restore points", "{}", std::move(file), [this](std::string_view text) { return build(text); },
              kFileCorrupt) {}

  std::optional<std::string> build(std::string_view text) {
    auto read = json::from_text<State>(text);
    if (!read) return read.error();
    state = std::move(*read);
    return std::nullopt;
  }

  std::mutex mutex;
  StoreFile store;
  State state;
};

StandInRestore::StandInRestore(StateFile file) : state_(std::make_unique<RestoreState>(std::move(file))) {}

StandInRestore::~StandInRestore() = default;

SystemRestore::Status StandInRestore::set_restore_point(std::uint32_t event_type, std::uint32_t point_type,
                                                        std::int64_t sequence, std::string_view description) {
  std::lock_guard lock(state_->mutex);
  State& state = state_->state;
  Status status{true, 0, sequence};
  const WinError code = state_->store.change(
      [&]() -> WinError {
        if (!state.protection) return err::service_disabled;
        if (point_type != restore_point::modify_settings) return err::invalid_parameter;
        if (event_type == restore_point::begin_system_change) {
          const std::uint64_t next = state.points.size() + 1;
          status.sequence = static_cast<std::int64_t>(next);
          state.points.push_back({next, text::truncate_chars(description, 255), false});
        } else if (event_type == restore_point::end_system_change) {
          for (Point& p : state.points) {
            if (static_cast<std::int64_t>(p.sequence) == sequence) p.completed = true;
          }
        } else {
          return err::invalid_parameter;
        }
        return err::success;
      },
      [&] { return json::to_pretty(state); });
  if (code != err::success) return {false, code, 0};
  return status;
}

}  // namespace tt::platform::linux_backend
