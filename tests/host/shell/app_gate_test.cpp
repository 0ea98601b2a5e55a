/*
 * Checks that AppGate passes each call through to a FakeApp while open and, once closed, reaches
 * the application no more: lookups answer null or empty, status calls fail, and the other calls
 * are dropped. Emit and restart never enter the fake's call list, so the tests read them from its
 * mutex-guarded emitted list and restart count. One test races four worker threads against close
 * and against destroying the application, and another holds a call inside the fake's emit hook to
 * show that close waits for it.
 */
#include "shell/app_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_shell.h"

namespace velmora::shell {
namespace {

using testing::Calls;
using testing::FakeApp;

TEST(AppGate, PassesEveryCallThroughWhileOpenAndDropsThemOnceClosed) {
  FakeApp app;
  app.connected = {Monitor{.origin = {0, 0},
                           .width_physical = 2880,
                           .height_physical = 1800,
                           .scale_factor = 2,
                           .primary = true}};
  AppGate gate(app);
  EXPECT_TRUE(gate.is_open());

  EXPECT_EQ(gate.window("main"), app.main_window.get());
  EXPECT_EQ(gate.window("other"), nullptr);
  ASSERT_EQ(gate.monitors().size(), 1u);
  EXPECT_EQ(gate.monitors().front().width_physical, 2880);
  gate.on_monitors_changed([] {});
  gate.emit("update-status", {{"status", "checking"}});
  gate.exit(0);
  gate.restart();
  EXPECT_TRUE(gate.set_accessory_activation_policy().ok());
  EXPECT_TRUE(gate.create_tray(TraySpec{}).ok());
  // "monitors" appears twice because both the size check and the front() check call monitors(),
  // and "create_tray:0" is the item count of an empty TraySpec.
  EXPECT_EQ(app.calls,
            (Calls{"window:main", "window:other", "monitors", "monitors", "on_monitors_changed",
                   "exit:0", "set_accessory_activation_policy", "create_tray:0"}));
  EXPECT_EQ(app.emitted().size(), 1u);
  EXPECT_EQ(app.restarts(), 1);

  gate.close();
  gate.close();  // a second close changes nothing
  EXPECT_FALSE(gate.is_open());
  // After this clear, any entry in the list could only have come from the closed gate reaching the
  // application.
  app.calls.clear();
  EXPECT_EQ(gate.window("main"), nullptr);
  EXPECT_TRUE(gate.monitors().empty());
  gate.on_monitors_changed([] {});
  gate.emit("update-status", {{"status", "downloading"}});
  gate.exit(3);
  gate.restart();
  EXPECT_FALSE(gate.set_accessory_activation_policy().ok());
  const Status tray = gate.create_tray(TraySpec{});
  ASSERT_FALSE(tray.ok());
  EXPECT_EQ(tray.error().message, "the application has ended");
  EXPECT_TRUE(app.calls.empty());
  EXPECT_EQ(app.emitted().size(), 1u);
  EXPECT_EQ(app.restarts(), 1);
}

// The fault this guards against: a detached update thread reporting into an application
// object that the run function has already destroyed. Under AddressSanitizer any call that
// reached the destroyed object would be reported as a use after free.
TEST(AppGate, WorkerThreadsCallingOnAfterTheApplicationIsGoneReachNothing) {
  // Held on the heap so that reset can destroy the application while the gate and the workers are
  // still alive.
  auto app = std::make_unique<FakeApp>();
  AppGate gate(*app);
  std::atomic<bool> stop{false};
  std::atomic<int> calls_made{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < 4; ++i) {
    // Every worker emits, worker 0 also restarts and worker 1 also exits, so all three kinds of
    // forwarded call race the close.
    workers.emplace_back([&, i] {
      while (!stop) {
        gate.emit("update-status", {{"status", "downloading"}, {"progress", i}});
        if (i == 0) gate.restart();
        if (i == 1) gate.exit(0);
        ++calls_made;
      }
    });
  }
  while (calls_made < 200) std::this_thread::yield();
  gate.close();
  const std::size_t emitted_at_close = app->emitted().size();
  const int restarts_at_close = app->restarts();
  EXPECT_GT(emitted_at_close, 0u);
  // Waiting for 200 more rounds means the workers made calls after close returned, so any growth
  // in the counts would show a call that got through.
  const int made_at_close = calls_made;
  while (calls_made < made_at_close + 200) std::this_thread::yield();
  EXPECT_EQ(app->emitted().size(), emitted_at_close);
  EXPECT_EQ(app->restarts(), restarts_at_close);

  app.reset();  // the application is destroyed while the workers keep calling
  const int made_after_destruction = calls_made;
  while (calls_made < made_after_destruction + 200) std::this_thread::yield();
  // The workers are joined before the vector is destroyed, which happens before the gate is,
  // because destroying a joinable std::thread ends the program.
  stop = true;
  for (auto& worker : workers) worker.join();
}

TEST(AppGate, CloseWaitsForACallThatIsPassingThrough) {
  FakeApp app;
  AppGate gate(app);
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Runs inside FakeApp::emit before the event is recorded, so the worker stays inside the
  // application call until it is released.
  app.on_emit = [&](const nlohmann::ordered_json&) {
    entered.set_value();
    released.wait();
  };
  std::thread worker([&] { gate.emit("update-status", {{"status", "restarting"}}); });
  entered.get_future().wait();

  std::atomic<bool> closed{false};
  std::thread closer([&] {
    gate.close();
    closed = true;
  });
  // The pause gives close time to return if it were not waiting, and the check below holds only
  // while close is still blocked.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The application is still in use by the worker: close must not have returned.
  EXPECT_FALSE(closed);
  release.set_value();
  worker.join();
  closer.join();
  EXPECT_TRUE(closed);
  EXPECT_EQ(app.emitted().size(), 1u);
}

}  // namespace
}  // namespace velmora::shell
