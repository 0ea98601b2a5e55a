/*
 * Tests the reading of update manifests and the choice of one platform's download.
 * read_manifest_text checks fields, types, duplicates, version and date, and must refuse bad input
 * with exact messages. parse_manifest_document refuses bodies that are not JSON at all.
 * select_platform then takes url and signature from the flat form or from the platforms table,
 * trying the longer platform key before the shorter one. validate_rfc3339 is tested on its own
 * with the dates pub_date may carry.
 */
#include "updater/manifest.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora::updater {
namespace {

// select_platform builds its keys from these values: "darwin-aarch64-app" first, then
// "darwin-aarch64", as kFallbackError lists.
const Platform kMac{"darwin", "aarch64", "app"};

// This is the exact text of select_platform's failure when neither key for kMac exists; its
// leading space is part of the compared message.
const char* const kFallbackError =
    " None of the fallback platforms `[\"darwin-aarch64-app\", \"darwin-aarch64\"]` were found "
    "in the response `platforms` object";

// One manifest that must both read and resolve for kMac, with the version as to_string prints it
// once leading "v"s are dropped.
struct Accepted {
  std::string json;
  std::string version;
  std::string url;  // of the entry chosen for macOS on Arm
  std::string signature;
};

TEST(ManifestTest, AcceptsBothFormsAndChoosesThePlatformEntry) {
  const Accepted cases[] = {
      {R"({"version":"1.2.0","url":"https://dl.example.com/a.tar.gz","signature":"c2ln"})", "1.2.0",
       "https://dl.example.com/a.tar.gz", "c2ln"},
      // Any number of leading "v".
      {R"({"version":"v1.2.0","url":"https://dl.example.com/a","signature":"s"})", "1.2.0",
       "https://dl.example.com/a", "s"},
      {R"({"version":"vvv1.2.0-rc.1+b","url":"https://dl.example.com/a","signature":"s"})",
       "1.2.0-rc.1+b", "https://dl.example.com/a", "s"},
      // `name` stands for `version`.
      {R"({"name":"1.2.0","url":"https://dl.example.com/a","signature":"s"})", "1.2.0",
       "https://dl.example.com/a", "s"},
      // Optional members as null or valid values; unknown members ignored.
      {R"({"version":"1.2.0","notes":null,"pub_date":null,"platforms":null,"extra":[1,{}],)"
       R"("url":"https://dl.example.com/a","signature":"s"})",
       "1.2.0", "https://dl.example.com/a", "s"},
      {R"({"version":"1.2.0","notes":"Fixes","pub_date":"2024-02-29T23:59:60.5+01:30",)"
       R"("url":"https://dl.example.com/a","signature":"s"})",
       "1.2.0", "https://dl.example.com/a", "s"},
      // Per-platform form: top-level url and signature are ignored, even when malformed.
      {R"({"version":"1.2.0","signature":"top","platforms":{)"
       R"("darwin-aarch64":{"url":"https://dl.example.com/short","signature":"short"}}})",
       "1.2.0", "https://dl.example.com/short", "short"},
      {R"({"version":"1.2.0","platforms":{)"
       R"("darwin-aarch64":{"url":"https://dl.example.com/short","signature":"short"},)"
       R"("darwin-aarch64-app":{"url":"https://dl.example.com/app","signature":"app","x":1},)"
       R"("linux-x86_64":{"url":"https://dl.example.com/linux","signature":"linux"}}})",
       "1.2.0", "https://dl.example.com/app", "app"},
      // The URL comes back in normalized form.
      {R"({"version":"1.2.0","url":"HTTPS://dl.example.com","signature":"s"})", "1.2.0",
       "https://dl.example.com/", "s"},
  };
  for (const Accepted& c : cases) {
    auto manifest = read_manifest_text(c.json);
    ASSERT_TRUE(manifest) << c.json << ": " << manifest.error().message;
    // The version is a parsed value, so comparing through to_string checks both that each leading
    // "v" was stripped and that the pre-release and build parts survived.
    EXPECT_EQ(to_string(manifest->version), c.version) << c.json;
    // With a platforms table, the entry comes from it even when top-level url and signature exist.
    // Where both darwin-aarch64-app and darwin-aarch64 are present, the longer key wins.
    auto entry = select_platform(*manifest, kMac);
    ASSERT_TRUE(entry) << c.json << ": " << entry.error().message;
    EXPECT_EQ(entry->url, c.url) << c.json;
    EXPECT_EQ(entry->signature, c.signature) << c.json;
  }
}

// prefix is for messages whose tail comes from the URL or date parser and is not fixed here.
struct Refused {
  std::string json;
  std::string error;  // exact text, or a prefix when `prefix` is set
  bool prefix = false;
};

// A repeated key is refused, and so is the version given as both "version" and "name", since both
// fill one field. The refusals also cover missing fields inside a platform entry, a version
// without its patch number, and impossible dates such as 29 February 2023.
TEST(ManifestTest, RefusesInvalidManifestsWithTheirText) {
  const Refused cases[] = {
      {R"({"url":"https://a.example/p","signature":"s"})", "missing field `version`"},
      {R"({"version":"1.2.0","name":"1.2.0","url":"https://a.example/p","signature":"s"})",
       "duplicate field `version`"},
      {R"({"version":"1.2.0","version":"1.3.0","url":"https://a.example/p","signature":"s"})",
       "duplicate field `version`"},
      {R"({"version":"1.2.0","url":"https://a.example/p","url":"https://b.example/p",)"
       R"("signature":"s"})",
       "duplicate field `url`"},
      {R"({"version":"1.2.0","platforms":{"darwin-aarch64":{"url":"https://a.example/p",)"
       R"("signature":"s","signature":"t"}}})",
       "duplicate field `signature`"},
      {R"({"version":"1.2.0","platforms":{"darwin-aarch64":{"url":"https://a.example/p",)"
       R"("signature":"s"},"darwin-aarch64":{"url":"https://b.example/p","signature":"t"}}})",
       "duplicate field `darwin-aarch64`"},
      {R"({"version":120,"url":"https://a.example/p","signature":"s"})",
       "invalid type for field `version`: expected a string, found a number"},
      {R"({"name":null,"url":"https://a.example/p","signature":"s"})",
       "invalid type for field `name`: expected a string, found null"},
      {R"({"version":"1.2.0","notes":["a"],"url":"https://a.example/p","signature":"s"})",
       "invalid type for field `notes`: expected a string, found an array"},
      {R"({"version":"1.2.0","url":5,"signature":"s"})",
       "invalid type for field `url`: expected a string, found a number"},
      {R"({"version":"1.2.0","url":"https://a.example/p","signature":true})",
       "invalid type for field `signature`: expected a string, found a boolean"},
      {R"({"version":"1.2.0","platforms":[]})",
       "invalid type for field `platforms`: expected an object, found an array"},
      {R"({"version":"1.2.0","platforms":{"darwin-aarch64":"https://a.example/p"}})",
       "invalid type for field `darwin-aarch64`: expected an object with `url` and `signature`, "
       "found a string"},
      {R"({"version":"1.2.0","platforms":{"darwin-aarch64":{"signature":"s"}}})",
       "missing field `url`"},
      {R"({"version":"1.2.0","platforms":{"linux-x86_64":{"url":"https://a.example/p"}}})",
       "missing field `signature`"},
      {R"({"version":"1.2.0","platforms":{"x":{"url":"/p","signature":"s"}}})",
       "invalid value for `url`: invalid URL: ", true},
      {R"({"version":"1.2.0","url":"dl.example.com/p","signature":"s"})",
       "invalid value for `url`: invalid URL: ", true},
      {R"({"version":"1.2","url":"https://a.example/p","signature":"s"})",
       "unexpected end of input while parsing patch version number in `1.2`"},
      {R"({"version":"v","url":"https://a.example/p","signature":"s"})",
       "empty string, expected a semantic version"},
      {R"({"version":"1.2.0","pub_date":"yesterday","url":"https://a.example/p","signature":"s"})",
       "invalid value for `pub_date`: the `year` component could not be parsed"},
      {R"({"version":"1.2.0","pub_date":"2023-02-29T00:00:00Z"})",
       "invalid value for `pub_date`: the `day` component is out of range"},
      {R"({"version":"1.2.0","pub_date":"2023-01-01 00:00:00Z"})",
       "invalid value for `pub_date`: ", true},
      {R"({"version":"1.2.0","pub_date":"2023-01-01T00:00:00"})",
       "invalid value for `pub_date`: the `offset` component could not be parsed"},
      {R"({"version":"1.2.0","pub_date":5})",
       "invalid type for field `pub_date`: expected a string, found a number"},
      {R"(["1.2.0"])",
       "invalid type: expected the update manifest as a JSON object, found an array"},
  };
  for (const Refused& c : cases) {
    auto manifest = read_manifest_text(c.json);
    ASSERT_FALSE(manifest) << c.json;
    // A prefix match uses rfind(..., 0) == 0, which holds only when the message starts with
    // c.error.
    if (c.prefix) {
      EXPECT_EQ(manifest.error().message.rfind(c.error, 0), 0u)
          << c.json << " gave " << manifest.error().message;
    } else {
      EXPECT_EQ(manifest.error().message, c.error) << c.json;
    }
  }
}

// These bodies fail at the JSON stage, so each message carries the decoding prefix rather than a
// field error. "{} trailing" shows that data after a complete object is refused, and a lone 0xFF
// byte is refused too.
TEST(ManifestTest, BodyThatIsNotJsonFailsBeforeTheManifestIsRead) {
  for (const std::string body : {"", "<html>", "{\"version\":", "{} trailing", "\xFF"}) {
    auto document = parse_manifest_document(body);
    ASSERT_FALSE(document) << body;
    EXPECT_EQ(document.error().message.rfind("error decoding response body: ", 0), 0u)
        << document.error().message;
  }
}

// These manifests read fine but give no entry. url and signature are optional when read and only
// required by select_platform, and a null signature counts as not set. An empty platforms object
// still selects the per-platform form, so the top-level url is ignored and the fallback error
// results.
TEST(ManifestTest, PlatformChoiceErrors) {
  struct Case {
    std::string json;
    std::string error;
  };
  const Case cases[] = {
      {R"({"version":"1.2.0","signature":"s"})",
       "the `url` field was not set on the updater response"},
      {R"({"version":"1.2.0","url":"https://a.example/p"})",
       "the `signature` field was not set on the updater response"},
      {R"({"version":"1.2.0","url":"https://a.example/p","signature":null})",
       "the `signature` field was not set on the updater response"},
      {R"({"version":"1.2.0","platforms":{"darwin-x86_64":{"url":"https://a.example/p",)"
       R"("signature":"s"}}})",
       kFallbackError},
      {R"({"version":"1.0.0","url":"https://a.example/p","signature":"s","platforms":{}})",
       kFallbackError},
  };
  for (const Case& c : cases) {
    auto manifest = read_manifest_text(c.json);
    ASSERT_TRUE(manifest) << c.json << ": " << manifest.error().message;
    auto entry = select_platform(*manifest, kMac);
    ASSERT_FALSE(entry) << c.json;
    EXPECT_EQ(entry.error().message, c.error);
  }
  // The keys follow the platform handed in.
  auto manifest = read_manifest_text(
      R"({"version":"1.2.0","platforms":{"linux-x86_64":{"url":"https://a.example/l","signature":"l"}}})");
  ASSERT_TRUE(manifest);
  // This Platform gives the keys "linux-x86_64-app" and then "linux-x86_64"; the second one is
  // what matches here.
  auto entry = select_platform(*manifest, Platform{"linux", "x86_64", "app"});
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->url, "https://a.example/l");
}

// Accepted dates include fractional seconds of any length, second 60, lower-case t and z, and
// offsets up to +14:00. Refused ones include 1900-02-29 (1900 is not a leap year), April 31, hour
// 24, minute 60, second 61, a dot with no digits, offsets without a colon or of 24 hours, a
// trailing space, a one-digit month and a date alone.
TEST(ManifestTest, Rfc3339Dates) {
  for (const std::string ok :
       {"1985-04-12T23:20:50.52Z", "1996-12-19T16:39:57-08:00", "1990-12-31T23:59:60Z",
        "2000-02-29t00:00:00z", "2024-01-01T00:00:00.000000001+14:00"}) {
    // The streamed message calls validate_rfc3339 again. It runs only when the check failed, so
    // error() is read from a failed result.
    EXPECT_TRUE(validate_rfc3339(ok)) << ok << ": " << validate_rfc3339(ok).error().message;
  }
  for (const std::string bad :
       {"", "yesterday", "2024-13-01T00:00:00Z", "2024-00-01T00:00:00Z", "1900-02-29T00:00:00Z",
        "2024-04-31T00:00:00Z", "2024-01-01T24:00:00Z", "2024-01-01T00:60:00Z",
        "2024-01-01T00:00:61Z", "2024-01-01T00:00:00.Z", "2024-01-01T00:00:00+2400",
        "2024-01-01T00:00:00+24:00", "2024-01-01T00:00:00Z ", "2024-1-01T00:00:00Z",
        "2024-01-01"}) {
    EXPECT_FALSE(validate_rfc3339(bad)) << bad;
  }
}

}  // namespace
}  // namespace velmora::updater
