// The four tunnel commands as the dispatcher runs them once a call reaches it (the
// window's permission list lets none through from a page).

#include <gtest/gtest.h>

#include "shell/shell_support.hpp"
#include "support/fixed_machine_facts.hpp"
#include "support/test_platform.hpp"
#include "tt/tweaks/data_folder.hpp"

namespace tt::shell {
namespace {

constexpr std::string_view kConfig =
    R"({"address":"10.7.0.2/32","serverPublicKey":"hSDwCYkwp1R0i33ctD73Wg2/Og0mOBr066SpjqqbTmo=",)"
    R"("endpointIp":"203.0.113.7","endpointPort":51820,"allowedIps":["198.51.100.0/24"]})";

class TunnelCommands : public ::testing::Test {
 protected:
  // Straight to the dispatcher, past the permission check.
  std::string dispatch(std::string_view command, std::string_view args = "{}") {
    auto reply = std::make_shared<testing::RecordingReply>();
    EXPECT_TRUE(dispatcher.dispatch({{"main", std::string(testing::kBootPage)}, std::string(command),
                                     std::string(args), reply}));
    return reply->get();
  }
  bool has_curve25519() {
    const auto probe = tp.platform.crypto.x25519_public_key({});
    return probe || probe.error() != platform::err::not_supported;
  }

  testing::TestPlatform tp;
  std::shared_ptr<tweaks::BackupStore> store =
      std::make_shared<tweaks::BackupStore>(tweaks::data_dir(tp.platform) / "backup.json");
  std::shared_ptr<CommandContext> context = std::make_shared<CommandContext>(
      CommandContext{tp.platform, AppState{store}, seeded_machine_facts(), EngineOps{}, {}});
  Dispatcher dispatcher{context, std::make_shared<BlockingPool>()};
};

TEST_F(TunnelCommands, TheConfigurationIsReadStrictlyAsAnObjectOrAnArrayOfItsFiveValues) {
  const std::string prefix = "err invalid args `config` for command `route_tunnel_connect`: ";
  struct Case {
    std::string args;
    std::string outcome;
  };
  const Case cases[] = {
      {"{}", prefix + "command route_tunnel_connect missing required key config"},
      {R"({"config":null})", prefix + "invalid type: null, expected struct TunnelConfig"},
      {R"({"config":{"address":"10.7.0.2/32"}})", prefix + "missing field `serverPublicKey`..."},
      {std::string(R"({"config":)") + std::string(kConfig).replace(kConfig.find("51820"), 5, "65536") + "}",
       prefix + "invalid value: integer `65536`, expected u16..."},
      {std::string(R"({"config":)") + std::string(kConfig).replace(kConfig.find("51820"), 5, "-1") + "}",
       prefix + "invalid value: integer `-1`, expected u16..."},
      {std::string(R"({"config":)") + std::string(kConfig).replace(1, 0, R"("address":"1.2.3.4/32",)") + "}",
       prefix + "duplicate field `address`..."},
      {R"({"config":["10.7.0.2/32","hSDwCYkwp1R0i33ctD73Wg2/Og0mOBr066SpjqqbTmo=","203.0.113.7",51820]})",
       prefix + "invalid length 4, expected struct TunnelConfig with 5 elements..."},
      // Read, checked, and then there is no key pair to connect with.
      {R"({"config":["10.7.0.2/32","hSDwCYkwp1R0i33ctD73Wg2/Og0mOBr066SpjqqbTmo=","203.0.113.7",51820,)"
       R"(["198.51.100.0/24"]]})",
       "err Start the connection again."},
      {std::string(R"({"config":)") + std::string(kConfig).replace(1, 0, R"("extra":[1],)") + "}",
       "err Start the connection again."},
      {std::string(R"({"config":)") + std::string(kConfig).replace(kConfig.find("10.7"), 4, "10.8") + "}",
       "err Start the connection again."},
      // The checks come first.
      {std::string(R"({"config":)") + std::string(kConfig).replace(kConfig.find("/32"), 3, "/24") + "}",
       "err The relay sent an invalid tunnel address."},
  };
  for (const Case& c : cases) {
    const std::string got = dispatch("route_tunnel_connect", c.args);
    if (c.outcome.ends_with("...")) {
      EXPECT_TRUE(got.starts_with(c.outcome.substr(0, c.outcome.size() - 3))) << c.args << "\n" << got;
    } else {
      EXPECT_EQ(got, c.outcome) << c.args;
    }
  }
  EXPECT_TRUE(tp.launcher.calls().empty());
}

TEST_F(TunnelCommands, AKeyPairLastsUntilDisconnectAndAFailedConnectKeepsIt) {
  if (!has_curve25519()) GTEST_SKIP() << "this system's cryptography has no curve25519 (Wine's bcrypt has no ECDH on it)";
  const std::string config = std::string(R"({"config":)") + std::string(kConfig) + "}";
  const std::string key = dispatch("route_tunnel_keygen");
  ASSERT_TRUE(key.starts_with("ok \"") && key.size() == 3 + 46) << key;

  // WireGuard is not installed here, so the job stops at once; the key stays.
  const std::string missing =
      "err WireGuard for Windows is not installed. Install it from its official web site, then press Connect again.";
  EXPECT_EQ(dispatch("route_tunnel_connect", config), missing);
  EXPECT_EQ(dispatch("route_tunnel_connect", config), missing);
  EXPECT_EQ(dispatch("route_tunnel_status"), R"(ok {"wireguardInstalled":false,"connected":false})");

  EXPECT_EQ(dispatch("route_tunnel_disconnect"), R"(ok {"wireguardInstalled":false,"connected":false})");
  EXPECT_EQ(dispatch("route_tunnel_connect", config), "err Start the connection again.");
  EXPECT_NE(dispatch("route_tunnel_keygen"), key);
  EXPECT_EQ(dispatch("route_tunnel_connect", config), missing);
}

TEST_F(TunnelCommands, AStatusThatCannotBeReadRejectsStatusAndDisconnect) {
  tp.launcher.answer("WireGuardTunnel$NolvoRoute", platform::sys_fail(platform::err::timeout));
  const std::string unread =
      "err Couldn't read the tunnel's status: This operation returned because the timeout period expired. (os error "
      "1460)";
  EXPECT_EQ(dispatch("route_tunnel_status"), unread);
  EXPECT_EQ(dispatch("route_tunnel_disconnect"), unread);
}

TEST_F(TunnelCommands, KeyGenerationAnswersBeforeTheDispatchReturns) {
  auto reply = std::make_shared<testing::RecordingReply>();
  ASSERT_TRUE(dispatcher.dispatch({{"main", std::string(testing::kBootPage)}, "route_tunnel_keygen", "{}", reply}));
  EXPECT_TRUE(reply->answered());
}

}  // namespace
}  // namespace tt::shell
