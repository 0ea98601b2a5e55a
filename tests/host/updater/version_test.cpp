/*
 * Tests the version parsing, printing and ordering functions of velmora::updater. Accepted strings
 * must print back unchanged and split into numeric core fields and dot-separated identifiers.
 * Malformed strings must fail with a non-empty error message. Comparison must give a strict order
 * matching a hand-sorted list, with build metadata as the final tie-breaker.
 */
#include "updater/version.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::updater {
namespace {

TEST(VersionTest, ReadsAndWritesBackNormalizedForms) {
  // Each text is already in normalized form, so to_string must reproduce it byte for byte; the
  // last entry is the largest 64-bit unsigned value, 2^64-1.
  for (const std::string text :
       {"0.0.0", "1.0.9", "1.2.0-beta.1", "1.0.0-alpha-1.0.x-y", "1.0.9+build.005",
        "2.0.0-rc.1+sha.5114f85", "18446744073709551615.0.0"}) {
    auto version = parse_version(text);
    ASSERT_TRUE(version) << text << ": " << version.error().message;
    EXPECT_EQ(to_string(*version), text);
  }
  // Pre-release and build metadata are split at dots into string identifiers, without the leading
  // '-' or '+'.
  auto parts = parse_version("10.20.30-rc.1+b.2");
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->major, 10u);
  EXPECT_EQ(parts->minor, 20u);
  EXPECT_EQ(parts->patch, 30u);
  EXPECT_EQ(parts->pre_release, (std::vector<std::string>{"rc", "1"}));
  EXPECT_EQ(parts->build_metadata, (std::vector<std::string>{"b", "2"}));
}

TEST(VersionTest, RefusesWhatIsNotStrictSemver) {
  using namespace std::string_literals;
  // The cases cover missing or extra core fields, leading zeros, prefixes, whitespace, empty
  // identifiers, disallowed characters and non-ASCII bytes, one past the 64-bit maximum, and an
  // embedded NUL, which needs the s literal to stay inside the string length.
  for (const std::string& text : std::vector<std::string>{"",          "1",
                                                          "1.0",       "1.0.0.0",
                                                          "01.0.0",    "1.00.0",
                                                          "1.0.01",    "v1.0.0",
                                                          " 1.0.0",    "1.0.0 ",
                                                          "1..0",      "1.0.0-",
                                                          "1.0.0+",    "1.0.0-a..b",
                                                          "1.0.0-01",  "1.0.0-a+b+c",
                                                          "1.0.0-a_b", "1.0.0+b\xC3\xA9",
                                                          "-1.0.0",    "+1.0.0",
                                                          "1.0.x",     "18446744073709551616.0.0",
                                                          "1.0.0\0"s}) {
    auto version = parse_version(text);
    // gtest builds this message only when the assertion fails, that is when version holds a value,
    // so the dereference happens only then.
    EXPECT_FALSE(version) << "accepted `" << text << "` as " << to_string(*version);
    if (!version) {
      EXPECT_FALSE(version.error().message.empty());
    }
  }
}

TEST(VersionTest, OrdersByPrecedenceThenBuildMetadata) {
  // Each version ranks strictly above all the ones before it.
  const std::vector<std::string> ascending = {
      "0.9.99",       "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta",
      "1.0.0-beta",   "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
      "1.0.0-rc.1+b", "1.0.0",        "1.0.0+1",       "1.0.0+2",
      "1.0.0+10",     "1.0.0+a",      "1.0.0+a.1",     "1.0.9",
      "1.0.9+1",      "1.1.0-beta.1", "1.1.0",         "1.10.0",
      "2.0.0-0",      "2.0.0-0.0",    "2.0.0",         "18446744073709551615.0.0",
  };
  // Every ordered pair is compared, including each version with itself; for example "1.0.0-rc.1"
  // at index 7 against "1.0.0" at index 9 expects -1.
  for (std::size_t i = 0; i < ascending.size(); ++i) {
    for (std::size_t j = 0; j < ascending.size(); ++j) {
      const auto a = parse_version(ascending[i]);
      const auto b = parse_version(ascending[j]);
      ASSERT_TRUE(a && b);
      const int expected = i < j ? -1 : (i > j ? 1 : 0);
      const int got = compare_versions(*a, *b);
      // Only the sign of the result is checked, so a return of -5 counts as -1.
      EXPECT_EQ((got > 0) - (got < 0), expected) << ascending[i] << " vs " << ascending[j];
      EXPECT_EQ(is_newer(*a, *b), i > j) << ascending[i] << " newer than " << ascending[j];
    }
  }
}

// Build metadata identifiers may have leading zeros, so "01" and "1" must stay unequal, and
// swapping the arguments must negate the result.
TEST(VersionTest, LeadingZerosInBuildMetadataStayDistinct) {
  const auto a = parse_version("1.0.0+01");
  const auto b = parse_version("1.0.0+1");
  ASSERT_TRUE(a && b);
  EXPECT_NE(compare_versions(*a, *b), 0);
  EXPECT_EQ(compare_versions(*a, *b), -compare_versions(*b, *a));
}

}  // namespace
}  // namespace velmora::updater
