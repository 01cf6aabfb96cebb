#pragma once
// The pages the program embeds.

#include <string_view>

// The boot page of the main window.
extern const std::string_view tt_embedded_index_html;

namespace tt::pages {

inline const std::string_view& index_html() { return tt_embedded_index_html; }

// The content-security-policy source that admits the boot page's one inline script,
// "sha256-<base64>", computed from the page when the build is configured.
inline constexpr std::string_view kIndexScriptHash = TT_INDEX_SCRIPT_HASH;

}  // namespace tt::pages
