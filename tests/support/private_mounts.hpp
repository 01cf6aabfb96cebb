#pragma once
// Mounts for the file tools' tests, made where nothing else can see them: a thread of
// the test's own enters a mount namespace of its own, makes its mounts there and runs
// the test's code; the mounts vanish with the thread. Making a namespace needs
// administrator rights (root), so a test without them says why and is skipped.

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace tt::testing {

// Runs `body` on a thread in a mount namespace of its own. Nothing when it ran; else
// why it could not.
inline std::optional<std::string> in_private_mounts(const std::function<void()>& body) {
  std::optional<std::string> refused;
  std::thread([&] {
    // A thread may leave its process's mount namespace alone; those it starts later
    // (a tool's helper threads) go with it.
    if (::unshare(CLONE_NEWNS) != 0) {
      refused = std::string("a mount namespace of the test's own cannot be made: ") + std::strerror(errno);
      return;
    }
    // Mounts made from here on must not reach the namespace they were copied from.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      refused = std::string("the test's mounts cannot be made private: ") + std::strerror(errno);
      return;
    }
    body();
  }).join();
  return refused;
}

// Mounts the folder `from` over `onto` (both existing folders). Only inside
// in_private_mounts.
inline std::optional<std::string> bind_mount(const std::filesystem::path& from, const std::filesystem::path& onto) {
  if (::mount(from.c_str(), onto.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    return "bind mount of " + from.string() + " onto " + onto.string() + ": " + std::strerror(errno);
  }
  return std::nullopt;
}

// Mounts a new, empty file system of its own over `onto`. Only inside in_private_mounts.
inline std::optional<std::string> mount_tmpfs(const std::filesystem::path& onto) {
  if (::mount("tmpfs", onto.c_str(), "tmpfs", 0, nullptr) != 0) {
    return "tmpfs mount onto " + onto.string() + ": " + std::strerror(errno);
  }
  return std::nullopt;
}

// Takes the mount at `at` away from its place; other mounts of what it shows stay. Only
// inside in_private_mounts.
inline std::optional<std::string> detach_mount(const std::filesystem::path& at) {
  if (::umount2(at.c_str(), MNT_DETACH) != 0) return "unmount of " + at.string() + ": " + std::strerror(errno);
  return std::nullopt;
}

}  // namespace tt::testing
