#pragma once
// Facts about the PC read through Windows PowerShell: the local disks, the network
// adapters with their traffic counters, and four sensor and setting values. Each is one
// fixed script that prints compact JSON, run hidden; lenient readers turn its output
// into records.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tt/json/record.hpp"
#include "tt/platform/platform.hpp"
#include "tt/result.hpp"

namespace tt::tools {

// The three fixed scripts. Each prints compact JSON; none takes any outside input.
inline constexpr std::string_view kDrivesQuery =
    R"(ConvertTo-Json -Compress -InputObject @(Get-CimInstance Win32_LogicalDisk -Filter 'DriveType=3' | ForEach-Object { [pscustomobject]@{ root = $_.DeviceID; label = $_.VolumeName; totalBytes = [uint64]$_.Size; freeBytes = [uint64]$_.FreeSpace } }))";
inline constexpr std::string_view kAdaptersQuery =
    R"(ConvertTo-Json -Compress -InputObject @(Get-NetAdapter | Where-Object { $_.Status -ne 'Not Present' } | ForEach-Object { $s = Get-NetAdapterStatistics -Name $_.Name -ErrorAction SilentlyContinue; [pscustomobject]@{ name = $_.Name; description = $_.InterfaceDescription; status = [string]$_.Status; linkSpeed = [string]$_.LinkSpeed; mac = [string]$_.MacAddress; receivedBytes = [uint64]$s.ReceivedBytes; sentBytes = [uint64]$s.SentBytes } }))";
inline constexpr std::string_view kSensorsQuery =
    R"($o = [ordered]@{ cpuTempC = $null; powerPlan = $null; visualEffects = $null; transparency = $null })" "\n"
    R"(try { $t = Get-CimInstance -Namespace root/wmi -ClassName MSAcpi_ThermalZoneTemperature -ErrorAction Stop | Select-Object -First 1; if ($t) { $o.cpuTempC = [math]::Round($t.CurrentTemperature / 10 - 273.15, 1) } } catch {})" "\n"
    R"(try { $p = (powercfg /getactivescheme) -join ' '; if ($p -match '\((.+)\)') { $o.powerPlan = $Matches[1] } } catch {})" "\n"
    R"(try { $o.visualEffects = [int](Get-ItemPropertyValue 'HKCU:\Software\Microsoft\Windows\CurrentVersion\Explorer\VisualEffects' -Name VisualFXSetting -ErrorAction Stop) } catch {})" "\n"
    R"(try { $o.transparency = [bool](Get-ItemPropertyValue 'HKCU:\Software\Microsoft\Windows\CurrentVersion\Themes\Personalize' -Name EnableTransparency -ErrorAction Stop) } catch {})" "\n"
    R"([pscustomobject]$o | ConvertTo-Json -Compress)";
// The longest a query may run: a query that hangs (a stuck WMI provider) is ended
// rather than holding its caller for ever.
inline constexpr std::chrono::seconds kPowerShellTimeLimit{60};

inline constexpr std::string_view kPowerShellFailed = "PowerShell reported an error";

struct Drive {
  std::string root;
  std::optional<std::string> label;
  std::uint64_t total_bytes = 0;
  std::uint64_t free_bytes = 0;
  friend bool operator==(const Drive&, const Drive&) = default;
};

struct Adapter {
  std::string name;
  std::string description;
  std::string status;
  std::string link_speed;
  std::string mac;
  std::uint64_t received_bytes = 0;
  std::uint64_t sent_bytes = 0;
  friend bool operator==(const Adapter&, const Adapter&) = default;
};

struct NetworkReport {
  std::vector<Adapter> adapters;
  std::uint64_t sampled_at_ms = 0;  // wall clock when the query finished, ms since 1970
};

struct Sensors {
  std::optional<double> cpu_temp_c;
  std::optional<std::string> power_plan;
  std::optional<std::uint32_t> visual_effects;
  std::optional<bool> transparency;
  friend bool operator==(const Sensors&, const Sensors&) = default;
};

// Runs one script hidden ("-NoLogo -NoProfile -NonInteractive -Command", progress
// output off) with Windows PowerShell below SystemRoot, and gives its standard output
// decoded as UTF-8 and trimmed. Failures: "Couldn't start PowerShell: {}" with the
// system's description, or "PowerShell reported an error" for a non-zero exit code and
// for a script still running after the time limit (which is then ended).
Result<std::string> run_powershell_json(const platform::Platform& p, std::string_view script);

// The lists as PowerShell printed them: an array of records, or one record alone. An
// element that does not read as a record is left out; the rest of the list stays.
std::vector<Drive> read_drive_list(std::string_view output);
std::vector<Adapter> read_adapter_list(std::string_view output);
// All four values null unless the output reads as one Sensors record.
Sensors read_sensors_output(std::string_view output);

// The network adapters; a runner failure is the result.
Result<NetworkReport> read_network_adapters(const platform::Platform& p);
// Never fail: any problem gives an empty list or all values null.
Sensors read_sensors(const platform::Platform& p);
std::vector<Drive> read_drives(const platform::Platform& p);

}  // namespace tt::tools

template <>
struct tt::json::Record<tt::tools::Drive> {
  using T = tt::tools::Drive;
  static constexpr std::string_view name = "Drive";
  static constexpr bool array_form = true;
  static constexpr auto fields = std::make_tuple(required("root", &T::root), optional("label", &T::label),
                                                 required("totalBytes", &T::total_bytes),
                                                 required("freeBytes", &T::free_bytes));
};

template <>
struct tt::json::Record<tt::tools::Adapter> {
  using T = tt::tools::Adapter;
  static constexpr std::string_view name = "Adapter";
  static constexpr bool array_form = true;
  static constexpr auto fields = std::make_tuple(
      required("name", &T::name), required("description", &T::description), required("status", &T::status),
      required("linkSpeed", &T::link_speed), required("mac", &T::mac),
      required("receivedBytes", &T::received_bytes), required("sentBytes", &T::sent_bytes));
};

template <>
struct tt::json::Record<tt::tools::NetworkReport> {
  using T = tt::tools::NetworkReport;
  static constexpr std::string_view name = "NetworkReport";
  static constexpr auto fields =
      std::make_tuple(required("adapters", &T::adapters), required("sampledAtMs", &T::sampled_at_ms));
};

template <>
struct tt::json::Record<tt::tools::Sensors> {
  using T = tt::tools::Sensors;
  static constexpr std::string_view name = "Sensors";
  static constexpr bool array_form = true;
  static constexpr std::size_t min_array_length = 0;
  static constexpr auto fields =
      std::make_tuple(optional("cpuTempC", &T::cpu_temp_c), optional("powerPlan", &T::power_plan),
                      optional("visualEffects", &T::visual_effects), optional("transparency", &T::transparency));
};
