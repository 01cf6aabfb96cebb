#include "tt/webview/style_nonce.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tt::webview {

std::string with_style_nonce(std::string_view html, std::string_view nonce) {
  constexpr std::string_view kStyleTag = "<style", kScriptTag = "<script", kScriptEnd = "</script>";
  const std::string marked = fmt::format("nonce=\"{}\"", kStyleNoncePlaceholder);
  const std::string filled = fmt::format("nonce=\"{}\"", nonce);
  std::string out;
  out.reserve(html.size());
  // Copies `html` up to `length` into `out`.
  const auto take = [&](std::size_t length) {
    length = std::min(length, html.size());
    out.append(html.substr(0, length));
    html.remove_prefix(length);
  };
  for (;;) {
    const auto style = html.find(kStyleTag), script = html.find(kScriptTag);
    if (style == std::string_view::npos && script == std::string_view::npos) break;
    if (script < style) {  // a script element goes through as it is
      take(script);
      const auto end = html.find(kScriptEnd);
      take(end == std::string_view::npos ? end : end + kScriptEnd.size());
      continue;
    }
    take(style);
    const std::string_view start_tag = html.substr(0, html.find('>'));
    const auto at = start_tag.find(marked);
    if (at == std::string_view::npos) {
      take(start_tag.size());
    } else {
      take(at);
      out.append(filled);
      html.remove_prefix(marked.size());
    }
  }
  out.append(html);
  return out;
}

}  // namespace tt::webview
