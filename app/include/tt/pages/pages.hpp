#pragma once
// The pages the program embeds, and the script hashes their content-security policy
// admits, computed from the files while building.

#include <string_view>

extern const std::string_view tt_page_index_html;
extern const std::string_view tt_page_crosshair_html;
extern const std::string_view tt_page_crosshair_js;
extern const std::string_view tt_app_icon_png;

namespace tt::pages {

// The boot page of the main window.
inline std::string_view index_html() { return tt_page_index_html; }
inline std::string_view crosshair_html() { return tt_page_crosshair_html; }
inline std::string_view crosshair_js() { return tt_page_crosshair_js; }
// The application's icon, 128 pixels square, as PNG.
inline std::string_view app_icon_png() { return tt_app_icon_png; }

// Each "'sha256-<base64 of the SHA-256 of the script text>'".
struct ScriptHashes {
  std::string_view crosshair_js;  // the whole of crosshair.js, allowed on every page
  std::string_view index_inline;  // the one inline script of index.html
};
extern const ScriptHashes kScriptHashes;

}  // namespace tt::pages
