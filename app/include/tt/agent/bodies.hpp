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
#include "tt/tools/probes.hpp"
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

// /v1/storage.
struct StorageBody {
  std::uint64_t min_large_bytes = tools::kDefaultMinLargeBytes;
};

// /v1/cleaner/clean: cleaner category ids.
struct CleanBody {
  std::vector<std::string> ids;
};

// /v1/apps/protect: the user's new list of protected programs.
struct Protect {
  std::vector<std::string> exes;
};

// /v1/apps/close: the programs to ask to close.
struct CloseBody {
  std::vector<std::string> exes;
};

// /v1/startup/set: the entry to switch on or off.
struct StartupChange {
  std::string id;
  bool enabled = false;
};

// /v1/ping.
struct PingBody {
  std::vector<tools::Probe> probes;
  std::uint32_t count = 0;
};

// /v1/crosshair/show: the overlay settings under "config".
struct CrosshairBody {
  shell::Crosshair config;
};

// How a route names a body that does not read: the crosshair route has its own word.
template <class T>
inline constexpr std::string_view kBodyFault = "Invalid request";
template <>
inline constexpr std::string_view kBodyFault<CrosshairBody> = "Invalid crosshair";

// Reads a route's body as T, the one way every route reads its body; a fault is
// "Invalid request: <what the reader found>" ("Invalid crosshair: …" for the overlay).
template <class T>
Result<T> read_request_body(std::string_view body) {
  auto read = json::from_text<T>(body);
  if (!read) return fail(fmt::format("{}: {}", kBodyFault<T>, read.error()));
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
struct Record<agent::StorageBody> {
  static constexpr std::string_view name = "StorageBody";
  static constexpr auto fields = std::make_tuple(defaulted("minLargeBytes", &agent::StorageBody::min_large_bytes));
  static constexpr bool array_form = true;
  static constexpr std::size_t min_array_length = 0;
};

template <>
struct Record<agent::CleanBody> {
  static constexpr std::string_view name = "CleanBody";
  static constexpr auto fields = std::make_tuple(required("ids", &agent::CleanBody::ids));
  static constexpr bool array_form = true;
};

template <>
struct Record<agent::Protect> {
  static constexpr std::string_view name = "Protect";
  static constexpr auto fields = std::make_tuple(required("exes", &agent::Protect::exes));
  static constexpr bool array_form = true;
};

template <>
struct Record<agent::CloseBody> {
  static constexpr std::string_view name = "CloseBody";
  static constexpr auto fields = std::make_tuple(required("exes", &agent::CloseBody::exes));
  static constexpr bool array_form = true;
};

template <>
struct Record<agent::StartupChange> {
  static constexpr std::string_view name = "StartupChange";
  static constexpr auto fields =
      std::make_tuple(required("id", &agent::StartupChange::id), required("enabled", &agent::StartupChange::enabled));
  static constexpr bool array_form = true;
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
