/*
 * Checks the payload that update tasks send to the page and keep in UpdateState. to_json writes
 * status, message, version and progress in that order, with null for absent values, and adds notes
 * only when they are given. get_update_status answers JSON null until something is cached, and
 * emit_update_status caches the payload before it broadcasts through the app. FakeApp's on_emit
 * hook runs inside emit, before the event is recorded, so these tests can read the cache at the
 * moment of sending or make sending throw.
 */
#include "update_flow/update_status.h"

#include <gtest/gtest.h>

#include "support/fake_shell.h"

namespace velmora::update {
namespace {

using testing::FakeApp;

// Whole dump() strings are compared, so both the member order and the null written for an absent
// version or progress are checked, not only the values.
TEST(UpdateStatusPayloadTest, JsonHasFourMembersInOrderWithNulls) {
  const UpdateStatusPayload available{"available", "Update 1.2.0 is available.", "1.2.0",
                                      std::nullopt};
  EXPECT_EQ(available.to_json().dump(),
            R"({"status":"available","message":"Update 1.2.0 is available.",)"
            R"("version":"1.2.0","progress":null})");

  const UpdateStatusPayload unknown_size{"downloading", "Downloading update...", "1.2.0",
                                         std::nullopt};
  EXPECT_EQ(unknown_size.to_json().dump(),
            R"({"status":"downloading","message":"Downloading update...",)"
            R"("version":"1.2.0","progress":null})");

  // The progress is a number, not a character, at both ends of its range.
  const UpdateStatusPayload at_42{"downloading", "Downloading update...", "1.2.0", 42};
  EXPECT_EQ(at_42.to_json().dump(), R"({"status":"downloading","message":"Downloading update...",)"
                                    R"("version":"1.2.0","progress":42})");
  // The dumped text alone could pass if the value were stored as text elsewhere; is_number_integer
  // confirms that progress is held as a JSON integer.
  EXPECT_TRUE(at_42.to_json()["progress"].is_number_integer());
  const UpdateStatusPayload installing{"installing", "Installing update...", std::nullopt, 100};
  EXPECT_EQ(installing.to_json().dump(),
            R"({"status":"installing","message":"Installing update...",)"
            R"("version":null,"progress":100})");
  // A progress of 0 is a real value and must come out as 0, not be dropped or written as null the
  // way an absent one is.
  const UpdateStatusPayload zero{"downloading", "Downloading update 1.2.0...", "1.2.0", 0};
  EXPECT_EQ(zero.to_json()["progress"], 0);

  // Text that needs escaping stays intact.
  const UpdateStatusPayload error{"error", "Could not check for updates: \"quoted\"\n",
                                  std::nullopt, std::nullopt};
  // Parsing the dump back, rather than comparing raw text, checks that the quote and newline
  // survive escaping and unescaping intact.
  EXPECT_EQ(nlohmann::ordered_json::parse(error.to_json().dump())["message"],
            "Could not check for updates: \"quoted\"\n");
}

// notes is an optional fifth constructor argument: when set, to_json appends it after progress,
// and once it is reset the key is left out entirely, so exactly four members remain.
TEST(UpdateStatusPayloadTest, NotesFollowTheFourMembersOnlyWhenGiven) {
  UpdateStatusPayload available{"available", "Update 1.2.0 is available.", "1.2.0", std::nullopt,
                                "Fixes \"the clock\"."};
  EXPECT_EQ(available.to_json().dump(),
            R"({"status":"available","message":"Update 1.2.0 is available.",)"
            R"("version":"1.2.0","progress":null,"notes":"Fixes \"the clock\"."})");
  available.notes.reset();
  EXPECT_FALSE(available.to_json().contains("notes"));
  EXPECT_EQ(available.to_json().size(), 4u);

  // emit_update_status takes notes as a trailing argument and passes it both to the broadcast and
  // to the cache; equal dumps show that the two hold the same JSON.
  FakeApp app;
  UpdateState state;
  emit_update_status(app, state, "available", "Update 1.2.0 is available.", "1.2.0", std::nullopt,
                     "Fixes.");
  ASSERT_EQ(app.emitted().size(), 1u);
  EXPECT_EQ(app.emitted()[0].payload["notes"], "Fixes.");
  auto cached = get_update_status(state);
  ASSERT_TRUE(cached.ok());
  EXPECT_EQ(cached->dump(), app.emitted()[0].payload.dump());
}

// get_update_status succeeds even when nothing is cached and returns JSON null, not an error;
// caching nullopt empties the cache back to that null.
TEST(UpdateStateTest, GetUpdateStatusIsNullUntilCachedAndNullAgainWhenEmptied) {
  UpdateState state;
  auto before = get_update_status(state);
  ASSERT_TRUE(before.ok());
  EXPECT_TRUE(before->is_null());

  const UpdateStatusPayload available{"available", "Update 1.2.0 is available.", "1.2.0",
                                      std::nullopt};
  cache_update_status(state, available);
  auto after = get_update_status(state);
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(after->dump(), available.to_json().dump());

  cache_update_status(state, std::nullopt);
  auto emptied = get_update_status(state);
  ASSERT_TRUE(emptied.ok());
  EXPECT_TRUE(emptied->is_null());
}

// on_emit reads the cache from inside emit, before the event is recorded, so a matching payload
// for each call proves the cache was already updated when the broadcast went out.
TEST(EmitUpdateStatusTest, CachesBeforeBroadcasting) {
  FakeApp app;
  UpdateState state;
  std::vector<nlohmann::ordered_json> cached_at_emit;
  app.on_emit = [&](const nlohmann::ordered_json&) {
    auto cached = get_update_status(state);
    ASSERT_TRUE(cached.ok());
    cached_at_emit.push_back(*cached);
  };

  emit_update_status(app, state, "checking", "Checking for updates...", std::nullopt, std::nullopt);
  emit_update_status(app, state, "downloading", "Downloading update...", "1.2.0", 42);

  const auto emitted = app.emitted();
  ASSERT_EQ(emitted.size(), 2u);
  ASSERT_EQ(cached_at_emit.size(), 2u);
  for (std::size_t i = 0; i < emitted.size(); ++i) {
    // Every status broadcast goes out under the single event name update-status.
    EXPECT_EQ(emitted[i].event, "update-status");
    EXPECT_EQ(cached_at_emit[i].dump(), emitted[i].payload.dump());
  }
  EXPECT_EQ(emitted[1].payload.dump(),
            R"({"status":"downloading","message":"Downloading update...",)"
            R"("version":"1.2.0","progress":42})");
}

// on_emit throws, standing for a broadcast that fails. The test completes only if
// emit_update_status absorbs the throw, and the status cached before the broadcast must still be
// readable afterwards.
TEST(EmitUpdateStatusTest, FailedBroadcastKeepsCachedStatus) {
  FakeApp app;
  UpdateState state;
  app.on_emit = [](const nlohmann::ordered_json&) { throw std::runtime_error("no page"); };
  emit_update_status(app, state, "no_update", "Velmora Widget is up to date.", std::nullopt,
                     std::nullopt);
  auto cached = get_update_status(state);
  ASSERT_TRUE(cached.ok());
  EXPECT_EQ((*cached)["status"], "no_update");
}

}  // namespace
}  // namespace velmora::update
