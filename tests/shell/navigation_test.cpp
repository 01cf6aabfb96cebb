#include <gtest/gtest.h>

#include "support/fakes.hpp"
#include "tt/shell/navigation.hpp"

namespace tt::shell {
namespace {

using Strings = std::vector<std::string>;

TEST(SiteUrl, ParsesToItsOriginOrStopsWithTheParsersError) {
  struct Case {
    std::string text;
    std::string origin;  // or the failure text
  };
  const Case cases[] = {
      {"https://rereva.example", "https://rereva.example"},
      {"https://rereva.example/", "https://rereva.example"},
      {"HTTPS://Rereva.Example:443/", "https://rereva.example"},
      {"https://rereva.example:8443", "https://rereva.example:8443"},
      {"http://rereva.example:80", "http://rereva.example"},
      {"rereva.example", "NOLVO_SITE_URL: "},
      {"https://", "NOLVO_SITE_URL: empty host"},
      {"https://bad host", "NOLVO_SITE_URL: "},
      {"https://rereva.example:65535", "https://rereva.example:65535"},
      {"https://rereva.example:65536", "NOLVO_SITE_URL: invalid port number"},
      {"https://rereva.example:0000443", "https://rereva.example"},
      {"https://rereva.example:000065536", "NOLVO_SITE_URL: invalid port number"},
      {"foo://rereva.example", "NOLVO_SITE_URL: `foo` addresses have no origin"},
  };
  for (const auto& c : cases) {
    const auto url = parse_site_url(c.text);
    if (c.origin.starts_with("NOLVO_SITE_URL: ")) {
      ASSERT_FALSE(url) << c.text;
      EXPECT_TRUE(url.error().starts_with(c.origin)) << c.text << ": " << url.error();
      EXPECT_GT(url.error().size(), std::string_view("NOLVO_SITE_URL: ").size()) << c.text;
    } else {
      ASSERT_TRUE(url) << c.text << ": " << url.error();
      EXPECT_EQ(url->origin, c.origin) << c.text;
    }
  }
}

TEST(AllowedSiteOrigins, OriginThenTwinThenExtra) {
  struct Case {
    std::string site;
    std::string extra;
    Strings origins;
  };
  const Case cases[] = {
      {"https://rereva.example", "", {"https://rereva.example", "https://www.rereva.example"}},
      {"https://www.rereva.example/", "", {"https://www.rereva.example", "https://rereva.example"}},
      {"http://rereva.example", "", {"http://rereva.example"}},
      {"https://rereva.example:8443", "", {"https://rereva.example:8443", "https://www.rereva.example:8443"}},
      {"https://a.example", "  https://e.example//  ", {"https://a.example", "https://www.a.example", "https://e.example"}},
      {"https://a.example", "http://e.example", {"https://a.example", "https://www.a.example"}},
      {"https://a.example", "https://www.a.example/", {"https://a.example", "https://www.a.example"}},
      {"https://a.example", "///", {"https://a.example", "https://www.a.example"}},
      {"http://a.example", "https://e.example", {"http://a.example", "https://e.example"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(allowed_site_origins(parse_site_url(c.site).value(), c.extra), c.origins) << c.site << " + " << c.extra;
  }
}

TEST(NavigationFilter, KeepsTheWindowOnItsPagesAndSendsTheRestToTheBrowser) {
  const Strings origins = {"https://rereva.example", "https://www.rereva.example"};
  struct Case {
    std::string url;
    bool allowed;
    bool opened;
  };
  const Case cases[] = {
      {"tt://pages.invalid/index.html", true, false},
      {"tt://elsewhere/x", true, false},
      // Only the program serves its pages: a web address never passes for one.
      {"http://localhost/anything", false, true},
      {"https://localhost:8443/index.html", false, true},
      {"http://pages.invalid/index.html", false, true},
      {"https://pages.invalid/index.html", false, true},
      {"https://rereva.example/apps?x=1#top", true, false},
      {"https://www.rereva.example/", true, false},
      {"https://rereva.example:443/apps", true, false},
      {"https://REREVA.example/apps", true, false},
      {"https://user:pw@rereva.example/", true, false},
      {"http://rereva.example/apps", false, true},
      {"https://rereva.example:8443/", false, true},
      {"https://other.example/", false, true},
      {"mailto:someone@rereva.example", false, false},
      {"file:///C:/Windows/win.ini", false, false},
      {"ms-settings:display", false, false},
      {"not a url", false, false},
  };
  for (const auto& c : cases) {
    testing::FakePrograms opener;
    EXPECT_EQ(allow_navigation(origins, c.url, opener), c.allowed) << c.url;
    EXPECT_EQ(opener.log(), c.opened ? Strings{"open " + c.url} : Strings{}) << c.url;
  }
}

TEST(NavigationFilter, AFailureToOpenTheBrowserStillRefuses) {
  testing::FakePrograms opener;
  opener.open_result = platform::sys_fail(platform::err::file_not_found);
  EXPECT_FALSE(allow_navigation({"https://rereva.example"}, "https://other.example/", opener));
}

}  // namespace
}  // namespace tt::shell
