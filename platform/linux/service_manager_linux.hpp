#pragma once
// The stand-in for the Windows service manager's command-line program. Linux has no
// Windows services, so "sc.exe" in the stand-in's system folder is simulated over the
// stand-in's services: one file per installed service in the services folder, named
// after the service and holding its state ("RUNNING", "STOPPED", "START_PENDING",
// "STOP_PENDING"; anything else reads as STOPPED). "sc.exe query <service>" answers as
// sc.exe does: the service's status block with exit code 0, or exit code 1060 with its
// "[SC] ... FAILED 1060" text when the service is not installed. Other uses of sc.exe
// are refused as sc.exe refuses what it cannot read (exit code 1639).
//
// A real program put in the system folder under that name runs instead, so tests can
// stand their own sc.exe there. Every other program runs through the real launcher.

#include <filesystem>

#include "tt/platform/processes.hpp"

namespace tt::platform::linux_backend {

class StandInServiceLauncher final : public ProcessLauncher {
 public:
  StandInServiceLauncher(ProcessLauncher& real, std::filesystem::path system_dir, std::filesystem::path services_dir)
      : real_(real), system_dir_(std::move(system_dir)), services_dir_(std::move(services_dir)) {}

  SysResult<ChildRun> run_hidden(const std::string& program, std::span<const std::string> args,
                                 std::span<const EnvVar> extra_env) override;
  SysResult<ChildRun> run_hidden_bounded(const std::string& program, std::span<const std::string> args,
                                         std::chrono::milliseconds limit) override;

  // What "sc.exe" answers for these arguments.
  ChildRun sc(std::span<const std::string> args) const;

 private:
  bool is_simulated_sc(const std::string& program) const;

  ProcessLauncher& real_;
  std::filesystem::path system_dir_;
  std::filesystem::path services_dir_;
};

}  // namespace tt::platform::linux_backend
