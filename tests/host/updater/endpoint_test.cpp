/*
 * Tests substitute_endpoint and normalize_url. substitute_endpoint fills the four {{...}}
 * placeholders of an update endpoint, written raw or percent-encoded, from a version and a
 * Platform. It percent-encodes the version where needed and returns the URL in the parser's
 * normalized form. When the URL cannot be parsed, the error message starts with "invalid URL: ".
 */
#include "updater/endpoint.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora::updater {
namespace {

// These darwin/aarch64/app values are what every case expects in place of {{target}}, {{arch}} and
// {{bundle_type}}.
const Platform kMac{"darwin", "aarch64", "app"};

TEST(EndpointTest, SubstitutesEveryTemplateVariable) {
  struct Case {
    std::string endpoint;
    std::string version;
    std::string expected;
  };
  const Case cases[] = {
      {"https://example.com/latest.json", "1.0.9", "https://example.com/latest.json"},
      {"https://example.com/{{target}}/{{arch}}/{{current_version}}?b={{bundle_type}}", "1.0.9",
       "https://example.com/darwin/aarch64/1.0.9?b=app"},
      {"https://example.com/%7B%7Btarget%7D%7D-%7B%7Barch%7D%7D/%7B%7Bbundle_type%7D%7D/"
       "%7B%7Bcurrent_version%7D%7D",
       "1.0.9", "https://example.com/darwin-aarch64/app/1.0.9"},
      // Every occurrence, not only the first.
      {"https://example.com/{{arch}}/{{arch}}?v={{current_version}}&w={{current_version}}", "2.0.0",
       "https://example.com/aarch64/aarch64?v=2.0.0&w=2.0.0"},
      // "+" would read as a blank in a query; control bytes cannot appear in a URL.
      {"https://example.com/u?v={{current_version}}", "1.0.9+build",
       "https://example.com/u?v=1.0.9%2Bbuild"},
      {"https://example.com/u?v={{current_version}}", std::string("1\x01\x1F\x7F", 4),
       "https://example.com/u?v=1%01%1F%7F"},
      {"https://example.com/{{current_version}}", "1.0.0-rc.1", "https://example.com/1.0.0-rc.1"},
      // The URL parser's normalized form: lower-case scheme, a path for a bare host.
      {"HTTPS://example.com", "1.0.9", "https://example.com/"},
  };
  for (const Case& c : cases) {
    auto url = substitute_endpoint(c.endpoint, c.version, kMac);
    // ASSERT stops this test at the first failing case, so *url below is never read from an error.
    ASSERT_TRUE(url) << c.endpoint << ": " << url.error().message;
    EXPECT_EQ(*url, c.expected) << c.endpoint;
  }
}

TEST(EndpointTest, ParseFailuresGiveTheParsersText) {
  for (const std::string endpoint :
       {"", "/latest.json", "example.com/latest.json", "https://exa mple.com/", "https://",
        "https://example.com:99999/"}) {
    auto url = substitute_endpoint(endpoint, "1.0.9", kMac);
    // The failure message is built only when the check fails, which is exactly when url holds a
    // value, so *url is valid there.
    EXPECT_FALSE(url) << endpoint << " gave " << *url;
    if (!url) {
      // rfind at position 0 returns 0 only when the message starts with the prefix.
      EXPECT_EQ(url.error().message.rfind("invalid URL: ", 0), 0u) << url.error().message;
    }
  }
}

TEST(EndpointTest, NormalizeUrlRefusesEmbeddedNul) {
  // The explicit length keeps everything after the NUL: 18 bytes, then 1, then 18, for 37 in all.
  EXPECT_FALSE(normalize_url(std::string("https://a.example/\0https://b.example/", 37)));
}

}  // namespace
}  // namespace velmora::updater
