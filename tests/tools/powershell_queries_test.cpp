#include "tt/tools/powershell_queries.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "support/test_platform.hpp"

namespace tt::tools {
namespace {

TEST(PowerShellQueries, AreTheFixedOneLineScriptsAndTheSixLineSensorScript) {
  EXPECT_EQ(kDrivesQuery.size(), 244u);
  EXPECT_EQ(kAdaptersQuery.size(), 440u);
  EXPECT_EQ(kSensorsQuery.size(), 841u);
  EXPECT_EQ(std::count(kSensorsQuery.begin(), kSensorsQuery.end(), '\n'), 5);
  EXPECT_FALSE(kSensorsQuery.ends_with('\n'));
  for (std::string_view q : {kDrivesQuery, kAdaptersQuery, kSensorsQuery}) {
    EXPECT_EQ(q.find('"'), std::string_view::npos) << "the command line quoting relies on it";
  }
}

class PowerShellRunnerTest : public ::testing::Test {
 protected:
  testing::TestPlatform tp;
};

TEST_F(PowerShellRunnerTest, StartsWindowsPowerShellHiddenWithTheScriptAsOneArgument) {
  tp.launcher.answer("Win32_LogicalDisk", 0, "[]");
  ASSERT_TRUE(run_powershell_json(tp.get(), kDrivesQuery));
  tp.env.set("SystemRoot", "D:\\Win");
  ASSERT_TRUE(run_powershell_json(tp.get(), kDrivesQuery));
  const auto calls = tp.launcher.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].program, "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe");
  EXPECT_EQ(calls[1].program, "D:\\Win\\System32\\WindowsPowerShell\\v1.0\\powershell.exe");
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"-NoLogo", "-NoProfile", "-NonInteractive", "-Command",
                                                     "$ProgressPreference='SilentlyContinue';" +
                                                         std::string(kDrivesQuery)}));
  EXPECT_TRUE(calls[0].env.empty());
  EXPECT_EQ(calls[0].limit, std::chrono::milliseconds(60'000));
}

TEST_F(PowerShellRunnerTest, OutcomesOfARun) {
  struct Case {
    const char* what;
    platform::SysResult<platform::ChildRun> run;
    Result<std::string> result;
  };
  const Case cases[] = {
      {"output is trimmed", platform::ChildRun{0, " \n [1]\r\n\n", "noise"}, std::string("[1]")},
      {"nothing printed", platform::ChildRun{0, "", ""}, std::string()},
      {"bad bytes become U+FFFD", platform::ChildRun{0, "a\xff", ""}, std::string("a\xEF\xBF\xBD")},
      {"a failing exit code drops the output", platform::ChildRun{1, "[1]", ""}, fail("PowerShell reported an error")},
      {"a query that outlived its time", platform::sys_fail(platform::err::timeout),
       fail("PowerShell reported an error")},
      {"PowerShell missing", platform::sys_fail(platform::err::file_not_found),
       fail("Couldn't start PowerShell: The system cannot find the file specified. (os error 2)")},
  };
  for (const Case& c : cases) {
    testing::FakeLauncher launcher;
    launcher.answer("", c.run);
    testing::TestPlatform one(testing::TestPlatform::Parts{.processes = &launcher});
    EXPECT_EQ(run_powershell_json(one.get(), "script"), c.result) << c.what;
  }
}

TEST(PowerShellLists, KeepEveryReadableRecordAndDropOnlyTheOthers) {
  const std::string good = R"({"name":"Ethernet","description":"Intel","status":"Up","linkSpeed":"1 Gbps",)"
                           R"("mac":"00-11","receivedBytes":18446744073709551615,"sentBytes":2,"extra":[1]})";
  const Adapter ethernet{"Ethernet", "Intel", "Up", "1 Gbps", "00-11", std::numeric_limits<std::uint64_t>::max(), 2};
  const Adapter wifi{"Wi-Fi", "Realtek", "Disconnected", "0 bps", "22-33", 0, 0};
  const std::string wifi_array = R"(["Wi-Fi","Realtek","Disconnected","0 bps","22-33",0,0])";
  struct Case {
    const char* what;
    std::string output;
    std::vector<Adapter> adapters;
  };
  const Case cases[] = {
      {"empty output", "", {}},
      {"an empty list", " [] ", {}},
      {"one object alone", "\n" + good + "\n", {ethernet}},
      {"a list with the array form", "[" + good + "," + wifi_array + "]", {ethernet, wifi}},
      {"a null description drops that adapter only", "[" + good + R"(,{"name":"x","description":null}])", {ethernet}},
      {"a duplicate key", "[" + wifi_array + R"(,{"name":"a","name":"b"}])", {wifi}},
      {"negative, fractional and exponent counters",
       "[" + wifi_array + R"(,["a","b","c","d","e",-1,0],["a","b","c","d","e",1.5,0],["a","b","c","d","e",1e3,0]])",
       {wifi}},
      {"text after the list", "[" + good + "] x", {}},
      {"not JSON", "WARNING: something", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(read_adapter_list(c.output), c.adapters) << c.what;

  EXPECT_EQ(read_drive_list(R"([{"root":"C:","label":null,"totalBytes":1,"freeBytes":0},{"root":"D:"}])"),
            (std::vector<Drive>{{"C:", std::nullopt, 1, 0}}));
  EXPECT_EQ(json::to_compact(Drive{"C:", std::nullopt, 1, 0}),
            R"({"root":"C:","label":null,"totalBytes":1,"freeBytes":0})");
}

TEST(PowerShellSensors, ReadAsOneRecordOrNotAtAll) {
  struct Case {
    const char* what;
    std::string output;
    Sensors sensors;
  };
  const Case cases[] = {
      {"all four", R"({"cpuTempC":45.1,"powerPlan":"Balanced","visualEffects":3,"transparency":true})",
       {45.1, "Balanced", 3u, true}},
      {"no thermal zone", R"({"cpuTempC":null,"powerPlan":"High","visualEffects":0,"transparency":false})",
       {std::nullopt, "High", 0u, false}},
      {"negative visual effects", R"({"cpuTempC":1,"powerPlan":"x","visualEffects":-1,"transparency":true})", {}},
      {"fractional visual effects", R"({"visualEffects":1.5})", {}},
      {"empty output", "", {}},
      {"a list", R"([{"cpuTempC":1}])", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(read_sensors_output(c.output), c.sensors) << c.what;

  EXPECT_EQ(json::to_compact(Sensors{std::numeric_limits<double>::infinity(), std::nullopt, 2u, std::nullopt}),
            R"({"cpuTempC":null,"powerPlan":null,"visualEffects":2,"transparency":null})");
  EXPECT_EQ(json::to_compact(Sensors{45.5, "Balanced", std::nullopt, false}),
            R"({"cpuTempC":45.5,"powerPlan":"Balanced","visualEffects":null,"transparency":false})");
}

TEST(PowerShellReaders, AFailedRunIsAMessageForAdaptersAndEmptyForTheOthers) {
  testing::FakeLauncher launcher;
  launcher.answer("", platform::ChildRun{1, "[]", ""});
  testing::TestPlatform tp(testing::TestPlatform::Parts{.processes = &launcher});
  EXPECT_EQ(read_network_adapters(tp.get()).error(), "PowerShell reported an error");
  EXPECT_EQ(read_sensors(tp.get()), Sensors{});
  EXPECT_TRUE(read_drives(tp.get()).empty());

  testing::TestPlatform ok;
  ok.launcher.answer("Get-NetAdapter", 0, "[]");
  const auto report = read_network_adapters(ok.get());
  ASSERT_TRUE(report);
  EXPECT_EQ(json::to_compact(*report), R"({"adapters":[],"sampledAtMs":1655526400000})");
}

}  // namespace
}  // namespace tt::tools
