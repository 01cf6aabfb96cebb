#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <filesystem>
#include <future>
#include <thread>

#include "files_linux.hpp"
#include "registry_linux.hpp"
#include "support/forwarding_files.hpp"
#include "support/memory_files.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_files.hpp"
#include "tt/text/text.hpp"

namespace tt::platform::linux_backend {
namespace {

constexpr auto HKLM = RegRoot::local_machine;
constexpr auto HKCU = RegRoot::current_user;
constexpr std::uint32_t kAll = key_access::read | key_access::set_value | key_access::wow64_64key;
constexpr std::uint32_t kRead = key_access::read | key_access::wow64_64key;

std::u16string u(std::string_view s) { return text::to_utf16(s); }

std::vector<std::uint8_t> bytes(std::initializer_list<int> list) {
  std::vector<std::uint8_t> out;
  for (int b : list) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}

std::vector<std::string> subkeys(RegKey& key) {
  std::vector<std::string> names;
  for (std::uint32_t i = 0;; ++i) {
    auto name = key.enum_subkey(i);
    if (!name) {
      EXPECT_EQ(name.error(), err::no_more_items);
      return names;
    }
    names.push_back(text::from_utf16(*name));
  }
}

std::unique_ptr<RegKey> create(Registry& r, RegRoot root, std::string_view path) {
  auto key = r.create_key(root, u(path), kAll);
  EXPECT_TRUE(key) << path << " failed with " << (key ? 0 : key.error());
  return key ? std::move(*key) : nullptr;
}

TEST(StandInRegistry, NamesIgnoreCaseKeepTheirCaseAndEnumerateSorted) {
  StandInRegistry reg(R"({"keys": []})");
  create(reg, HKCU, "Software\\Test\\beta");
  create(reg, HKCU, "Software\\Test\\Alpha");
  create(reg, HKCU, "SOFTWARE\\TEST\\gamma");
  auto test = reg.open_key(HKCU, u"software\\test", kRead);
  ASSERT_TRUE(test);
  EXPECT_EQ(subkeys(**test), (std::vector<std::string>{"Alpha", "beta", "gamma"}));

  auto key = create(reg, HKCU, "Software\\Test\\Alpha");
  ASSERT_TRUE(key->set_value(u"Value", reg_type::dword, bytes({1, 0, 0, 0})));
  ASSERT_TRUE(key->set_value(u"VALUE", reg_type::dword, bytes({2, 0, 0, 0})));  // the same value
  const auto read = (*reg.open_key(HKCU, u"SOFTWARE\\TEST\\ALPHA", kRead))->query_value(u"value");
  EXPECT_EQ(read.value(), (RegData{reg_type::dword, bytes({2, 0, 0, 0})}));
}

TEST(StandInRegistry, ValuesKeepAnyTypeCodeAndLength) {
  StandInRegistry reg(R"({"keys": []})");
  auto key = create(reg, HKLM, "Software\\Test");
  const RegData cases[] = {
      {reg_type::dword, bytes({1, 2, 3, 4, 5, 6, 7, 8})},
      {reg_type::sz, bytes({'a', 0, 0, 0, 0, 0})},
      {reg_type::sz, bytes({'a'})},
      {12, bytes({9})},
      {0xFFFF, {}},
  };
  for (const RegData& data : cases) {
    SCOPED_TRACE(fmt::format("type {} with {} bytes", data.type, data.bytes.size()));
    ASSERT_TRUE(key->set_value(u"v", data.type, data.bytes));
    EXPECT_EQ(key->query_value(u"v").value(), data);
  }
}

TEST(StandInRegistry, ErrorsCarryTheCodesWindowsGives) {
  StandInRegistry reg(R"({"keys": [{"hive": "HKLM", "path": "Software\\Test", "values": [{"name": "v", "dword": 1}]}]})");
  struct Case {
    const char* what;
    WinError got;
    WinError want;
  };
  auto read_only = std::move(*reg.open_key(HKLM, u"Software\\Test", kRead));
  auto write_only = std::move(*reg.open_key(HKLM, u"Software\\Test", 0x102));
  const Case cases[] = {
      {"missing key", reg.open_key(HKLM, u"Software\\Absent", kRead).error(), err::file_not_found},
      {"missing value", read_only->query_value(u"absent").error(), err::file_not_found},
      {"deleting a missing value", write_only->delete_value(u"absent").error(), err::file_not_found},
      {"setting without KEY_SET_VALUE", read_only->set_value(u"v", reg_type::dword, bytes({0, 0, 0, 0})).error(),
       err::access_denied},
      {"deleting without KEY_SET_VALUE", read_only->delete_value(u"v").error(), err::access_denied},
      {"querying without KEY_QUERY_VALUE", write_only->query_value(u"v").error(), err::access_denied},
      {"enumerating without KEY_ENUMERATE_SUB_KEYS", write_only->enum_subkey(0).error(), err::access_denied},
      {"past the last subkey", read_only->enum_subkey(0).error(), err::no_more_items},
      {"opening outside the 64-bit view", reg.open_key(HKLM, u"Software\\Test", key_access::read).error(),
       err::invalid_parameter},
      {"creating outside the 64-bit view", reg.create_key(HKLM, u"Software\\New", key_access::read).error(),
       err::invalid_parameter},
      {"an empty name in the path", reg.open_key(HKLM, u"Software\\\\Test", kRead).error(), 161},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  EXPECT_TRUE(reg.open_key(HKLM, u"", kRead)) << "an empty path opens the root";
}

TEST(StandInRegistry, FaultHooksFailTheCallsTheyName) {
  StandInRegistry reg(R"({"keys": [{"hive": "HKLM", "path": "A\\Denied", "openError": 5}]})");
  EXPECT_EQ(reg.open_key(HKLM, u"A\\Denied", kRead).error(), err::access_denied);
  EXPECT_EQ(reg.create_key(HKLM, u"A\\Denied", kAll).error(), err::access_denied);
  EXPECT_EQ(reg.create_key(HKLM, u"A\\Denied\\Below", kAll).error(), err::access_denied);
  EXPECT_EQ(subkeys(**reg.open_key(HKLM, u"A", kRead)), std::vector<std::string>{"Denied"});

  reg.fail_open(HKLM, "A\\Other", 1450);
  EXPECT_EQ(reg.open_key(HKLM, u"A\\Other", kRead).error(), 1450u);
  reg.fail_open(HKLM, "A\\Other", 0);
  EXPECT_TRUE(reg.open_key(HKLM, u"A\\Other", kRead));

  auto key = create(reg, HKLM, "A\\Values");
  ASSERT_TRUE(key->set_value(u"v", reg_type::dword, bytes({1, 0, 0, 0})));
  reg.fail_value(HKLM, "A\\Values", "V", 1021);
  EXPECT_EQ(key->query_value(u"v").error(), 1021u);
  EXPECT_EQ(key->set_value(u"v", reg_type::dword, bytes({2, 0, 0, 0})).error(), 1021u);
  EXPECT_EQ(key->delete_value(u"v").error(), 1021u);
  EXPECT_TRUE(key->query_value(u"other").error() == err::file_not_found);

  reg.fail_enum(HKLM, "A", 0, 1450);
  auto a = std::move(*reg.open_key(HKLM, u"A", kRead));
  EXPECT_EQ(a->enum_subkey(0).error(), 1450u);
  EXPECT_EQ(text::from_utf16(a->enum_subkey(1).value()), "Other");
}

TEST(StandInRegistry, ChangesPersistInTheStateFileAcrossRestarts) {
  testing::TempDir dir;
  PosixFileSystem files;
  const auto file = dir.path() / "state" / "registry.json";
  const RegData odd{reg_type::sz, bytes({'x', 0})};  // a text without its terminator
  {
    StandInRegistry reg(R"({"keys": [{"hive": "HKLM", "path": "Seeded", "values": [{"name": "s", "sz": "x"}]}]})",
                        {files, file});
    EXPECT_FALSE(std::filesystem::exists(file)) << "nothing is written before the first change";
    auto key = create(reg, HKCU, "Software\\Kept\\Here");
    ASSERT_TRUE(key->set_value(u"Multi", reg_type::multi_sz, bytes({'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0})));
    ASSERT_TRUE(key->set_value(u"Odd", odd.type, odd.bytes));
    ASSERT_TRUE(key->set_value(u"Qword", reg_type::qword, bytes({1, 0, 0, 0, 0, 0, 0, 0x80})));
  }
  StandInRegistry again("this seed is not read", {files, file});
  auto key = again.open_key(HKCU, u"Software\\Kept\\Here", kRead);
  ASSERT_TRUE(key);
  EXPECT_EQ((*key)->query_value(u"Multi").value(),
            (RegData{reg_type::multi_sz, bytes({'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0})}));
  EXPECT_EQ((*key)->query_value(u"Odd").value(), odd);
  EXPECT_EQ((*key)->query_value(u"Qword").value(), (RegData{reg_type::qword, bytes({1, 0, 0, 0, 0, 0, 0, 0x80})}));
  EXPECT_TRUE(again.open_key(HKLM, u"Seeded", kRead)) << "the seed went into the file with the first change";

  const std::string text = files.read_file(file).value();
  EXPECT_NE(text.find(R"("multiSz": [)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("qword": 9223372036854775809)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("type": 1,)"), std::string::npos) << "data a friendly form would change is kept as bytes";
}

TEST(StandInRegistry, AStateFileThatDoesNotParseIsLeftAloneAndEveryCallFails) {
  testing::TempDir dir;
  PosixFileSystem files;
  const auto file = dir.path() / "registry.json";
  ASSERT_TRUE(files.write_file(file, R"({"keys": [{"hive": "HKLM", "path": "K"}]})"));
  StandInRegistry reg(R"({"keys": []})", {files, file});
  auto key = std::move(*reg.open_key(HKLM, u"K", kAll));
  ASSERT_TRUE(files.write_file(file, R"({"keys": [)"));
  EXPECT_EQ(reg.open_key(HKLM, u"", kRead).error(), 1015u);
  EXPECT_EQ(reg.create_key(HKLM, u"New", kAll).error(), 1015u);
  EXPECT_EQ(key->query_value(u"v").error(), 1015u);
  EXPECT_EQ(key->set_value(u"v", reg_type::dword, bytes({1, 0, 0, 0})).error(), 1015u);
  EXPECT_EQ(files.read_file(file).value(), R"({"keys": [)");

  // Mended, it is read again.
  ASSERT_TRUE(files.write_file(file, R"({"keys": [{"hive": "HKLM", "path": "K", "values": [{"name": "v", "dword": 7}]}]})"));
  EXPECT_EQ(key->query_value(u"v").value(), (RegData{reg_type::dword, bytes({7, 0, 0, 0})}));
}

// Two copies of the program on one simulated PC, as two processes on one Windows PC
// share its registry: each sees the other's changes at once, even through a key it
// opened before, and a change of one never puts back what it had read before the
// other's change.
TEST(StandInRegistry, CopiesSharingAStateFileSeeEachOthersChangesAndUndoNone) {
  testing::TempDir dir;
  PosixFileSystem files;
  const auto file = dir.path() / "state" / "registry.json";
  const std::string_view seed = R"({"keys": [{"hive": "HKLM", "path": "K", "values": [{"name": "v", "dword": 1}]}]})";
  StandInRegistry first(seed, {files, file});
  StandInRegistry second(seed, {files, file});
  const auto dword = [](int n) { return RegData{reg_type::dword, bytes({n, 0, 0, 0})}; };

  auto mine = std::move(*first.open_key(HKLM, u"K", kAll));
  EXPECT_EQ(mine->query_value(u"v").value(), dword(1));
  auto theirs = create(second, HKLM, "K");
  ASSERT_TRUE(theirs->set_value(u"v", reg_type::dword, dword(2).bytes));
  ASSERT_TRUE(theirs->set_value(u"w", reg_type::dword, dword(3).bytes));
  create(second, HKLM, "K\\Sub");
  EXPECT_EQ(mine->query_value(u"v").value(), dword(2));
  EXPECT_EQ(subkeys(*mine), std::vector<std::string>{"Sub"});

  ASSERT_TRUE(mine->set_value(u"x", reg_type::dword, dword(4).bytes));
  ASSERT_TRUE(mine->delete_value(u"w"));
  EXPECT_EQ(theirs->query_value(u"w").error(), err::file_not_found);
  StandInRegistry later("not read", {files, file});
  auto key = std::move(*later.open_key(HKLM, u"K", kRead));
  EXPECT_EQ(key->query_value(u"v").value(), dword(2)) << "the first copy put back the value it had read";
  EXPECT_EQ(key->query_value(u"x").value(), dword(4));
  EXPECT_EQ(key->query_value(u"w").error(), err::file_not_found);
  EXPECT_TRUE(later.open_key(HKLM, u"K\\Sub", kRead));

  // Deleting the state file starts the PC over for every copy: a key made since is gone.
  auto sub = std::move(*first.open_key(HKLM, u"K\\Sub", kRead));
  std::filesystem::remove(file);
  EXPECT_EQ(mine->query_value(u"v").value(), dword(1));
  EXPECT_EQ(sub->query_value(u"v").error(), 1018u) << "a deleted key";
  EXPECT_EQ(second.open_key(HKLM, u"K\\Sub", kRead).error(), err::file_not_found);
}

// A copy that only reads leaves the state file as it is: the very same file, never
// written back.
TEST(StandInRegistry, ACopyThatOnlyReadsNeverWritesTheStateFile) {
  testing::TempDir dir;
  PosixFileSystem files;
  const auto file = dir.path() / "registry.json";
  StandInRegistry writer(registry_seed(), {files, file});
  ASSERT_TRUE(create(writer, HKCU, "Software\\Written")->set_value(u"v", reg_type::dword, bytes({1, 0, 0, 0})));
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);

  StandInRegistry reader(registry_seed(), {files, file});
  // Reads of every kind, and opening a key that exists through the call that would
  // create it.
  auto nt = create(reader, HKLM, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion");
  for (std::uint32_t i = 0; nt->enum_value(i); ++i) {
  }
  EXPECT_TRUE(nt->query_value(u"CurrentBuildNumber"));
  EXPECT_FALSE(subkeys(*create(reader, HKLM, "SOFTWARE\\Microsoft")).empty());
  EXPECT_TRUE(reader.open_key(HKCU, u"Software\\Written", kRead));
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
}

// The lock every copy takes to change the PC is a file of the program's own: one put at
// its name by someone else is not used, and no change is made.
TEST(StandInRegistry, AStateLockThatIsNotTheProgramsOwnRefusesChanges) {
  testing::TempDir dir;
  PosixFileSystem files;
  const auto file = dir.path() / "registry.json";
  testing::write_bytes(dir.path() / "elsewhere", "kept");
  std::filesystem::create_symlink(dir.path() / "elsewhere", dir.path() / "standin.lock");
  StandInRegistry reg(R"({"keys": [{"hive": "HKLM", "path": "K"}]})", {files, file});
  auto key = std::move(*reg.open_key(HKLM, u"K", kAll));
  EXPECT_EQ(key->set_value(u"v", reg_type::dword, bytes({1, 0, 0, 0})).error(), err::access_denied);
  EXPECT_EQ(testing::read_bytes(dir.path() / "elsewhere"), "kept");
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(StandInRegistry, AChangeThatCannotBeSavedIsUndone) {
  testing::TempDir dir;
  PosixFileSystem files;
  const auto file = dir.path() / "registry.json";
  StandInRegistry reg(R"({"keys": [{"hive": "HKLM", "path": "K", "values": [{"name": "v", "dword": 1}]}]})",
                      {files, file});
  auto key = std::move(*reg.open_key(HKLM, u"K", kAll));
  // A folder where the temporary file goes makes every save fail.
  std::filesystem::create_directories(dir.path() / "registry.json.tmp" / "blocker");
  EXPECT_EQ(key->set_value(u"v", reg_type::dword, bytes({2, 0, 0, 0})).error(), err::access_denied);
  EXPECT_EQ(key->set_value(u"new", reg_type::dword, bytes({2, 0, 0, 0})).error(), err::access_denied);
  EXPECT_EQ(key->delete_value(u"v").error(), err::access_denied);
  EXPECT_EQ(reg.create_key(HKLM, u"K\\Sub", kAll).error(), err::access_denied);
  EXPECT_EQ(key->query_value(u"v").value(), (RegData{reg_type::dword, bytes({1, 0, 0, 0})}));
  EXPECT_EQ(key->query_value(u"new").error(), err::file_not_found);
  EXPECT_EQ(reg.open_key(HKLM, u"K\\Sub", kRead).error(), err::file_not_found);
}

TEST(StandInRegistry, ASaveThatFailsLeavesNoTemporaryFileBehind) {
  testing::MemoryFileSystem files;
  const std::filesystem::path file = "/state/registry.json";
  StandInRegistry reg(R"({"keys": [{"hive": "HKLM", "path": "K", "values": []}]})", {files, file});
  auto key = std::move(*reg.open_key(HKLM, u"K", kAll));
  files.fail(testing::MemoryFileSystem::Op::replace, file, err::sharing_violation);
  EXPECT_EQ(key->set_value(u"v", reg_type::dword, bytes({2, 0, 0, 0})).error(), err::sharing_violation);
  EXPECT_FALSE(files.get("/state/registry.json.tmp"));
  EXPECT_FALSE(files.get(file));
}

// Whoever may write the state folder puts a link (to a file of theirs) or a named pipe at
// the name of the registry's temporary file before each save. The save writes a new file
// of the program's own: it neither writes through the link nor waits on the pipe.
TEST(StandInRegistry, ALinkOrAPipeAtTheTemporaryNameIsNeitherFollowedNorWaitedOn) {
  enum class Planted { link, pipe };
  // Plants at the temporary name before every save.
  class Planting final : public testing::ForwardingFileSystem {
   public:
    Planting(FileSystem& files, Planted what, std::filesystem::path at, std::filesystem::path target)
        : ForwardingFileSystem(files), what_(what), at_(std::move(at)), target_(std::move(target)) {}
    std::expected<void, SaveFailure> save_file(const std::filesystem::path& path, std::string_view bytes) override {
      if (what_ == Planted::link) {
        std::error_code ec;
        std::filesystem::create_symlink(target_, at_, ec);
      } else {
        ::mkfifo(at_.c_str(), 0666);
      }
      return ForwardingFileSystem::save_file(path, bytes);
    }

   private:
    Planted what_;
    std::filesystem::path at_, target_;
  };

  for (const Planted what : {Planted::link, Planted::pipe}) {
    SCOPED_TRACE(what == Planted::link ? "a link" : "a named pipe");
    testing::TempDir dir;
    const auto file = dir.path() / "registry.json";
    const auto temporary = dir.path() / "registry.json.tmp";
    testing::write_bytes(dir.path() / "theirs", "kept");
    PosixFileSystem posix;
    Planting files(posix, what, temporary, dir.path() / "theirs");
    StandInRegistry reg(R"({"keys": [{"hive": "HKLM", "path": "K"}]})", {files, file});
    auto key = std::move(*reg.open_key(HKLM, u"K", kAll));

    std::promise<SysResult<void>> saved;
    auto result = saved.get_future();
    std::thread saver([&] { saved.set_value(key->set_value(u"v", reg_type::dword, bytes({2, 0, 0, 0}))); });
    const bool hung = result.wait_for(std::chrono::seconds(20)) != std::future_status::ready;
    if (hung) {
      // Lets a save that waits on the pipe go on: its reader comes and takes all it writes.
      std::thread([&] {
        const int reader = ::open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
        char sink[4096];
        while (reader >= 0 && ::read(reader, sink, sizeof sink) > 0) {
        }
        if (reader >= 0) ::close(reader);
      }).detach();
    }
    saver.join();
    EXPECT_FALSE(hung) << "the save waited on the pipe";
    EXPECT_TRUE(result.get());
    EXPECT_EQ(testing::read_bytes(dir.path() / "theirs"), "kept");
    StandInRegistry later(R"({"keys": []})", {posix, file});
    auto read = later.open_key(HKLM, u"K", kRead);
    ASSERT_TRUE(read);
    EXPECT_EQ((*read)->query_value(u"v").value(), (RegData{reg_type::dword, bytes({2, 0, 0, 0})}));
  }
}

TEST(StandInRegistry, TheSeedLooksLikeAWindows11GamingPc) {
  StandInRegistry reg(registry_seed());
  const auto text_of = [&](RegRoot root, std::u16string_view path, std::u16string_view name) {
    auto key = reg.open_key(root, path, kRead);
    if (!key) return std::string("<no key>");
    auto data = (*key)->query_value(name);
    if (!data) return std::string("<no value>");
    return text::from_utf16le_bytes(std::string(data->bytes.begin(), data->bytes.end() - 2));
  };
  const std::u16string nt = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
  EXPECT_EQ(text_of(HKLM, nt, u"CurrentBuildNumber"), "22631");
  EXPECT_EQ(text_of(HKLM, nt, u"DisplayVersion"), "23H2");
  EXPECT_EQ(text_of(HKLM, u"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", u"VendorIdentifier"),
            "GenuineIntel");
  EXPECT_EQ(text_of(HKLM, u"SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e968-e325-11ce-bfc1-08002be10318}\\0000",
                    u"DriverDesc"),
            "NVIDIA GeForce RTX 4090");
  EXPECT_EQ(reg.open_key(HKLM, u"SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e972-e325-11ce-bfc1-08002be10318}\\Properties",
                         kRead)
                .error(),
            err::access_denied)
      << "the class keys' Properties subkeys refuse administrators, as on Windows";
}

}  // namespace
}  // namespace tt::platform::linux_backend

namespace tt::platform::linux_backend {
namespace {

TEST(StandInRegistry, TheMachines32BitViewFindsItsSoftwareKeysBelowWow6432Node) {
  StandInRegistry reg(R"({"keys": [
      {"hive": "HKLM", "path": "Software\\Vendor", "values": [{"name": "bits", "dword": 64}]},
      {"hive": "HKLM", "path": "Software\\WOW6432Node\\Vendor", "values": [{"name": "bits", "dword": 32}]},
      {"hive": "HKCU", "path": "Software\\Vendor", "values": [{"name": "bits", "dword": 1}]}]})");
  const auto bits = [&](RegRoot root, std::uint32_t view) -> std::uint8_t {
    auto key = reg.open_key(root, u"Software\\Vendor", key_access::read | view);
    if (!key) return 0;
    return (*key)->query_value(u"bits")->bytes.at(0);
  };
  EXPECT_EQ(bits(HKLM, key_access::wow64_64key), 64);
  EXPECT_EQ(bits(HKLM, key_access::wow64_32key), 32);
  EXPECT_EQ(bits(HKCU, 0), 1) << "the user's keys need no view";
  EXPECT_EQ(bits(HKCU, key_access::wow64_32key), 1);
  EXPECT_EQ(reg.open_key(HKLM, u"Software\\Vendor", key_access::read).error(), err::invalid_parameter);
  EXPECT_EQ(reg.open_key(HKLM, u"Software\\Vendor",
                         key_access::read | key_access::wow64_64key | key_access::wow64_32key)
                .error(),
            err::invalid_parameter);
  ASSERT_TRUE(reg.create_key(HKLM, u"Software\\New", key_access::read | key_access::wow64_32key));
  EXPECT_TRUE(reg.open_key(HKLM, u"Software\\WOW6432Node\\New", kRead));
}

TEST(StandInRegistry, ValuesEnumerateInCreationOrderWithTheirData) {
  StandInRegistry reg(R"({"keys": [{"hive": "HKCU", "path": "Run",
      "values": [{"name": "b", "sz": "x"}, {"name": "A", "dword": 7}]}]})");
  auto key = std::move(*reg.open_key(HKCU, u"Run", kRead));
  EXPECT_EQ(text::from_utf16(key->enum_value(0)->first), "b");
  EXPECT_EQ(key->enum_value(1)->second, (RegData{reg_type::dword, bytes({7, 0, 0, 0})}));
  EXPECT_EQ(key->enum_value(2).error(), err::no_more_items);
  reg.fail_value(HKCU, "Run", "A", 1450);
  EXPECT_EQ(key->enum_value(1).error(), 1450u);
  auto no_query = std::move(*reg.open_key(HKCU, u"Run", key_access::set_value));
  EXPECT_EQ(no_query->enum_value(0).error(), err::access_denied);
}

}  // namespace
}  // namespace tt::platform::linux_backend
