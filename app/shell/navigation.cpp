#include "tt/shell/navigation.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <fmt/format.h>

#include <algorithm>

#include "tt/text/text.hpp"
#include "tt/webview/framework.hpp"

namespace tt::shell {
namespace {

// The default port of a scheme with a tuple origin; nothing for the others.
std::optional<std::string_view> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return "80";
  if (scheme == "https" || scheme == "wss") return "443";
  if (scheme == "ftp") return "21";
  return std::nullopt;
}

constexpr std::string_view kHttps = "https://";

}  // namespace

Result<ParsedUrl> parse_url(std::string_view text) {
  const auto parsed = boost::urls::parse_uri(text);
  if (!parsed) return fail(parsed.error().message());
  const boost::urls::url_view& url = *parsed;
  ParsedUrl out;
  out.scheme = text::ascii_lower(url.scheme());
  if (url.has_authority()) out.host = text::ascii_lower(url.encoded_host());
  const auto port_default = default_port(out.scheme);
  if (port_default && out.host && !out.host->empty()) {
    std::string origin = out.scheme + "://" + *out.host;
    const std::string_view port = url.port();
    // Leading zeros do not make another port: "https://x:0443" is "https://x".
    const std::string_view digits = port.substr(std::min(port.find_first_not_of('0'), port.size()));
    // A port is a 16-bit number: a longer or larger one makes no address.
    if (digits.size() > 5 || (!digits.empty() && std::stoul(std::string(digits)) > 65535)) {
      return fail("invalid port number");
    }
    if (url.has_port() && !port.empty() && digits != *port_default) {
      origin += ":";
      origin += digits.empty() ? std::string_view("0") : digits;
    }
    out.origin = std::move(origin);
  }
  return out;
}

Result<ParsedUrl> parse_site_url(std::string_view text) {
  auto url = parse_url(text);
  if (url && (!url->host || url->host->empty())) url = fail("empty host");
  // The origin is what the window, the agent and the boot page work from; an address
  // without one (a scheme other than http, https, ws, wss and ftp) has nothing to offer.
  if (url && !url->origin) url = fail(fmt::format("`{}` addresses have no origin", url->scheme));
  if (!url) return fail(fmt::format("NOLVO_SITE_URL: {}", url.error()));
  return url;
}

std::vector<std::string> allowed_site_origins(const ParsedUrl& site, std::string_view extra_origin) {
  std::vector<std::string> origins;
  if (!site.origin) return origins;
  const std::string& origin = *site.origin;
  origins.push_back(origin);
  if (origin.starts_with(kHttps)) {
    const std::string_view rest = std::string_view(origin).substr(kHttps.size());
    if (rest.starts_with("www.")) {
      origins.push_back(std::string(kHttps) + std::string(rest.substr(4)));
    } else {
      origins.push_back(std::string(kHttps) + "www." + std::string(rest));
    }
  }
  std::string_view extra = text::trim(extra_origin);
  while (extra.ends_with('/')) extra.remove_suffix(1);
  if (!extra.empty() && extra.starts_with(kHttps) &&
      std::find(origins.begin(), origins.end(), extra) == origins.end()) {
    origins.emplace_back(extra);
  }
  return origins;
}

NavigationVerdict judge_navigation(const std::vector<std::string>& origins, std::string_view url) {
  const auto parsed = parse_url(url);
  if (!parsed) return NavigationVerdict::refuse;
  const bool web = parsed->scheme == "http" || parsed->scheme == "https";
  if (parsed->scheme == webview::kAssetScheme) return NavigationVerdict::proceed;
  // The pages' own host, under any scheme that no server answers: an http or https
  // address is fetched from whoever answers for its name (a proxy answers for any
  // name), so it never passes for an embedded page.
  if (!web && parsed->host && *parsed->host == webview::kAssetHost) return NavigationVerdict::proceed;
  if (parsed->origin && std::find(origins.begin(), origins.end(), *parsed->origin) != origins.end()) {
    return NavigationVerdict::proceed;
  }
  return web ? NavigationVerdict::to_browser : NavigationVerdict::refuse;
}

bool allow_navigation(const std::vector<std::string>& origins, std::string_view url,
                      platform::Programs& opener) {
  const NavigationVerdict verdict = judge_navigation(origins, url);
  if (verdict == NavigationVerdict::to_browser) {
    ignore_failure(opener.open_url(url), "the window stays where it is whether or not a browser opens");
  }
  return verdict == NavigationVerdict::proceed;
}

}  // namespace tt::shell
