#pragma once
// The framework's nonce for the style elements of the embedded pages. A page marks each
// style element with the placeholder attribute `nonce="__NOLVO_STYLE_NONCE__"`; when the
// framework serves the page it writes its own nonce there.

#include <string>
#include <string_view>

namespace tt::webview {

inline constexpr std::string_view kStyleNoncePlaceholder = "__NOLVO_STYLE_NONCE__";

// `html` with the placeholder attribute of every `<style ...>` start tag carrying `nonce`
// instead. The placeholder anywhere else (in a script, whose hash the policy lists) is
// left as it is.
std::string with_style_nonce(std::string_view html, std::string_view nonce);

}  // namespace tt::webview
