#pragma once
// Closing programs by executable name, two ways. From the web, each program is asked
// to close as a click on its window's close box does, and the answer says how many of
// its processes ended within six seconds; protected programs and programs without a
// window are left alone. From the window, the named programs are ended at once, after
// the user agreed to lose unsaved work. Both act only on processes of the caller's
// session, and end or ask only a process that is still the one the snapshot listed.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tt/consent/confirm.hpp"
#include "tt/json/record.hpp"
#include "tt/platform/platform.hpp"
#include "tt/result.hpp"

namespace tt::tools {

// How many names one close request handles, and shows in its box.
inline constexpr std::size_t kMaxCloseNames = 32;
// How long a close request watches the programs end, and how often it looks.
inline constexpr std::uint32_t kCloseWatchMs = 6000;
inline constexpr std::uint32_t kCloseCheckMs = 300;

inline constexpr std::string_view kNotAProgramName = "Not a valid program name";
inline constexpr std::string_view kProtectedKeptOpen = "Protected, kept open";
inline constexpr std::string_view kAlreadyClosed = "Already closed";
inline constexpr std::string_view kNoWindow =
    "Runs without a window, so it can't be asked to close safely. Close it from its tray icon.";
inline constexpr std::string_view kPartlyClosed = "Partly closed. Some background processes are still running.";
inline constexpr std::string_view kStillOpen = "Still open. It may be asking to save your work.";

struct CloseAppResult {
  std::string exe;
  std::uint32_t requested = 0;
  std::uint32_t closed = 0;
  std::uint32_t still_running = 0;
  std::optional<std::string> message;
};

struct ProcessCloseResult {
  std::string exe;
  std::uint32_t found = 0;
  std::uint32_t closed = 0;
  std::optional<std::string> message;
};

// Asks the first 32 named programs to close and watches them for up to six seconds;
// one result per name, in order. A process list that cannot be taken is never read as
// "nothing runs": without the first, no program is asked and each name that needed it
// is told "Couldn't list processes: {}"; one that fails during the watch leaves the
// counts as the last list gave them. A process that cannot be opened is never asked
// but counts as running: a program with no other to ask is told it runs without a
// window, or, when it shows one, that it is still open.
std::vector<CloseAppResult> close_programs(const platform::Platform& p, std::span<const std::string> names,
                                           std::span<const std::string> user_list);

// The web's close request: the user's consent for `site` in a box listing the named
// programs that may be closed, then close_programs, with the prompt lock still held for
// the caller's reply. When none may be closed, no box opens and no lock is taken. A
// message is the whole request's failure.
Result<consent::Consented<std::vector<CloseAppResult>>> close_with_consent(const platform::Platform& p,
                                                                           std::span<const std::string> names,
                                                                           consent::PromptLock& prompts,
                                                                           std::string_view site);

// The name's normal form, or "{} isn't a valid program name" / "{} is protected and
// was not closed" with the name as given.
Result<std::string> check_close_name(std::string_view name);
// check_close_name over every name in order: the normal forms, or the first message.
Result<std::vector<std::string>> validate_close_targets(std::span<const std::string> names);

// The window's force close, run on the blocking pool with names already checked by
// validate_close_targets: asks the user in a box, then ends every process of the
// caller's session with one of the names (exit code 1). One result per name, in
// order; "Cancelled" when the user says No.
Result<std::vector<ProcessCloseResult>> kill_processes_job(const platform::Platform& p,
                                                           std::vector<std::string> names);

}  // namespace tt::tools

template <>
struct tt::json::Record<tt::tools::CloseAppResult> {
  using T = tt::tools::CloseAppResult;
  static constexpr std::string_view name = "CloseAppResult";
  static constexpr auto fields =
      std::make_tuple(required("exe", &T::exe), required("requested", &T::requested),
                      required("closed", &T::closed), required("stillRunning", &T::still_running),
                      optional("message", &T::message));
};

template <>
struct tt::json::Record<tt::tools::ProcessCloseResult> {
  using T = tt::tools::ProcessCloseResult;
  static constexpr std::string_view name = "ProcessCloseResult";
  static constexpr auto fields = std::make_tuple(required("exe", &T::exe), required("found", &T::found),
                                                 required("closed", &T::closed), optional("message", &T::message));
};
