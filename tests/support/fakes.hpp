#pragma once
// Small fakes of the platform services, for tests that need to control or observe what
// the program asks of the system.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <deque>
#include <map>
#include <span>
#include <mutex>
#include <string>
#include <vector>

#include "tt/platform/platform.hpp"

namespace tt::testing {

class FakeEnvironment final : public platform::Environment {
 public:
  FakeEnvironment() = default;
  FakeEnvironment(std::initializer_list<std::pair<const std::string, std::string>> vars) : vars_(vars) {}
  std::optional<std::string> get(std::string_view name) const override {
    const auto it = vars_.find(std::string(name));
    if (it == vars_.end()) return std::nullopt;
    return it->second;
  }
  void set(const std::string& name, const std::string& value) { vars_[name] = value; }
  void unset(const std::string& name) { vars_.erase(name); }

 private:
  std::map<std::string, std::string> vars_;
};

// Answers boxes from a script of button ids (box::failed once the script runs out) and
// records every box shown.
class ScriptedMessageBoxes final : public platform::MessageBoxes {
 public:
  struct Shown {
    std::string text;
    std::string caption;
    std::uint32_t style;
  };

  explicit ScriptedMessageBoxes(std::deque<int> answers = {}) : answers_(std::move(answers)) {}

  int show(std::string_view text, std::string_view caption, std::uint32_t style) override {
    std::lock_guard lock(mutex_);
    shown_.push_back({std::string(text), std::string(caption), style});
    if (answers_.empty()) return platform::box::failed;
    const int answer = answers_.front();
    answers_.pop_front();
    return answer;
  }
  void answer(int button) {
    std::lock_guard lock(mutex_);
    answers_.push_back(button);
  }
  std::vector<Shown> shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  mutable std::mutex mutex_;
  std::deque<int> answers_;
  std::vector<Shown> shown_;
};

class FakeElevation final : public platform::Elevation {
 public:
  explicit FakeElevation(bool elevated = true) : elevated_(elevated) {}
  bool is_user_an_admin() const override { return elevated_; }
  void set(bool elevated) { elevated_ = elevated; }

 private:
  bool elevated_;
};

// Clocks that move only when told: `advance` moves the monotonic clock and the file
// time; every monotonic reading is also passed to `on_read` (when set), which may move
// them, as time passing during work. The whole seconds the program records stand still
// at 1,760,000,000 s after 1970, so recorded times read the same in every test.
class FakeTime final : public platform::TimeSource {
 public:
  std::chrono::steady_clock::time_point monotonic_now() const override {
    std::function<void()> hook;
    std::chrono::steady_clock::time_point now;
    {
      std::lock_guard lock(mutex_);
      now = mono_;
      hook = on_read;
    }
    if (hook) hook();
    return now;
  }
  std::uint64_t file_time_now() const override {
    std::lock_guard lock(mutex_);
    return file_time_;
  }
  std::uint64_t unix_seconds() const override { return 1760000000; }
  void advance(std::chrono::nanoseconds d) {
    std::lock_guard lock(mutex_);
    mono_ += d;
    file_time_ += static_cast<std::uint64_t>(d.count() / 100);
  }
  void set_file_time(std::uint64_t ft) {
    std::lock_guard lock(mutex_);
    file_time_ = ft;
  }

  std::function<void()> on_read;

 private:
  mutable std::mutex mutex_;
  std::chrono::steady_clock::time_point mono_{std::chrono::hours(1000)};
  std::uint64_t file_time_ = 133'000'000'000'000'000ULL;  // in 2022
};

// Answers restore-point requests with a chosen status, and records them.
class FakeRestore final : public platform::SystemRestore {
 public:
  struct Call {
    std::uint32_t event_type, point_type;
    std::int64_t sequence;
    std::string description;
  };
  std::optional<platform::WinError> failure;  // the first call fails with this status
  std::vector<Call> calls;

  Status set_restore_point(std::uint32_t event_type, std::uint32_t point_type, std::int64_t sequence,
                           std::string_view description) override {
    calls.push_back({event_type, point_type, sequence, std::string(description)});
    if (failure) return {false, *failure, 0};
    return {true, 0, 41};
  }
};

// Records what the program starts and answers from settings: a run of a program named in
// `runs` gives that outcome, any other program fails to start with `missing`.
class FakePrograms final : public platform::Programs {
 public:
  std::map<std::string, std::vector<platform::SysResult<platform::ProgramRun>>> runs;  // consumed in order
  platform::SysResult<void> start_result{};
  platform::SysResult<void> open_result{};
  platform::WinError missing = platform::err::file_not_found;

  platform::SysResult<platform::ProgramRun> run_system_program(std::string_view file_name,
                                                               std::span<const std::string> args) override {
    std::lock_guard lock(mutex_);
    std::string line(file_name);
    for (const auto& a : args) line += " " + a;
    log_.push_back("run " + line);
    auto it = runs.find(std::string(file_name));
    if (it == runs.end() || it->second.empty()) return platform::sys_fail(missing);
    auto outcome = it->second.front();
    it->second.erase(it->second.begin());
    return outcome;
  }
  platform::SysResult<void> start_system_program(std::string_view file_name) override {
    std::lock_guard lock(mutex_);
    log_.push_back("start " + std::string(file_name));
    return start_result;
  }
  platform::SysResult<void> open_url(std::string_view url) override {
    std::lock_guard lock(mutex_);
    log_.push_back("open " + std::string(url));
    return open_result;
  }
  platform::SysResult<std::string> system_program_path(std::string_view file_name) override {
    return std::string(kSystemFolder) + std::string(file_name);
  }
  static constexpr std::string_view kSystemFolder = "C:\\Windows\\System32\\";
  std::vector<std::string> log() const {
    std::lock_guard lock(mutex_);
    return log_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> log_;
};

// Answers run_hidden from rules: the first rule whose marker occurs in the command (the
// last argument) gives the result; any other command exits 0 with no output. Records
// every call; a bounded run records its limit.
class FakeLauncher final : public platform::ProcessLauncher {
 public:
  struct Call {
    std::string program;
    std::vector<std::string> args;
    std::vector<platform::EnvVar> env;
    std::optional<std::chrono::milliseconds> limit;
  };

  void answer(std::string marker, platform::SysResult<platform::ChildRun> result) {
    std::lock_guard lock(mutex_);
    rules_.emplace_back(std::move(marker), std::move(result));
  }
  void answer(std::string marker, std::uint32_t exit_code, std::string out, std::string err = {}) {
    answer(std::move(marker), platform::ChildRun{exit_code, std::move(out), std::move(err)});
  }

  platform::SysResult<platform::ChildRun> run_hidden(const std::string& program, std::span<const std::string> args,
                                                     std::span<const platform::EnvVar> extra_env) override {
    std::lock_guard lock(mutex_);
    calls_.push_back({program, {args.begin(), args.end()}, {extra_env.begin(), extra_env.end()}, std::nullopt});
    return outcome(args);
  }
  platform::SysResult<platform::ChildRun> run_hidden_bounded(const std::string& program,
                                                             std::span<const std::string> args,
                                                             std::chrono::milliseconds limit) override {
    std::lock_guard lock(mutex_);
    calls_.push_back({program, {args.begin(), args.end()}, {}, limit});
    return outcome(args);
  }

  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  platform::SysResult<platform::ChildRun> outcome(std::span<const std::string> args) const {
    const std::string command = args.empty() ? std::string() : args.back();
    for (const auto& [marker, result] : rules_) {
      if (command.find(marker) != std::string::npos) return result;
    }
    return platform::ChildRun{};
  }

  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, platform::SysResult<platform::ChildRun>>> rules_;
  std::vector<Call> calls_;
};

// A Yes/No box that stays open until the test answers it.
class HeldMessageBoxes final : public platform::MessageBoxes {
 public:
  int show(std::string_view, std::string_view, std::uint32_t) override {
    std::unique_lock lock(mutex_);
    open_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return answer_ != 0; });
    return answer_;
  }
  // True once a box is open; false when none opened within five seconds.
  bool wait_open() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return open_; });
  }
  void answer(int button) {
    std::lock_guard lock(mutex_);
    answer_ = button;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  int answer_ = 0;
};

}  // namespace tt::testing
