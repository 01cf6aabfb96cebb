#pragma once
// The request bodies of the agent's routes. Each is read from the whole body text: one
// JSON value with only white space around it, an object with the record's members by
// their exact names, or an array of the members' values in declaration order that may
// stop after the required ones. Other members are skipped; a member given twice, a
// missing required member and a value of the wrong type are faults.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "tt/json/record.hpp"
#include "tt/result.hpp"
#include "tt/shell/crosshair.hpp"
#include "tt/tools/cleaner.hpp"
#include "tt/tools/close_programs.hpp"
#include "tt/tools/probes.hpp"
#include "tt/tools/programs.hpp"
#include "tt/tools/startup_apps.hpp"
#include "tt/tools/storage_report.hpp"

namespace tt::agent {

// /v1/status and /v1/restore.
struct Ids {
  std::vector<std::string> ids;
};

// /v1/apply.
struct ApplyBody {
  std::vector<std::string> ids;
  bool restore_point = true;
};



// /v1/storage, /v1/cleaner/clean, /v1/apps/protect, /v1/apps/close and
// /v1/startup/set: the tools' own records.
using tools::CleanBody;
using tools::CloseBody;
using tools::Protect;
using tools::StartupChange;
using tools::StorageBody;

// /v1/ping.
struct PingBody {
  std::vector<tools::Probe> probes;
  std::uint32_t count = 0;
};

// /v1/crosshair/show: the overlay settings under "config".
struct CrosshairBody {
  shell::Crosshair config;
};

// Reads a route's body as T; a fault is "Invalid request: <what the reader found>".
template <class T>
Result<T> read_request_body(std::string_view body) {
  auto read = json::from_text<T>(body);
  if (!read) return fail(fmt::format("Invalid request: {}", read.error()));
  return read;
}

// The crosshair route names its own fault: "Invalid crosshair: <what the reader found>".
inline Result<CrosshairBody> read_crosshair_body(std::string_view body) {
  auto read = json::from_text<CrosshairBody>(body);
  if (!read) return fail(fmt::format("Invalid crosshair: {}", read.error()));
  return read;
}

}  // namespace tt::agent

namespace tt::json {

template <>
struct Record<agent::Ids> {
  static constexpr std::string_view name = "Ids";
  static constexpr auto fields = std::make_tuple(required("ids", &agent::Ids::ids));
  static constexpr bool array_form = true;
};

template <>
struct Record<agent::ApplyBody> {
  static constexpr std::string_view name = "ApplyBody";
  static constexpr auto fields = std::make_tuple(required("ids", &agent::ApplyBody::ids),
                                                 defaulted("restorePoint", &agent::ApplyBody::restore_point));
  static constexpr bool array_form = true;
  static constexpr std::size_t min_array_length = 1;
};

template <>
struct Record<agent::CrosshairBody> {
  static constexpr std::string_view name = "Body";
  static constexpr auto fields = std::make_tuple(required("config", &agent::CrosshairBody::config));
  static constexpr bool array_form = true;
};

template <>
struct Record<agent::PingBody> {
  static constexpr std::string_view name = "PingBody";
  static constexpr auto fields =
      std::make_tuple(required("probes", &agent::PingBody::probes), required("count", &agent::PingBody::count));
  static constexpr bool array_form = true;
};

}  // namespace tt::json
