#pragma once
// A desktop framework that records what is asked of it, for logic that drives windows
// (start-up, the overlay). Every window operation is logged as "<op> <label>#<n> <args>",
// n counting the windows created, and a window whose last holder lets go logs
// "released <label>#<n>", which shows when a thread that held it has ended. Operations
// named in `failing` ("set_size" or "set_size crosshair#1") fail. An exit is logged as
// "exit <code>", and a test may add entries of its own to the same log.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tt/webview/framework.hpp"

namespace tt::testing {

class FakeDesktop final : public webview::AppHandle {
 public:
  struct Shared {
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> log;
    std::set<std::string> failing;
    std::map<std::string, std::shared_ptr<webview::Window>> windows;

    void add(std::string entry) {
      std::lock_guard lock(mutex);
      log.push_back(std::move(entry));
      changed.notify_all();
    }
    bool fails(const std::string& op, const std::string& name) const {
      std::lock_guard lock(mutex);
      return failing.contains(op) || failing.contains(op + " " + name);
    }
  };

  class FakeWindow final : public webview::Window {
   public:
    FakeWindow(std::string label, int serial, std::shared_ptr<Shared> shared)
        : label_(std::move(label)), name_(fmt::format("{}#{}", label_, serial)), shared_(std::move(shared)) {}
    ~FakeWindow() override { shared_->add("released " + name_); }

    std::string label() const override { return label_; }
    Result<void> eval(std::string script) override { return op("eval", script); }
    Result<void> show() override { return op("show"); }
    Result<void> hide() override { return op("hide"); }
    Result<void> close() override {
      auto done = op("close");
      if (!done) return done;
      std::shared_ptr<webview::Window> removed;  // let go of outside the lock
      std::lock_guard lock(shared_->mutex);
      if (auto it = shared_->windows.find(label_); it != shared_->windows.end() && it->second.get() == this) {
        removed = std::move(it->second);
        shared_->windows.erase(it);
      }
      return done;
    }
    Result<void> set_always_on_top(bool on) override { return op("on_top", on ? "true" : "false"); }
    Result<void> set_ignore_cursor_events(bool ignore) override {
      return op("click_through", ignore ? "true" : "false");
    }
    Result<void> set_position(double x, double y) override { return op("position", fmt::format("{} {}", x, y)); }
    Result<void> set_size(double width, double height) override {
      return op("size", fmt::format("{} {}", width, height));
    }
    Result<void> set_focus() override { return op("focus"); }

   private:
    Result<void> op(const std::string& name, const std::string& args = "") {
      shared_->add(fmt::format("{} {}{}{}", name, name_, args.empty() ? "" : " ", args));
      if (shared_->fails(name, name_)) return fail(fmt::format("{} failed on {}", name, name_));
      return {};
    }
    std::string label_;
    std::string name_;
    std::shared_ptr<Shared> shared_;
  };

  // The windows go with the desktop, as a real application's do: each holds the shared
  // log, which holds the windows, and neither would otherwise let the other go.
  ~FakeDesktop() override {
    std::map<std::string, std::shared_ptr<webview::Window>> windows;  // let go of outside the lock
    std::lock_guard lock(shared_->mutex);
    windows.swap(shared_->windows);
  }

  Result<std::shared_ptr<webview::Window>> create_window(webview::WindowSpec spec) override {
    const std::string label = spec.label;
    shared_->add("create " + label);
    {
      std::lock_guard lock(shared_->mutex);
      if (shared_->windows.contains(label)) return fail("a window labelled " + label + " already exists");
    }
    if (shared_->fails("create", label)) return fail("the window couldn't be created");
    std::shared_ptr<webview::Window> window = std::make_shared<FakeWindow>(label, ++created_, shared_);
    std::lock_guard lock(shared_->mutex);
    shared_->windows[label] = window;
    specs_.push_back(std::move(spec));
    return window;
  }
  std::shared_ptr<webview::Window> window(std::string_view label) override {
    std::lock_guard lock(shared_->mutex);
    auto it = shared_->windows.find(std::string(label));
    return it == shared_->windows.end() ? nullptr : it->second;
  }
  std::vector<std::shared_ptr<webview::Window>> windows() override {
    std::lock_guard lock(shared_->mutex);
    std::vector<std::shared_ptr<webview::Window>> out;
    for (const auto& [label, window] : shared_->windows) out.push_back(window);
    return out;
  }
  Result<std::optional<webview::Monitor>> primary_monitor() override {
    if (monitor_query_fails) return fail("no monitors");
    return monitor;
  }
  void exit(int code) override {
    {
      std::lock_guard lock(shared_->mutex);
      exit_code_ = code;
    }
    shared_->add("exit " + std::to_string(code));
  }
  void run_on_main(std::function<void()> job) override { job(); }

  // Adds a window that did not come through create_window (a leftover).
  void add_window(const std::string& label) {
    auto window = std::make_shared<FakeWindow>(label, ++created_, shared_);
    std::lock_guard lock(shared_->mutex);
    shared_->windows[label] = std::move(window);
  }
  // Adds an entry of the test's own, in order with the desktop's.
  void note(std::string entry) { shared_->add(std::move(entry)); }
  void fail_on(std::string op) {
    std::lock_guard lock(shared_->mutex);
    shared_->failing.insert(std::move(op));
  }
  std::vector<std::string> log() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->log;
  }
  void clear_log() {
    std::lock_guard lock(shared_->mutex);
    shared_->log.clear();
  }
  // Waits until the log holds `entry`; false when it does not within `timeout`.
  bool wait_for(const std::string& entry, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    std::unique_lock lock(shared_->mutex);
    return shared_->changed.wait_for(lock, timeout, [&] {
      return std::find(shared_->log.begin(), shared_->log.end(), entry) != shared_->log.end();
    });
  }
  std::vector<webview::WindowSpec> specs() const {
    std::lock_guard lock(shared_->mutex);
    return specs_;
  }
  // The window created with `label`, if one was.
  std::optional<webview::WindowSpec> spec(std::string_view label) const {
    std::lock_guard lock(shared_->mutex);
    for (const auto& made : specs_) {
      if (made.label == label) return made;
    }
    return std::nullopt;
  }
  // The code the program last asked to exit with.
  std::optional<int> exit_code() const {
    std::lock_guard lock(shared_->mutex);
    return exit_code_;
  }

  std::optional<webview::Monitor> monitor;
  bool monitor_query_fails = false;

 private:
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::vector<webview::WindowSpec> specs_;
  std::optional<int> exit_code_;
  int created_ = 0;
};

}  // namespace tt::testing
