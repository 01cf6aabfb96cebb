// The framework's nonce in the style elements of the embedded pages.

#include <gtest/gtest.h>

#include <string>

#include "tt/webview/style_nonce.hpp"

namespace tt::webview {
namespace {

TEST(StyleNonce, GoesIntoTheStyleElementsPlaceholderOnly) {
  const struct {
    const char* what;
    std::string html, served;
  } cases[] = {
      {"the boot page's style element", R"(<head><style nonce="__NOLVO_STYLE_NONCE__">p{}</style></head>)",
       R"(<head><style nonce="n0nce">p{}</style></head>)"},
      {"every style element, beside other attributes",
       R"(<style media="all" nonce="__NOLVO_STYLE_NONCE__"></style><style nonce="__NOLVO_STYLE_NONCE__"></style>)",
       R"(<style media="all" nonce="n0nce"></style><style nonce="n0nce"></style>)"},
      {"a script's text keeps it, so its hash still holds",
       R"(<script>var s = '<style nonce="__NOLVO_STYLE_NONCE__">';</script>)",
       R"(<script>var s = '<style nonce="__NOLVO_STYLE_NONCE__">';</script>)"},
      {"a style element without the placeholder", "<style>p{}</style>", "<style>p{}</style>"},
      {"an unclosed style tag", R"(<style nonce="__NOLVO_STYLE_NONCE__")", R"(<style nonce="n0nce")"},
      {"a page without style", "<p>__NOLVO_STYLE_NONCE__</p>", "<p>__NOLVO_STYLE_NONCE__</p>"},
  };
  for (const auto& c : cases) EXPECT_EQ(with_style_nonce(c.html, "n0nce"), c.served) << c.what;
}

}  // namespace
}  // namespace tt::webview
