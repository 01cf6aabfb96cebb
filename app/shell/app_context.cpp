#include "tt/shell/app_context.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tt::shell {
namespace {

// The ten commands page script may call; the tunnel commands are not among them.
constexpr std::string_view kGranted[] = {"app_identity",   "apply_tweaks",   "hide_crosshair",      "kill_processes",
                                         "native_info",    "open_system_restore", "ping_targets", "restore_tweaks",
                                         "show_crosshair", "tweak_status"};

std::string dashed(std::string_view command) {
  std::string out(command);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

bool is_local_page(const ParsedUrl& url) {
  return url.scheme == webview::kAssetScheme && url.host && *url.host == webview::kAssetHost;
}

// Commands of the framework's own core and of its opener facility.
bool is_framework_command(std::string_view command) { return command.starts_with("plugin:"); }

bool is_window_command(std::string_view command) {
  return std::find(std::begin(kWindowCommands), std::end(kWindowCommands), command) != std::end(kWindowCommands);
}

struct Page {
  std::string_view path;
  std::string_view mime_type;
  const std::string_view* body;
  bool html;
  bool inline_script;
};

constexpr Page kPages[] = {
    {"/index.html", "text/html", &tt_page_index_html, true, true},
    {"/crosshair.html", "text/html", &tt_page_crosshair_html, true, false},
    {"/crosshair.js", "text/javascript", &tt_page_crosshair_js, false, false},
};

}  // namespace

std::string page_policy(std::string_view path) {
  std::string extra = fmt::format(" {}", pages::kScriptHashes.crosshair_js);
  if (path == "/index.html") extra += fmt::format(" {}", pages::kScriptHashes.index_inline);
  std::string policy(kContentSecurityPolicy);
  constexpr std::string_view kScriptSrc = "script-src 'self'";
  policy.insert(policy.find(kScriptSrc) + kScriptSrc.size(), extra);
  return policy;
}

std::optional<webview::Asset> AppContext::asset(std::string_view path) const {
  for (const Page& page : kPages) {
    if (page.path != path) continue;
    webview::Asset out{std::string(page.mime_type), std::string(*page.body), std::nullopt};
    if (page.html) out.content_security_policy = page_policy(path);
    return out;
  }
  return std::nullopt;
}

std::optional<std::string> AppContext::check_access(const webview::Caller& caller, std::string_view command) const {
  const auto refused = [&] { return fmt::format("Command {} not allowed by ACL", command); };
  const bool window_ok = std::find(capability.windows.begin(), capability.windows.end(), caller.window_label) !=
                         capability.windows.end();
  const auto page = parse_url(caller.page_url);
  const bool page_ok =
      page && ((capability.local_pages && is_local_page(*page)) ||
               (page->origin && std::find(remote_origins.begin(), remote_origins.end(), *page->origin) !=
                                    remote_origins.end()));
  if (!window_ok || !page_ok) return refused();
  const std::string permission = "allow-" + dashed(command);
  if (std::find(capability.granted.begin(), capability.granted.end(), permission) != capability.granted.end()) {
    return std::nullopt;
  }
  // A command the program knows but the list does not grant is refused here; any other
  // name goes on and is answered "not found".
  if (is_window_command(command) || is_framework_command(command)) return refused();
  return std::nullopt;
}

AppContext app_context(const ParsedUrl& site) {
  AppContext ctx;
  ctx.product_name = kProductName;
  ctx.version = kVersion;
  ctx.identifier = kIdentifier;
  ctx.package_name = kPackageName;
  ctx.icons = {"icons/32x32.png", "icons/128x128.png", "icons/icon.png", "icons/icon.ico"};
  for (const std::string_view command : kGranted) {
    ctx.manifest.push_back({std::string(command), "allow-" + dashed(command), "deny-" + dashed(command)});
    ctx.capability.granted.push_back("allow-" + dashed(command));
  }
  ctx.capability.windows = {std::string(kMainWindow)};
  ctx.capability.local_pages = true;
  // The site's pages over https, with and without "www.", whatever the site's scheme.
  if (site.host && !site.host->empty()) {
    ParsedUrl https = site;
    https.scheme = "https";
    // An https site keeps its port; the https pages of an http site use the default one.
    std::string port;
    if (site.scheme == "https" && site.origin) port = site.origin->substr(https.scheme.size() + 3 + site.host->size());
    https.origin = "https://" + *site.host + port;
    for (std::string& origin : allowed_site_origins(https, "")) {
      ctx.capability.remote_patterns.push_back(origin + "/*");
      ctx.remote_origins.push_back(std::move(origin));
    }
  }
  return ctx;
}

}  // namespace tt::shell
