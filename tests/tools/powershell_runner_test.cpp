#include <gtest/gtest.h>

#include <cstdlib>

#include "processes_linux.hpp"
#include "support/test_helper_path.hpp"
#include "support/test_platform.hpp"
#include "support/tree_files.hpp"
#include "tt/tools/powershell_queries.hpp"

namespace tt::tools {
namespace {

namespace fs = std::filesystem;

// The real runner, with the Windows PowerShell path standing for our recorded
// stand-in beside the test program.
class StandInPowerShell final : public platform::ProcessLauncher {
 public:
  platform::SysResult<platform::ChildRun> run_hidden(const std::string& program, std::span<const std::string> args,
                                                     std::span<const platform::EnvVar> env) override {
    return real_.run_hidden(map(program), args, env);
  }
  platform::SysResult<platform::ChildRun> run_hidden_bounded(const std::string& program,
                                                             std::span<const std::string> args,
                                                             std::chrono::milliseconds limit) override {
    last_limit = limit;
    return real_.run_hidden_bounded(map(program), args, limit);
  }
  std::chrono::milliseconds last_limit{0};

 private:
  static std::string map(const std::string& program) {
    if (program != "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe") return program;
    return (fs::path(testing::test_helper_path()).parent_path() / "tt_fake_powershell").string();
  }
  platform::linux_backend::PosixLauncher real_;
};

class PowerShellStandInTest : public ::testing::Test {
 protected:
  PowerShellStandInTest() : tp(testing::TestPlatform::Parts{.processes = &launcher}) {
    ::setenv("TT_FAKE_POWERSHELL_DIR", recorded.path().c_str(), 1);
  }
  ~PowerShellStandInTest() override { ::unsetenv("TT_FAKE_POWERSHELL_DIR"); }
  void record(const std::string& name, std::string_view bytes) { testing::write_bytes(recorded.path() / name, bytes); }

  testing::TempDir recorded;
  StandInPowerShell launcher;
  testing::TestPlatform tp;
};

TEST_F(PowerShellStandInTest, RecordedOutputTravelsThroughTheRealRunnerToTheRecords) {
  record("adapters.out",
         "\r\n[{\"name\":\"Ethernet\",\"description\":\"Intel(R) Ethernet\",\"status\":\"Up\",\"linkSpeed\":\"1 Gbps\","
         "\"mac\":\"00-15-5D-01-02-03\",\"receivedBytes\":123456789,\"sentBytes\":98765},"
         "{\"name\":\"Bluetooth\",\"description\":null,\"status\":\"Disconnected\",\"linkSpeed\":\"3 Mbps\","
         "\"mac\":\"\",\"receivedBytes\":0,\"sentBytes\":0}]\r\n");
  record("sensors.out", "{\"cpuTempC\":null,\"powerPlan\":\"Balanced\",\"visualEffects\":3,\"transparency\":true}\r\n");
  record("drives.out", "{\"root\":\"C:\",\"label\":\"Windows\",\"totalBytes\":511101431808,\"freeBytes\":1024}");

  const auto network = read_network_adapters(tp.get());
  ASSERT_TRUE(network) << network.error();
  ASSERT_EQ(network->adapters.size(), 1u) << "the adapter without a description is left out alone";
  EXPECT_EQ(network->adapters[0].received_bytes, 123456789u);
  EXPECT_EQ(launcher.last_limit, std::chrono::milliseconds(60'000));
  EXPECT_EQ(read_sensors(tp.get()), (Sensors{std::nullopt, "Balanced", 3u, true}));
  EXPECT_EQ(read_drives(tp.get()), (std::vector<Drive>{{"C:", "Windows", 511101431808, 1024}}));
}

TEST_F(PowerShellStandInTest, AFailingOrMissingPowerShellIsReportedAsItsOwnMessage) {
  record("adapters.out", "[]");
  record("adapters.exit", "1");
  EXPECT_EQ(read_network_adapters(tp.get()).error(), "PowerShell reported an error");
  tp.env.set("SystemRoot", "D:\\NoWindows");
  EXPECT_EQ(read_network_adapters(tp.get()).error(),
            "Couldn't start PowerShell: The system cannot find the file specified. (os error 2)");
}

TEST_F(PowerShellStandInTest, AHangingQueryIsEndedAtItsTimeLimit) {
  record("sensors.hang", "");
  platform::linux_backend::PosixLauncher real;
  const std::vector<std::string> args{"-NoLogo", "-NoProfile", "-NonInteractive", "-Command",
                                      "$ProgressPreference='SilentlyContinue';" + std::string(kSensorsQuery)};
  const auto fake = (fs::path(testing::test_helper_path()).parent_path() / "tt_fake_powershell").string();
  EXPECT_EQ(real.run_hidden_bounded(fake, args, std::chrono::milliseconds(300)).error(), platform::err::timeout);
}

}  // namespace
}  // namespace tt::tools
