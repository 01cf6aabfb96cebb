#pragma once
// Web addresses as the shell sees them: the site's origin, the list of site origins the
// main window and the local agent accept, and the main window's navigation filter.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tt/platform/programs.hpp"
#include "tt/result.hpp"

namespace tt::shell {

// An absolute URL, reduced to what the shell decides on.
struct ParsedUrl {
  std::string scheme;               // lower case
  std::optional<std::string> host;  // lower case; nothing when the URL has no authority
  // The origin in its ASCII serialisation: scheme "://" host, and ":" port when the port
  // is not the scheme's default. Nothing for an opaque origin (a scheme other than
  // http, https, ws, wss and ftp, or no host).
  std::optional<std::string> origin;
};

// Parses an absolute URL; the failure is the parser's description.
Result<ParsedUrl> parse_url(std::string_view text);

// The build-time site address; a failure reads "NOLVO_SITE_URL: <parser's error>".
// A site address needs a host and a scheme with an origin (http, https, ws, wss, ftp).
Result<ParsedUrl> parse_site_url(std::string_view text);

// The site's origin; for an https origin its "www." twin (added, or taken away when the
// host has it); then `extra_origin` without surrounding white space and trailing "/",
// when it is https and not yet listed.
std::vector<std::string> allowed_site_origins(const ParsedUrl& site, std::string_view extra_origin);

// What the navigation filter does with an address.
enum class NavigationVerdict { proceed, to_browser, refuse };

// The filter's rules alone: embedded pages and the allowed origins proceed; other http
// and https addresses belong in the system's browser; everything else is refused.
NavigationVerdict judge_navigation(const std::vector<std::string>& origins, std::string_view url);

// The navigation filter of the main window: `judge_navigation`, and an address that
// belongs in the browser is opened there (a failure to open it changes nothing).
// Returns true when the navigation proceeds.
bool allow_navigation(const std::vector<std::string>& origins, std::string_view url,
                      platform::Programs& opener);

}  // namespace tt::shell
