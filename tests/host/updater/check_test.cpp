// The update check against a real HTTPS server on loopback.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/https_server.h"
#include "updater/updater.h"

namespace velmora::updater {
namespace {

using test::HttpsServer;
using test::test_tls;

// The platform every check here runs as. The "fallback" message below lists "darwin-aarch64-app"
// and then "darwin-aarch64", both built from these three parts, and the substitution test expects
// them as the first three path segments.
const Platform kMac{"darwin", "aarch64", "app"};

// Builds a handler that answers every request with the given status and JSON body. The body is
// moved into the lambda, so each handler owns its own copy for as long as the server keeps it.
HttpsServer::Handler json(std::string body, int status = 200) {
  return [body = std::move(body), status](const httplib::Request&, httplib::Response& response) {
    response.status = status;
    response.set_content(body, "application/json");
  };
}

// Builds a handler that sets only the status and never calls set_content, for cases that must not
// depend on a body.
HttpsServer::Handler status_only(int status) {
  return
      [status](const httplib::Request&, httplib::Response& response) { response.status = status; };
}

class CheckTest : public ::testing::Test {
 protected:
  // Builds a config whose CA is the loopback server's test CA, so the client accepts its
  // certificate. The transport test clears ca_pem to show that the system store alone rejects that
  // server.
  UpdaterConfig config(std::vector<std::string> endpoints) const {
    UpdaterConfig config;
    config.endpoints = std::move(endpoints);
    config.pubkey = "unused by a check";
    config.ca_pem = test_tls().ca_pem;
    return config;
  }

  // The executable sits inside an .app bundle's Contents/MacOS. ObtainingAnUpdater shows that a
  // bare file name makes make_updater fail.
  static UpdaterEnvironment environment(std::string version = "1.0.9") {
    return UpdaterEnvironment{std::move(version), "/opt/X.app/Contents/MacOS/velmora_widget", kMac};
  }

  // Builds a new updater for every call, so no state carries over from one case to the next. If
  // construction fails, ADD_FAILURE marks the test failed and an error result is returned, so a
  // test expecting a failed check still fails. This is how ObtainingAnUpdater proves that a bad
  // running version fails in check() rather than in make_updater.
  Result<std::optional<UpdateRecord>> check(const UpdaterConfig& config,
                                            const std::string& version = "1.0.9") {
    auto updater = make_updater(config, environment(version));
    if (!updater) {
      ADD_FAILURE() << updater.error().message;
      return make_error("no updater");
    }
    return (*updater)->check();
  }

  std::string manifest_url() const { return server_.url("/latest.json"); }
  std::size_t requests_to(const std::string& path) const {
    std::size_t n = 0;
    for (const auto& request : server_.requests()) n += request.path == path;
    return n;
  }

  // Shared by the fixture's tests. The loops call on_get again on the same path for each case and
  // expect the new manifest, so they rely on a later handler taking over that path.
  HttpsServer server_;
};

// A flat manifest: version, url and signature at the top level with no `platforms` object, so the
// platform lookup does not apply.
std::string single(const std::string& version) {
  return R"({"version":")" + version +
         R"(","url":"https://dl.example.com/v.tar.gz","signature":"c2lnbmF0dXJl"})";
}

// Each case serves one manifest from a single endpoint. A non-empty error means the check must
// fail with exactly that text; otherwise an empty version means the check succeeds with no offer.
TEST_F(CheckTest, ManifestsDecideTheOutcome) {
  struct Case {
    std::string name;
    std::string manifest;
    std::string version;  // of the record; empty: no newer version
    std::string url;
    std::string error;  // when the check fails
  };
  // The leading blank belongs to the expected message. Both "no platform entry" cases expect it,
  // so a missing platform entry fails the check even when the manifest's version (1.0.0) is not
  // newer than the running 1.0.9.
  const std::string fallback =
      " None of the fallback platforms `[\"darwin-aarch64-app\", \"darwin-aarch64\"]` were found "
      "in the response `platforms` object";
  // Version ranking as these cases expect it: a leading "v" is dropped, 1.0.9+1 counts as newer
  // than 1.0.9, 1.1.0-beta.1 is newer, and 1.0.9-rc.1 is not. "name" is accepted in place of
  // "version", but both together are a duplicate. The full platform key beats the short one, and
  // its "HTTPS" scheme comes back in lower case.
  const Case cases[] = {
      {"newer", single("1.2.0"), "1.2.0", "https://dl.example.com/v.tar.gz", ""},
      {"leading v", single("v1.2.0"), "1.2.0", "https://dl.example.com/v.tar.gz", ""},
      {"name alias", R"({"name":"1.2.0","url":"https://dl.example.com/v.tar.gz","signature":"s"})",
       "1.2.0", "https://dl.example.com/v.tar.gz", ""},
      {"same version", single("1.0.9"), "", "", ""},
      {"older version", single("1.0.8"), "", "", ""},
      {"build metadata ranks above none", single("1.0.9+1"), "1.0.9+1",
       "https://dl.example.com/v.tar.gz", ""},
      {"pre-release of a later minor", single("1.1.0-beta.1"), "1.1.0-beta.1",
       "https://dl.example.com/v.tar.gz", ""},
      {"pre-release of the running version", single("1.0.9-rc.1"), "", "", ""},
      {"short platform key",
       R"({"version":"1.2.0","platforms":{"darwin-aarch64":{"url":"https://dl.example.com/s",)"
       R"("signature":"s"}}})",
       "1.2.0", "https://dl.example.com/s", ""},
      {"full platform key wins",
       R"({"version":"1.2.0","platforms":{"darwin-aarch64":{"url":"https://dl.example.com/s",)"
       R"("signature":"s"},"darwin-aarch64-app":{"url":"HTTPS://dl.example.com/a?x=1",)"
       R"("signature":"a"}}})",
       "1.2.0", "https://dl.example.com/a?x=1", ""},
      {"no platform entry",
       R"({"version":"1.2.0","platforms":{"darwin-x86_64":{"url":"https://dl.example.com/x",)"
       R"("signature":"s"}}})",
       "", "", fallback},
      {"no platform entry, not newer",
       R"({"version":"1.0.0","platforms":{"darwin-x86_64":{"url":"https://dl.example.com/x",)"
       R"("signature":"s"}}})",
       "", "", fallback},
      {"no signature", R"({"version":"1.2.0","url":"https://dl.example.com/v.tar.gz"})", "", "",
       "the `signature` field was not set on the updater response"},
      {"no url", R"({"version":"1.2.0","signature":"s"})", "", "",
       "the `url` field was not set on the updater response"},
      {"pub_date a word",
       R"({"version":"1.2.0","pub_date":"yesterday","url":"https://a.example/","signature":"s"})",
       "", "", "invalid value for `pub_date`: the `year` component could not be parsed"},
      {"both version and name",
       R"({"version":"1.2.0","name":"1.2.0","url":"https://a.example/","signature":"s"})", "", "",
       "duplicate field `version`"},
      {"version missing", R"({"url":"https://a.example/","signature":"s"})", "", "",
       "missing field `version`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.on_get("/latest.json", json(c.manifest));
    auto result = check(config({manifest_url()}));
    // An expected error ends the case once the exact text matches; the remaining checks apply only
    // to successful checks.
    if (!c.error.empty()) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message, c.error);
      continue;
    }
    ASSERT_TRUE(result) << result.error().message;
    // A successful check with an empty optional is how "no newer version" is reported.
    if (c.version.empty()) {
      EXPECT_FALSE(result->has_value());
      continue;
    }
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ((*result)->version, c.version);
    EXPECT_EQ((*result)->download_url, c.url);
    EXPECT_FALSE((*result)->signature.empty());
  }
}

// The notes come from the manifest's `notes` string with its JSON "\n" escape decoded into a real
// newline. A null value and a missing field both yield an empty string rather than an error.
TEST_F(CheckTest, TheOfferCarriesTheManifestsNotes) {
  const std::string url = R"("url":"https://dl.example.com/v.tar.gz","signature":"c2ln")";
  const std::pair<std::string, std::string> cases[] = {
      {R"({"version":"1.2.0","notes":"Fixes the clock.\nFaster.",)" + url + "}",
       "Fixes the clock.\nFaster."},
      {R"({"version":"1.2.0","notes":null,)" + url + "}", ""},
      {R"({"version":"1.2.0",)" + url + "}", ""},
  };
  for (const auto& [manifest, notes] : cases) {
    SCOPED_TRACE(manifest);
    server_.on_get("/latest.json", json(manifest));
    auto result = check(config({manifest_url()}));
    ASSERT_TRUE(result) << result.error().message;
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ((*result)->notes, notes);
  }
}

// Each case lists endpoints that are tried in order. The expected outcome shows which answers end
// the pass, which move on to the next endpoint, and which error is remembered for the final report
// when no endpoint yields a manifest.
TEST_F(CheckTest, StatusRulesOverSeveralEndpoints) {
  const std::string good = single("1.2.0");
  // Nothing listens on loopback port 1, so this endpoint always fails at the transport level
  // before any HTTP status exists.
  const std::string closed_port = "https://127.0.0.1:1/latest.json";
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, HttpsServer::Handler>> endpoints;  // path, handler
    bool closed_first = false;  // put an endpoint nobody listens on first
    std::string outcome;        // "record", "none", or the error text (a prefix when ending in "*")
    std::vector<std::string> not_requested;
  };
  // The rules these cases pin down. A 204 ends the pass with no update. 404, 500 and a 301 without
  // Location move on without reading the body; the 500's "oops" and the 404's "{}" are never
  // decoded. A 200 body that is not JSON ends the check at once. An invalid manifest or transport
  // error is remembered until a later endpoint succeeds, and a later invalid manifest replaces it.
  // Any 2xx other than 204, such as 203, is read.
  const Case cases[] = {
      {"204 ends the pass with no update",
       {{"/a", status_only(204)}, {"/b", json(good)}},
       false,
       "none",
       {"/b"}},
      {"404 alone",
       {{"/a", status_only(404)}},
       false,
       "Could not fetch a valid release JSON from the remote",
       {}},
      {"404, 500, 301 without Location: nothing remembered",
       {{"/a", status_only(404)}, {"/b", json("oops", 500)}, {"/c", status_only(301)}},
       false,
       "Could not fetch a valid release JSON from the remote",
       {}},
      {"404 then a manifest", {{"/a", json("{}", 404)}, {"/b", json(good)}}, false, "record", {}},
      {"body not JSON ends the check at once",
       {{"/a", json("<html>not json</html>")}, {"/b", json(good)}},
       false,
       "error decoding response body: *",
       {"/b"}},
      {"empty 200 body is not JSON",
       {{"/a", json("")}},
       false,
       "error decoding response body: *",
       {}},
      {"invalid manifest remembered, then forgotten",
       {{"/a", json(R"({"version":5})")}, {"/b", json(good)}},
       false,
       "record",
       {}},
      {"invalid manifest remembered through a 404",
       {{"/a", json(R"({"version":"1.2"})")}, {"/b", status_only(404)}},
       false,
       "unexpected end of input while parsing patch version number in `1.2`",
       {}},
      {"the last invalid manifest is reported",
       {{"/a", json(R"({"version":5})")}, {"/b", json(R"({})")}},
       false,
       "missing field `version`",
       {}},
      {"transport failure remembered",
       {{"/a", status_only(404)}},
       true,
       "error sending request for url (https://127.0.0.1:1/latest.json): *",
       {}},
      {"transport failure, then a manifest", {{"/a", json(good)}}, true, "record", {}},
      {"2xx other than 200 reads the body", {{"/a", json(good, 203)}}, false, "record", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh server per case keeps request logs, and the not_requested check, from mixing across
    // cases.
    HttpsServer server;
    std::vector<std::string> endpoints;
    if (c.closed_first) endpoints.push_back(closed_port);
    for (const auto& [path, handler] : c.endpoints) {
      server.on_get(path, handler);
      endpoints.push_back(server.url(path));
    }
    auto result = check(config(endpoints));
    if (c.outcome == "record") {
      ASSERT_TRUE(result) << result.error().message;
      ASSERT_TRUE(result->has_value());
      EXPECT_EQ((*result)->version, "1.2.0");
    } else if (c.outcome == "none") {
      ASSERT_TRUE(result) << result.error().message;
      EXPECT_FALSE(result->has_value());
    } else {
      ASSERT_FALSE(result);
      // A trailing "*" makes the rest a prefix. rfind(prefix, 0) can only match at position 0, so
      // it returns 0 exactly when the message starts with the prefix.
      if (c.outcome.back() == '*') {
        const std::string prefix = c.outcome.substr(0, c.outcome.size() - 1);
        EXPECT_EQ(result.error().message.rfind(prefix, 0), 0u) << result.error().message;
      } else {
        EXPECT_EQ(result.error().message, c.outcome);
      }
    }
    // Proves the pass stopped: no request in this case's log may have reached an endpoint listed
    // after the one that ended it.
    for (const auto& path : c.not_requested) {
      for (const auto& request : server.requests()) {
        EXPECT_NE(request.path, path) << "endpoint after the end of the pass was requested";
      }
    }
  }
}

// The placeholders are filled from the platform (darwin, aarch64, app) and the running version,
// "1.0.9+build", which carries build metadata.
TEST_F(CheckTest, SendsTheManifestHeadersToTheSubstitutedEndpoint) {
  server_.on_get("/darwin/aarch64/app/1.0.9+build/latest.json", status_only(204));
  auto result = check(
      config({server_.url("/{{target}}/{{arch}}/{{bundle_type}}/{{current_version}}/latest.json")}),
      "1.0.9+build");
  ASSERT_TRUE(result) << result.error().message;
  const auto requests = server_.requests();
  // One request only: the 204 from the first and only endpoint ends the check with no update.
  ASSERT_EQ(requests.size(), 1u);
  // httplib hands the path over decoded; the encoded "+" is what keeps it from being a blank.
  EXPECT_EQ(requests[0].path, "/darwin/aarch64/app/1.0.9+build/latest.json");
  EXPECT_EQ(requests[0].accept, "application/json");
  EXPECT_EQ(requests[0].user_agent, "velmora-updater/1.0");
}

// Every case caps the manifest at 1024 bytes and the stall time at one second. The expected text
// is searched for anywhere in the client's error message.
TEST_F(CheckTest, TransportRulesEndTheRequestWithTheClientsError) {
  struct Case {
    std::string name;
    HttpsServer::Handler handler;
    bool system_ca = false;
    std::string error_part;
  };
  // 4096 blanks are valid JSON whitespace ahead of the manifest, so these bodies fail only because
  // of their size. They are 4096 plus the manifest's length, above the 1024 limit, both with a
  // Content-Length and when sent chunked.
  const std::string big(4096, ' ');
  const Case cases[] = {
      {"redirect to plain HTTP",
       [](const httplib::Request&, httplib::Response& response) {
         response.set_redirect("http://127.0.0.1:1/latest.json");
       },
       false, "Protocol \"http\""},
      {"the system store does not know the test CA", json(single("1.2.0")), true, "certificate"},
      {"stalled answer",
       [this](const httplib::Request&, httplib::Response& response) {
         // Holds the reply for four seconds, well past the one-second stall timeout set below, so
         // the client gives up first.
         server_.hold(std::chrono::seconds(4));
         response.set_content(single("1.2.0"), "application/json");
       },
       false, "too slow"},
      {"manifest announced above the limit", json(big + single("1.2.0")), false,
       "is larger than the limit of 1024 bytes"},
      {"chunked manifest above the limit", HttpsServer::chunked(big + single("1.2.0"), 100), false,
       "is larger than the limit of 1024 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.on_get("/latest.json", c.handler);
    UpdaterConfig settings = config({manifest_url()});
    // With ca_pem empty the client relies on the system store, which does not contain the loopback
    // server's test CA.
    if (c.system_ca) settings.ca_pem.clear();
    settings.limits.stall_timeout = std::chrono::seconds(1);
    settings.limits.max_manifest_bytes = 1024;
    auto result = check(settings);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().message.find(c.error_part), std::string::npos)
        << result.error().message;
  }
}

// A redirect from /latest.json to /moved.json on the same HTTPS server is followed and its
// manifest offered. The second half shows that the size limit applies only to bodies that are
// read.
TEST_F(CheckTest, RedirectsWithinHttpsAreFollowedAndNonSuccessBodiesAreNotRead) {
  server_.on_get("/latest.json", [this](const httplib::Request&, httplib::Response& response) {
    response.set_redirect(server_.url("/moved.json"));
  });
  server_.on_get("/moved.json", json(single("1.2.0")));
  auto result = check(config({manifest_url()}));
  ASSERT_TRUE(result) << result.error().message;
  ASSERT_TRUE(result->has_value());
  EXPECT_EQ((*result)->version, "1.2.0");

  // A 404 with a body far above the manifest limit is still just a 404.
  server_.on_get("/latest.json", json(std::string(8192, 'x'), 404));
  UpdaterConfig small = config({manifest_url()});
  small.limits.max_manifest_bytes = 1024;
  result = check(small);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Could not fetch a valid release JSON from the remote");
}

// Shows which inputs make_updater itself rejects (no endpoints, an executable outside a bundle)
// and which are only found out by check() (a running version that is not semver, an endpoint that
// does not parse).
TEST_F(CheckTest, ObtainingAnUpdater) {
  UpdaterConfig none = config({});
  auto updater = make_updater(none, environment());
  ASSERT_FALSE(updater);
  EXPECT_EQ(updater.error().message, "Updater does not have any endpoints set.");

  UpdaterEnvironment bare = environment();
  // With no bundle directories above the executable, make_updater fails to derive the extract
  // path.
  bare.executable_path = "velmora_widget";
  updater = make_updater(config({manifest_url()}), bare);
  ASSERT_FALSE(updater);
  EXPECT_EQ(updater.error().message, "Failed to determine updater package extract path.");

  // A running version that is not a semantic version fails the check, not the process.
  auto result = check(config({manifest_url()}), "one");
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message.find("`one`"), std::string::npos);

  // An endpoint that does not parse ends the check with the parser's text.
  result = check(config({"not a url"}));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message.rfind("invalid URL: ", 0), 0u) << result.error().message;

  // On this host the built-in platform reports an "app" bundle type, matching kMac.
  EXPECT_EQ(build_platform().bundle_type, "app");
}

}  // namespace
}  // namespace velmora::updater
