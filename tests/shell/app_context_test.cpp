#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>

#include "tt/platform/platform.hpp"
#include "tt/shell/app_context.hpp"

namespace tt::shell {
namespace {

// A script hash as a browser computes it, with this platform's SHA-256 and base64.
std::string csp_hash(std::string_view script) {
  const auto native = platform::make_native_platform();
  const auto digest = native->platform().crypto.sha256(script);
  return "'sha256-" + native->platform().crypto.base64(digest) + "'";
}

// The text between the opening and the closing tag of the page's one script element.
std::string inline_script(std::string_view html) {
  const auto open = html.find("<script");
  const auto body = html.find('>', open) + 1;
  const auto close = html.find("</script>", body);
  EXPECT_EQ(html.find("<script", close), std::string_view::npos) << "more than one script element";
  return std::string(html.substr(body, close - body));
}

TEST(AppContext, PolicyIsExactAndHashesMatchTheEmbeddedScripts) {
  EXPECT_EQ(kContentSecurityPolicy,
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: "
            "https:; connect-src 'self' ipc: http://ipc.localhost https: http://localhost:3000; object-src "
            "'none'; base-uri 'none'");
  EXPECT_EQ(pages::kScriptHashes.crosshair_js, csp_hash(tt_page_crosshair_js));
  EXPECT_EQ(pages::kScriptHashes.index_inline, csp_hash(inline_script(tt_page_index_html)));

  const AppContext ctx = app_context(parse_site_url("https://rereva.example").value());
  const auto index = ctx.asset("/index.html");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->mime_type, "text/html");
  EXPECT_EQ(index->body, tt_page_index_html);
  EXPECT_EQ(index->content_security_policy,
            fmt::format("default-src 'self'; script-src 'self' {} {}; style-src 'self' 'unsafe-inline'; img-src "
                        "'self' data: https:; connect-src 'self' ipc: http://ipc.localhost https: "
                        "http://localhost:3000; object-src 'none'; base-uri 'none'",
                        csp_hash(tt_page_crosshair_js), csp_hash(inline_script(tt_page_index_html))));
  const auto overlay = ctx.asset("/crosshair.html");
  ASSERT_TRUE(overlay);
  EXPECT_EQ(overlay->content_security_policy,
            fmt::format("default-src 'self'; script-src 'self' {}; style-src 'self' 'unsafe-inline'; img-src "
                        "'self' data: https:; connect-src 'self' ipc: http://ipc.localhost https: "
                        "http://localhost:3000; object-src 'none'; base-uri 'none'",
                        csp_hash(tt_page_crosshair_js)));
  const auto script = ctx.asset("/crosshair.js");
  ASSERT_TRUE(script);
  EXPECT_EQ(script->body, tt_page_crosshair_js);
  EXPECT_EQ(script->content_security_policy, std::nullopt);
  EXPECT_EQ(ctx.asset("/backup.json"), std::nullopt);
  EXPECT_EQ(ctx.asset("index.html"), std::nullopt);
}

TEST(AppContext, IdentityManifestAndTheOneCapability) {
  const AppContext ctx = app_context(parse_site_url("https://rereva.example").value());
  EXPECT_EQ(ctx.product_name, "Tarnvik Rereva Free");
  EXPECT_EQ(ctx.version, "1.4.0");
  EXPECT_EQ(ctx.package_name, "nolvo-tweaks");
  std::vector<std::string> manifest;
  for (const auto& p : ctx.manifest) manifest.push_back(p.command + " " + p.allow + " " + p.deny);
  EXPECT_EQ(manifest, (std::vector<std::string>{
                          "app_identity allow-app-identity deny-app-identity",
                          "apply_tweaks allow-apply-tweaks deny-apply-tweaks",
                          "hide_crosshair allow-hide-crosshair deny-hide-crosshair",
                          "kill_processes allow-kill-processes deny-kill-processes",
                          "native_info allow-native-info deny-native-info",
                          "open_system_restore allow-open-system-restore deny-open-system-restore",
                          "ping_targets allow-ping-targets deny-ping-targets",
                          "restore_tweaks allow-restore-tweaks deny-restore-tweaks",
                          "show_crosshair allow-show-crosshair deny-show-crosshair",
                          "tweak_status allow-tweak-status deny-tweak-status",
                      }));
  EXPECT_EQ(ctx.capability.windows, std::vector<std::string>{"main"});
  EXPECT_EQ(ctx.capability.remote_patterns,
            (std::vector<std::string>{"https://rereva.example/*", "https://www.rereva.example/*"}));
  EXPECT_EQ(ctx.capability.granted.size(), 10u);
  EXPECT_TRUE(std::none_of(ctx.capability.granted.begin(), ctx.capability.granted.end(),
                           [](const std::string& p) { return p.find("tunnel") != std::string::npos; }));
}

TEST(AppContext, AnHttpSiteStillGrantsOnlyItsHttpsPages) {
  const AppContext ctx = app_context(parse_site_url("http://rereva.example:8080").value());
  EXPECT_EQ(ctx.capability.remote_patterns,
            (std::vector<std::string>{"https://rereva.example/*", "https://www.rereva.example/*"}));
  EXPECT_EQ(ctx.check_access({"main", "http://rereva.example:8080/apps"}, "native_info"),
            "Command native_info not allowed by ACL");
  EXPECT_EQ(ctx.check_access({"main", "https://rereva.example/apps"}, "native_info"), std::nullopt);
}

}  // namespace
}  // namespace tt::shell
