import { test } from "node:test";
import assert from "node:assert/strict";
import { loadPage, assertNoErrors } from "./harness.js";

const NOW = new Date(2026, 5, 15, 12);
const panelState = (page) => ({
  panel: !page.$("update-status").hidden,
  message: page.text("update-message"),
  button: page.text("install-update-btn"),
  buttonShown: !page.$("install-update-btn").hidden,
  enabled: !page.$("install-update-btn").disabled,
});
const lastHeight = (page) =>
  page
    .commands()
    .filter(([c]) => c === "set_height")
    .map(([, a]) => a.height)
    .pop();

test("each update status as the panel shows it", async () => {
  const row = (panel, message, button, buttonShown, enabled) => ({
    panel,
    message,
    button,
    buttonShown,
    enabled,
  });
  const table = [
    [
      { status: "available", version: "1.2.0", message: "x" },
      row(true, "Update 1.2.0 available", "Update", true, true),
    ],
    [{ status: "available", version: null }, row(true, "Update available", "Update", true, true)],
    [{ status: "checking", message: "Looking" }, row(true, "Looking", "Checking", true, false)],
    [{ status: "checking", message: null }, row(true, "", "Checking", true, false)],
    [
      { status: "downloading", progress: 42, message: "x" },
      row(true, "Downloading update 42%", "42%", true, false),
    ],
    [
      { status: "downloading", progress: 42.5 },
      row(true, "Downloading update 42.5%", "42.5%", true, false),
    ],
    [
      { status: "downloading", progress: "42" },
      row(true, "Downloading update", "Downloading", true, false),
    ],
    [
      { status: "downloading", progress: null },
      row(true, "Downloading update", "Downloading", true, false),
    ],
    [
      { status: "installing", message: "x" },
      row(true, "Installing update", "Installing", true, false),
    ],
    [{ status: "restarting", message: "x" }, row(true, "Relaunching", "Relaunching", true, false)],
    [{ status: "error", message: "" }, row(true, "Update failed", "Retry", true, true)],
    [
      { status: "error", message: "Could not check for updates: boom" },
      row(true, "Could not check for updates: boom", "Retry", true, true),
    ],
    [
      { status: "no_update", message: "" },
      row(true, "Velmora Widget is up to date", "Update", false, false),
    ],
    [{ status: "no_update", message: "Fine" }, row(true, "Fine", "Update", false, false)],
    [{ status: "mystery", message: "?" }, row(false, "?", "Update", false, false)],
    [{ status: "toString" }, row(false, "", "Update", false, false)],
    [{}, row(false, "", "Update", false, false)],
    [null, row(false, "", "Update", false, false)],
  ];
  const page = await loadPage({ now: NOW });
  for (const [payload, expected] of table) {
    await page.emit({ status: "available", version: "0.0.1" });
    page.reset();
    await page.emit(payload);
    assert.deepEqual(panelState(page), expected, JSON.stringify(payload));
    // The window grows by 46 while the panel is shown.
    assert.equal(lastHeight(page), expected.panel ? undefined : 345, JSON.stringify(payload));
  }
  assert.ok(page.logs.some((l) => l.text.startsWith("[velmora-widget] update status received")));
  assertNoErrors(assert, page);
});

test("no_update hides after 3000 ms unless another status comes first", async (t) => {
  await t.test("hides and shrinks the window", async () => {
    const page = await loadPage({ now: NOW });
    page.reset();
    await page.emit({ status: "no_update", message: "" });
    assert.deepEqual(page.commands(), [["set_height", { height: 391 }]]);
    page.clock.advance(2999);
    assert.equal(page.$("update-status").hidden, false);
    page.clock.advance(1);
    assert.equal(page.$("update-status").hidden, true);
    assert.deepEqual(page.commands(), [
      ["set_height", { height: 391 }],
      ["set_height", { height: 345 }],
    ]);
  });
  await t.test("checking within 3000 ms keeps the panel shown", async () => {
    const page = await loadPage({ now: NOW });
    await page.emit({ status: "no_update" });
    page.clock.advance(2000);
    await page.emit({ status: "checking" });
    page.clock.advance(5000);
    assert.equal(page.$("update-status").hidden, false);
    assert.equal(page.text("install-update-btn"), "Checking");
  });
});

test("the status at start-up, the daily check and the button", async (t) => {
  await t.test("a cached status is applied once the listener is ready", async () => {
    const page = await loadPage({
      now: NOW,
      onInvoke: (c) =>
        c === "get_update_status" ? { status: "available", version: "1.2.0" } : null,
    });
    assert.equal(page.text("update-message"), "Update 1.2.0 available");
    assert.equal(lastHeight(page), 391);
    page.reset();
    page.click("install-update-btn");
    assert.deepEqual(page.commands(), [["install_update", {}]]);
  });
  await t.test("no cached status leaves the panel as it is", async () => {
    const page = await loadPage({ now: NOW });
    assert.ok(page.$("update-status").hidden);
    assert.deepEqual(page.commands().slice(-1), [["get_update_status", {}]]);
  });
  await t.test("Retry asks for the install again", async () => {
    const page = await loadPage({ now: NOW });
    await page.emit({ status: "error", message: "" });
    page.reset();
    page.click("install-update-btn");
    assert.deepEqual(page.commands(), [["install_update", {}]]);
  });
  await t.test("failures are logged and the daily check still runs", async () => {
    const page = await loadPage({
      now: NOW,
      listenFails: true,
      onInvoke: (c) => {
        if (c === "get_update_status") throw new Error("no state");
        if (c === "check_for_updates") return Promise.reject(new Error("offline"));
        return null;
      },
    });
    const errors = page.logs.filter((l) => l.level === "error").map((l) => l.text);
    assert.ok(errors.some((e) => e.startsWith("Failed to listen for update status")));
    assert.ok(errors.some((e) => e.startsWith("Failed to load update status")));
    page.reset();
    page.clock.advance(86400000 - 1);
    assert.deepEqual(
      page.commands().filter(([c]) => c === "check_for_updates"),
      [],
    );
    page.clock.advance(1);
    await page.flush();
    assert.deepEqual(
      page.commands().filter(([c]) => c === "check_for_updates"),
      [["check_for_updates", { quiet: true }]],
    );
    assert.ok(page.logs.some((l) => l.text.includes("periodic updater check requested")));
    assert.ok(page.logs.some((l) => l.level === "error" && l.text.includes("check_for_updates")));
    page.clock.advance(86400000);
    assert.equal(page.commands().filter(([c]) => c === "check_for_updates").length, 2);
  });
});

test("a message that wraps grows the window by its extra lines", async () => {
  const page = await loadPage({ now: NOW });
  const message = page.$("update-message");
  // jsdom has no layout: give the message the line height of the stylesheet and the height
  // of four wrapped lines.
  message.style.lineHeight = "13px";
  Object.defineProperty(message, "scrollHeight", {
    get: () => (message.textContent.length > 40 ? 52 : 13),
  });
  page.reset();
  await page.emit({
    status: "error",
    message:
      "Could not install update: The signature was created with a different key than the one provided",
  });
  await page.emit({ status: "checking", message: "" });
  assert.deepEqual(page.commands(), [
    ["set_height", { height: 391 + 3 * 13 }],
    ["set_height", { height: 391 }],
  ]);
});
