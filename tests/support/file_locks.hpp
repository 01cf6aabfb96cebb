#pragma once
// What the Linux kernel says of the file locks held and waited for (/proc/locks), so that a
// test can let a lock go only once another thread is known to wait for it.

#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace tt::testing {

// How many flock requests wait for a lock on the file with inode `ino` (the kernel lists
// each as "<n>: -> FLOCK ... <major>:<minor>:<inode> ...").
inline int flock_waiters(ino_t ino) {
  std::ifstream locks("/proc/locks");
  const std::string inode = ":" + std::to_string(ino);
  int waiting = 0;
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    std::string number, arrow, kind;
    fields >> number >> arrow >> kind;
    if (arrow != "->" || kind != "FLOCK") continue;
    for (std::string field; fields >> field;) {
      if (field.size() > inode.size() && field.ends_with(inode) && field.find(':') < field.size() - inode.size()) {
        ++waiting;
        break;
      }
    }
  }
  return waiting;
}

// Waits until `done` holds, looking every millisecond; false when `limit` passed first.
template <class Done>
bool wait_until(Done done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace tt::testing
