// The relay configuration's checks: each field's rules, and the order of the messages.

#include <gtest/gtest.h>

#include "tt/platform/platform.hpp"
#include "tt/tunnel/relay_config.hpp"

namespace tt::tunnel {
namespace {

constexpr std::string_view kKey = "hSDwCYkwp1R0i33ctD73Wg2/Og0mOBr066SpjqqbTmo=";

TunnelConfig valid_config() {
  return {"10.7.0.2/32", std::string(kKey), "203.0.113.7", 51820, {"198.51.100.0/24", "10.0.0.0/8"}};
}

class RelayConfig : public ::testing::Test {
 protected:
  std::optional<std::string_view> fault(const TunnelConfig& config) {
    return first_fault(native->platform().crypto, config);
  }
  std::unique_ptr<platform::NativePlatform> native = platform::make_native_platform();
};

TEST(Cidr, AddressesAndPrefixesAsTheRelayMayWriteThem) {
  struct Case {
    std::string_view text;
    bool as_route, as_host;
  };
  const Case cases[] = {
      {"10.7.0.2/32", true, true},
      {"10.7.0.2/+32", true, true},
      {"10.7.0.2/032", true, true},
      {"10.7.0.2/00032", true, true},
      {"255.255.255.255/32", true, true},
      {"10.7.0.2/24", true, false},
      {"0.0.0.0/0", true, false},  // well formed; the route check refuses it
      {"10.7.0.2", false, false},
      {"10.7.0.02/32", false, false},
      {"010.7.0.2/32", false, false},
      {"10.7.0.2/32a", false, false},
      {"10.7.0.2/33", false, false},
      {"10.7.0.2/256", false, false},
      {"10.7.0.2/", false, false},
      {"10.7.0.2/+", false, false},
      {"10.7.0.2/-", false, false},
      {"10.7.0.2/-32", false, false},
      {"10.7.0.2/++32", false, false},
      {"10.7.0.2/ 32", false, false},
      {"10.7.0.2/32/32", false, false},
      {"256.7.0.2/32", false, false},
      {"10.7.0/32", false, false},
      {"10.7.0.2.1/32", false, false},
      {"10..0.2/32", false, false},
      {".10.7.0.2/32", false, false},
      {" 10.7.0.2/32", false, false},
      {"10.7.0.2 /32", false, false},
      {"1000.7.0.2/32", false, false},
      {"/32", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_valid_cidr(c.text, false), c.as_route) << c.text;
    EXPECT_EQ(is_valid_cidr(c.text, true), c.as_host) << c.text;
  }
}

TEST(Routes, NoRouteMaySendAllTrafficHoweverItsZeroPrefixIsWritten) {
  struct Case {
    std::vector<std::string> routes;
    bool ok;
  };
  const Case cases[] = {
      {{"10.0.0.0/8"}, true},
      {{"10.0.0.0/8", "1.2.3.4/32", "198.51.100.0/+24"}, true},
      {{}, true},  // the count is checked apart
      {{"0.0.0.0/0"}, false},
      {{"10.0.0.0/8", "1.2.3.4/0"}, false},
      {{"0.0.0.0/00"}, false},
      {{"1.2.3.4/+0"}, false},
      {{"128.0.0.0/000"}, false},
      {{"10.0.0.0/33"}, false},
      {{"10.0.0.0/8", "bad"}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(allowed_ips_ok(c.routes), c.ok) << (c.routes.empty() ? "(none)" : c.routes.back());
  }
}

TEST_F(RelayConfig, EachFieldIsCheckedWithItsOwnMessage) {
  struct Case {
    std::string what;
    std::function<void(TunnelConfig&)> change;
    std::optional<std::string_view> message;
  };
  const auto routes = [](std::size_t n) { return std::vector<std::string>(n, "198.51.100.0/24"); };
  const Case cases[] = {
      {"valid", [](TunnelConfig&) {}, std::nullopt},
      // The relay key.
      {"key of 43 characters", [](TunnelConfig& c) { c.server_public_key.pop_back(); }, kInvalidKey},
      {"key of 44 characters for 31 bytes",
       [](TunnelConfig& c) { c.server_public_key = "hSDwCYkwp1R0i33ctD73Wg2/Og0mOBr066SpjqqbTg=="; }, kInvalidKey},
      {"key of 44 characters for 33 bytes",
       [](TunnelConfig& c) { c.server_public_key = "hSDwCYkwp1R0i33ctD73Wg2/Og0mOBr066SpjqqbTmoA"; }, kInvalidKey},
      {"key with stray bits", [](TunnelConfig& c) { c.server_public_key[42] = 'p'; },
       kInvalidKey},
      {"key in the URL alphabet", [](TunnelConfig& c) { c.server_public_key[23] = '_'; }, kInvalidKey},
      {"key with a blank", [](TunnelConfig& c) { c.server_public_key[10] = ' '; }, kInvalidKey},
      {"key with a line break", [](TunnelConfig& c) { c.server_public_key = std::string(kKey).substr(0, 43) + "\n"; },
       kInvalidKey},
      {"empty key", [](TunnelConfig& c) { c.server_public_key.clear(); }, kInvalidKey},
      // The tunnel address.
      {"address /+32", [](TunnelConfig& c) { c.address = "10.7.0.2/+32"; }, std::nullopt},
      {"address /032", [](TunnelConfig& c) { c.address = "10.7.0.2/032"; }, std::nullopt},
      {"address /24", [](TunnelConfig& c) { c.address = "10.7.0.2/24"; }, kInvalidAddress},
      {"address without prefix", [](TunnelConfig& c) { c.address = "10.7.0.2"; }, kInvalidAddress},
      {"address with a leading zero", [](TunnelConfig& c) { c.address = "10.7.0.02/32"; }, kInvalidAddress},
      {"address with a letter", [](TunnelConfig& c) { c.address = "10.7.0.2/32a"; }, kInvalidAddress},
      {"address with a line", [](TunnelConfig& c) { c.address = "10.7.0.2/32\nPostUp = x"; }, kInvalidAddress},
      // The relay's own address.
      {"endpoint 192.168.1.10", [](TunnelConfig& c) { c.endpoint_ip = "192.168.1.10"; }, kInvalidEndpoint},
      {"endpoint 10.0.0.1", [](TunnelConfig& c) { c.endpoint_ip = "10.0.0.1"; }, kInvalidEndpoint},
      {"endpoint 127.0.0.1", [](TunnelConfig& c) { c.endpoint_ip = "127.0.0.1"; }, kInvalidEndpoint},
      {"endpoint 127.255.255.254", [](TunnelConfig& c) { c.endpoint_ip = "127.255.255.254"; }, kInvalidEndpoint},
      {"endpoint 172.16.0.1", [](TunnelConfig& c) { c.endpoint_ip = "172.16.0.1"; }, kInvalidEndpoint},
      {"endpoint 172.31.255.255", [](TunnelConfig& c) { c.endpoint_ip = "172.31.255.255"; }, kInvalidEndpoint},
      {"endpoint 0.0.0.0", [](TunnelConfig& c) { c.endpoint_ip = "0.0.0.0"; }, kInvalidEndpoint},
      {"endpoint with a prefix", [](TunnelConfig& c) { c.endpoint_ip = "203.0.113.7/32"; }, kInvalidEndpoint},
      {"endpoint with a leading zero", [](TunnelConfig& c) { c.endpoint_ip = "203.0.113.07"; }, kInvalidEndpoint},
      {"endpoint name", [](TunnelConfig& c) { c.endpoint_ip = "relay.example"; }, kInvalidEndpoint},
      {"endpoint 172.15.255.255", [](TunnelConfig& c) { c.endpoint_ip = "172.15.255.255"; }, std::nullopt},
      {"endpoint 172.32.0.1", [](TunnelConfig& c) { c.endpoint_ip = "172.32.0.1"; }, std::nullopt},
      {"endpoint 169.254.1.1", [](TunnelConfig& c) { c.endpoint_ip = "169.254.1.1"; }, std::nullopt},
      {"endpoint 100.64.0.1", [](TunnelConfig& c) { c.endpoint_ip = "100.64.0.1"; }, std::nullopt},
      {"endpoint 224.0.0.1", [](TunnelConfig& c) { c.endpoint_ip = "224.0.0.1"; }, std::nullopt},
      {"endpoint 255.255.255.255", [](TunnelConfig& c) { c.endpoint_ip = "255.255.255.255"; }, std::nullopt},
      {"port 0", [](TunnelConfig& c) { c.endpoint_port = 0; }, kInvalidEndpoint},
      {"port 65535", [](TunnelConfig& c) { c.endpoint_port = 65535; }, std::nullopt},
      // The routes.
      {"512 routes", [&](TunnelConfig& c) { c.allowed_ips = routes(512); }, std::nullopt},
      {"513 routes", [&](TunnelConfig& c) { c.allowed_ips = routes(513); }, kNoRoutes},
      {"no route", [](TunnelConfig& c) { c.allowed_ips.clear(); }, kNoRoutes},
      {"catch-all route", [](TunnelConfig& c) { c.allowed_ips.push_back("0.0.0.0/0"); }, kInvalidRoute},
      {"catch-all route /00", [](TunnelConfig& c) { c.allowed_ips.push_back("0.0.0.0/00"); }, kInvalidRoute},
      {"catch-all route /+0", [](TunnelConfig& c) { c.allowed_ips.push_back("1.2.3.4/+0"); }, kInvalidRoute},
      {"route /33", [](TunnelConfig& c) { c.allowed_ips.push_back("10.0.0.0/33"); }, kInvalidRoute},
      {"route with a line", [](TunnelConfig& c) { c.allowed_ips.push_back("10.0.0.0/8\n[Peer]"); }, kInvalidRoute},
  };
  for (const Case& c : cases) {
    TunnelConfig config = valid_config();
    c.change(config);
    EXPECT_EQ(fault(config), c.message) << c.what;
  }
}

TEST_F(RelayConfig, TheFirstFailingCheckInOrderIsReported) {
  TunnelConfig config = valid_config();
  config.allowed_ips = {"0.0.0.0/0"};
  EXPECT_EQ(fault(config), kInvalidRoute);
  config.allowed_ips.clear();
  EXPECT_EQ(fault(config), kNoRoutes);
  config.endpoint_port = 0;
  EXPECT_EQ(fault(config), kInvalidEndpoint);
  config.address = "10.7.0.2/24";
  EXPECT_EQ(fault(config), kInvalidAddress);
  config.server_public_key = "short=";
  EXPECT_EQ(fault(config), kInvalidKey);
}

}  // namespace
}  // namespace tt::tunnel
