// The IPC bridge's decisions, without a web view: which messages become calls, and that
// every call is answered exactly once with the right text.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tt/webview/bridge.hpp"

namespace tt::webview {
namespace {

const std::string kKey(64, 'a');

std::string message(std::string_view key, std::string_view args = R"({\"ids\":[\"a\"]})",
                    std::string_view extra = "") {
  return fmt::format(R"({{"key":"{}","id":7,"command":"tweak_status","args":"{}","url":"tt://pages.invalid/index.html"{}}})",
                     key, args, extra);
}

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(BridgeMessage, CallWithTheKeyIsReadAsSent) {
  auto call = read_call(message(kKey), kKey);
  ASSERT_TRUE(call) << call.error();
  EXPECT_EQ(call->id, 7u);
  EXPECT_EQ(call->command, "tweak_status");
  EXPECT_EQ(call->args_json, R"({"ids":["a"]})");
  EXPECT_EQ(call->page_url, "tt://pages.invalid/index.html");
}

TEST(BridgeMessage, MessagesThatAreNotCallsWithTheKeyAreDropped) {
  struct Case {
    const char* what;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"wrong key", message(std::string(64, 'b'))},
      {"key one character short", message(kKey.substr(1))},
      {"empty key", message("")},
      {"no key", R"({"id":1,"command":"x","args":"{}","url":"tt://pages.invalid/"})"},
      {"key given twice", message(kKey, "{}", fmt::format(R"(,"key":"{}")", kKey))},
      {"negative id", fmt::format(R"({{"key":"{}","id":-1,"command":"x","args":"{{}}","url":""}})", kKey)},
      {"id as text", fmt::format(R"({{"key":"{}","id":"1","command":"x","args":"{{}}","url":""}})", kKey)},
      {"message nested too deep", message(kKey, "{}", fmt::format(R"(,"pad":{})", nested(kBridgeMaxDepth + 1)))},
      {"not JSON", "invoke native_info"},
      {"a bare text", R"("native_info")"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(read_call(c.text, kKey)) << c.what;
  }
}

TEST(BridgeMessage, ACallWithTheKeyIsTakenWhateverItsArgumentsHold) {
  // The command answers what it cannot read ("invalid args ..."), so the page's promise
  // is settled; dropping the call would leave it waiting for ever.
  const std::vector<std::string> args = {"{}", "[]", "1", "null", "{",
                                         fmt::format(R"({{\"a\":{}}})", nested(kBridgeMaxDepth - 2)),
                                         fmt::format(R"({{\"a\":{}}})", nested(kBridgeMaxDepth + 1))};
  for (const auto& a : args) {
    auto call = read_call(message(kKey, a), kKey);
    ASSERT_TRUE(call) << a << ": " << call.error();
    EXPECT_EQ(call->command, "tweak_status") << a;
  }
}

TEST(BridgeMessage, TheCallOfAMessageThatCannotBeReadIsRecoveredOnlyWithThePageKey) {
  // A lone surrogate in the command name: the reader refuses the whole message.
  const std::string unreadable =
      fmt::format(R"({{"key":"{}","id":42,"command":"\ud800","args":"{{}}","url":"tt://pages.invalid/"}})", kKey);
  ASSERT_FALSE(read_call(unreadable, kKey));
  EXPECT_EQ(recover_call_id(unreadable, kKey), 42u);
  EXPECT_EQ(recover_call_id(message(kKey), kKey), 7u);

  struct Case {
    const char* what;
    std::string text;
    std::string key = kKey;
  };
  const std::vector<Case> unrecoverable = {
      {"another page's key", unreadable, std::string(64, 'b')},
      {"key one character short", fmt::format(R"({{"key":"{}","id":42,)", kKey.substr(1))},
      {"id before key", fmt::format(R"({{"id":42,"key":"{}",)", kKey)},
      {"id not a number", fmt::format(R"({{"key":"{}","id":"42",)", kKey)},
      {"id cut off", fmt::format(R"({{"key":"{}","id":42)", kKey)},
      {"id too long to be exact", fmt::format(R"({{"key":"{}","id":1234567890123456,)", kKey)},
      {"empty", ""},
      {"a page without a key", R"({"key":"","id":1,)", ""},
  };
  for (const auto& c : unrecoverable) {
    EXPECT_EQ(recover_call_id(c.text, c.key), std::nullopt) << c.what;
  }
}

TEST(BridgeScripts, TheKeyGoesOnlyToTheBridgesOwnWorldAndThePageApiNeverSeesTheChannel) {
  const std::string api = page_api_script();
  const std::string bridge = bridge_script();
  const std::string key_script = page_key_script(kKey);
  EXPECT_EQ(api.find(kBridgeChannel), std::string::npos);
  EXPECT_EQ(api.find("messageHandlers"), std::string::npos);
  EXPECT_NE(bridge.find(fmt::format("\"{}\"", kBridgeChannel)), std::string::npos);
  EXPECT_NE(key_script.find(fmt::format("\"{}\"", kKey)), std::string::npos);
  for (const auto& script : {api, bridge, key_script}) {
    EXPECT_EQ(script.find('@'), std::string::npos) << "a placeholder was left in";
  }
}

TEST(SettleScript, PayloadIsOneScriptTextWhateverItHolds) {
  // Quotes, a line break, a closing script tag and bytes that are not UTF-8.
  const std::string script = settle_script(3, false, "a \"b\"\n</script>\xff");
  EXPECT_EQ(script,
            "globalThis.__ttBridge&&globalThis.__ttBridge.settle(3,false,"
            "\"a \\\"b\\\"\\n</script>\xef\xbf\xbd\");");
}

// Collects what a call delivers.
struct Delivered {
  std::vector<std::pair<bool, std::string>> replies;
  Deliver deliver() {
    return [this](bool ok, std::string payload) { replies.emplace_back(ok, std::move(payload)); };
  }
};

struct DispatchFixture : ::testing::Test {
  AppConfig config;
  std::vector<Invocation> seen;
  std::optional<std::string> refusal;
  Delivered delivered;

  void SetUp() override {
    config.check_access = [this](const Caller&, std::string_view) { return refusal; };
    config.invoke = [this](Invocation call) {
      if (call.command == "missing") return false;
      seen.push_back(std::move(call));
      return true;
    };
  }
  void call(std::string command) {
    dispatch(config, Caller{"main", "tt://pages.invalid/index.html"},
             IncomingCall{.id = 1, .command = std::move(command), .args_json = "{}", .page_url = ""},
             delivered.deliver());
  }
};

TEST_F(DispatchFixture, RefusedCallNeverReachesTheCommandAndIsRejectedWithTheRefusal) {
  refusal = "Command native_info not allowed by ACL";
  call("native_info");
  EXPECT_TRUE(seen.empty());
  ASSERT_EQ(delivered.replies.size(), 1u);
  EXPECT_EQ(delivered.replies[0], std::make_pair(false, std::string("Command native_info not allowed by ACL")));
}

TEST_F(DispatchFixture, WithoutAPermissionListEveryCallIsRefused) {
  config.check_access = nullptr;
  call("native_info");
  EXPECT_TRUE(seen.empty());
  ASSERT_EQ(delivered.replies.size(), 1u);
  EXPECT_EQ(delivered.replies[0].second, "Command native_info not allowed by ACL");
}

TEST_F(DispatchFixture, UnknownCommandIsRejectedOnceWithNotFound) {
  call("missing");
  ASSERT_EQ(delivered.replies.size(), 1u);
  EXPECT_EQ(delivered.replies[0], std::make_pair(false, std::string("Command missing not found")));
}

TEST_F(DispatchFixture, PermittedCallReachesTheCommandWithItsCallerAndIsAnsweredOnce) {
  call("native_info");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].caller.window_label, "main");
  EXPECT_EQ(seen[0].caller.page_url, "tt://pages.invalid/index.html");
  EXPECT_EQ(seen[0].args_json, "{}");
  EXPECT_TRUE(delivered.replies.empty()) << "answered before the command replied";

  std::thread([reply = seen[0].reply] {
    reply->resolve(R"({"v":1})");
    reply->reject("late");
  }).join();
  ASSERT_EQ(delivered.replies.size(), 1u);
  EXPECT_EQ(delivered.replies[0], std::make_pair(true, std::string(R"({"v":1})")));
  seen.clear();  // dropping the used reply adds nothing
  EXPECT_EQ(delivered.replies.size(), 1u);
}

TEST_F(DispatchFixture, CommandThatDropsItsReplyUnusedStillAnswersTheCall) {
  call("native_info");
  seen.clear();
  ASSERT_EQ(delivered.replies.size(), 1u);
  EXPECT_EQ(delivered.replies[0], std::make_pair(false, std::string("Command native_info ended without a reply")));
}

}  // namespace
}  // namespace tt::webview
