#include "system_restore_linux.hpp"

#include <fstream>
#include <sstream>

#include "tt/json/record.hpp"
#include "tt/text/text.hpp"

namespace tt::platform::linux_backend {
namespace {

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

SystemRestore::Status StandInRestore::set_restore_point(std::uint32_t event_type, std::uint32_t point_type,
                                                        std::int64_t sequence, std::string_view description) {
  std::lock_guard lock(mutex_);
  State state;
  if (std::ifstream in(file_); in) {
    std::stringstream text;
    text << in.rdbuf();
    if (auto read = json::from_text<State>(text.str())) state = std::move(*read);
  }
  if (!state.protection) return {false, err::service_disabled, 0};
  if (point_type != restore_point::modify_settings) return {false, err::invalid_parameter, 0};
  Status status{true, 0, sequence};
  if (event_type == restore_point::begin_system_change) {
    const std::uint64_t next = state.points.size() + 1;
    status.sequence = static_cast<std::int64_t>(next);
    state.points.push_back({next, text::truncate_chars(description, 255), false});
  } else if (event_type == restore_point::end_system_change) {
    for (Point& p : state.points) {
      if (static_cast<std::int64_t>(p.sequence) == sequence) p.completed = true;
    }
  } else {
    return {false, err::invalid_parameter, 0};
  }
  std::filesystem::create_directories(file_.parent_path());
  std::ofstream(file_, std::ios::trunc) << json::to_pretty(state);
  return status;
}

}  // namespace tt::platform::linux_backend
