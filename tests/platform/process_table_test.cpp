// The process snapshot's entries checked against the processes opened afterwards, as the
// Windows backend does it, over a system of the test's own in which ids pass to new
// processes between the snapshot and the opening.

#include <gtest/gtest.h>
#include <fmt/format.h>

#include <map>

#include "tt/platform/process_table.hpp"
#include "tt/text/text.hpp"

namespace tt::platform {
namespace {

// The processes as they are when the snapshot's ids are opened, and the sessions the
// system gives for ids without opening them.
struct ReusingSystem {
  std::map<std::uint32_t, OpenedProcess> now;
  std::map<std::uint32_t, std::uint32_t> sessions;
  std::vector<std::uint32_t> opened;

  std::optional<OpenedProcess> open(std::uint32_t pid) {
    opened.push_back(pid);
    const auto it = now.find(pid);
    if (it == now.end()) return std::nullopt;
    return it->second;
  }
  std::optional<std::uint32_t> session_of(std::uint32_t pid) const {
    const auto it = sessions.find(pid);
    if (it == sessions.end()) return std::nullopt;
    return it->second;
  }
  std::vector<ProcessEntry> confirm(std::vector<ProcessEntry> listed) {
    return confirm_snapshot(
        std::move(listed), [&](std::uint32_t pid) { return open(pid); },
        [&](std::uint32_t pid) { return session_of(pid); });
  }
};

ProcessEntry listed(std::uint32_t pid, std::string_view exe) { return {pid, text::to_utf16(exe), 1, 1}; }

OpenedProcess running(std::string_view path, std::uint64_t created, std::uint32_t session = 1) {
  return {text::to_utf16(path), created, session};
}

std::string described(const ProcessEntry& e) {
  const auto or_none = [](const auto& v) { return v ? std::to_string(*v) : std::string("none"); };
  return fmt::format("{} {} created {} session {}", e.pid, text::from_utf16(e.exe_file), or_none(e.created),
                     or_none(e.session));
}

TEST(ConfirmedSnapshot, DropsAnEntryWhoseIdPassedToAnotherProgramAndNeverPairsANameWithAnotherProcess) {
  struct Case {
    std::string what;
    ProcessEntry entry;
    std::optional<OpenedProcess> at_open;  // what holds the id when it is opened
    std::optional<std::string> kept;
    std::optional<std::uint32_t> session_of_id = std::nullopt;  // given for the id without opening it
  };
  const Case cases[] = {
      {"still the listed process", listed(10, "game.exe"), running(R"(C:\Games\game.exe)", 111),
       "10 game.exe created 111 session 1"},
      {"the same name in other ASCII capitals", listed(10, "Game.EXE"), running(R"(C:\Games\game.exe)", 111),
       "10 Game.EXE created 111 session 1"},
      {"a name beyond ASCII", listed(10, "spiel-ö.exe"), running(R"(D:\Spiele\spiel-ö.exe)", 111, 3),
       "10 spiel-ö.exe created 111 session 3"},
      {"an id passed to another program", listed(10, "game.exe"),
       running(R"(C:\Windows\System32\important.exe)", 222), std::nullopt},
      {"an id passed to another copy of the same program: its name is still its own", listed(10, "game.exe"),
       running(R"(C:\Other\game.exe)", 222, 2), "10 game.exe created 222 session 2"},
      {"a process that ended before it was opened", listed(10, "game.exe"), std::nullopt,
       "10 game.exe created none session none"},
      {"a process whose executable cannot be read", listed(4, "System"), running("", 111, 0),
       "4 System created none session 0"},
      {"a game that cannot be opened: its anti-cheat denies it", listed(10, "game.exe"), std::nullopt,
       "10 game.exe created none session 3", 3},
      {"a game whose executable cannot be read: the session is read on the opened process",
       listed(10, "game.exe"), running("", 111, 2), "10 game.exe created none session 2", 5},
      {"a process whose creation time cannot be read", listed(10, "game.exe"),
       OpenedProcess{u"C:\\game.exe", std::nullopt, 1}, "10 game.exe created none session 1"},
      {"a process whose session cannot be read on it", listed(10, "game.exe"),
       OpenedProcess{u"C:\\game.exe", 111, std::nullopt}, "10 game.exe created 111 session 4", 4},
  };
  for (const Case& c : cases) {
    ReusingSystem system;
    if (c.at_open) system.now[c.entry.pid] = *c.at_open;
    if (c.session_of_id) system.sessions[c.entry.pid] = *c.session_of_id;
    const auto entries = system.confirm({c.entry});
    std::optional<std::string> kept;
    if (!entries.empty()) kept = described(entries.front());
    EXPECT_EQ(kept, c.kept) << c.what;
    EXPECT_LE(entries.size(), 1u) << c.what;
  }
}

TEST(ConfirmedSnapshot, KeepsTheSnapshotsOrderAroundADroppedEntry) {
  ReusingSystem system;
  system.now[8] = running(R"(C:\a.exe)", 80);
  system.now[12] = running(R"(C:\intruder.exe)", 999);  // 12 was b.exe's
  system.now[16] = running(R"(C:\c.exe)", 160);
  const auto entries = system.confirm({listed(16, "c.exe"), listed(12, "b.exe"), listed(8, "a.exe")});
  std::vector<std::string> got;
  for (const ProcessEntry& e : entries) got.push_back(described(e));
  EXPECT_EQ(got, (std::vector<std::string>{"16 c.exe created 160 session 1", "8 a.exe created 80 session 1"}));
  EXPECT_EQ(system.opened, (std::vector<std::uint32_t>{16, 12, 8}));
}

}  // namespace
}  // namespace tt::platform
