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

test("messages show their readable part; the whole text is in the tooltip and the console", async () => {
  const url = "https://updates.velmora.app/widget/linux/x86_64/app/1.0.9/latest.json";
  const hash = "3f9a".repeat(16);
  // [message from the host, what the panel shows]
  const table = [
    [
      `Could not check for updates: error sending request for url (${url}): Connection refused`,
      "Could not check for updates: the update server could not be reached.",
    ],
    [
      `Could not install update: error sending request for url (${url}): Operation timed out`,
      "Could not install update: the update server could not be reached.",
    ],
    [
      "Could not install update: version 1.2.0 could not be started (exit status 3); version 1.0.9 was kept.",
      "Could not install update: version 1.2.0 could not be started; version 1.0.9 was kept.",
    ],
    [
      "Could not install update: The signature was created with a different key than the one provided",
      "Could not install update: The signature was created with a different key than the one…",
    ],
    [
      `Could not initialize updater: ${url}`,
      "Could not initialize updater: see the log for details.",
    ],
    [
      `Could not install update: the package digest ${hash} does not match [sha256]`,
      "Could not install update: the package digest does not match",
    ],
    [
      `Could not check for updates: the manifest at ${url} is not JSON (line 1`,
      "Could not check for updates: the manifest at is not JSON",
    ],
    // Short and readable: as it came.
    ["Could not check for updates: boom", "Could not check for updates: boom"],
  ];
  const page = await loadPage({ now: NOW });
  for (const [message, shown] of table) {
    await page.emit({ status: "error", message });
    const el = page.$("update-message");
    assert.equal(el.textContent, shown, message);
    assert.ok(shown.length <= 91 && !shown.includes("://"), shown);
    const cut = shown !== message;
    assert.equal(el.title, cut ? message : "", message);
    assert.equal(
      page.logs.some((l) => l.text.includes(`update message in full: ${message}`)),
      cut,
      message,
    );
  }
  // Sentence case as written, wrapped at blanks only.
  const style = page.window.getComputedStyle(page.$("update-message"));
  assert.deepEqual(
    [style.textTransform, style.overflowWrap, style.wordBreak, style.overflow],
    ["none", "normal", "normal", "hidden"],
  );
  assertNoErrors(assert, page);
});

test("release notes come with the offer as plain text, counted into the window's height", async () => {
  const page = await loadPage({ now: NOW });
  const notes = page.$("update-notes");
  const message = page.$("update-message");
  // jsdom has no layout: 13 px lines, and the notes wrap onto one line per 25 characters.
  for (const el of [notes, message]) el.style.lineHeight = "13px";
  Object.defineProperty(message, "scrollHeight", { get: () => 13 });
  Object.defineProperty(notes, "scrollHeight", {
    get: () => 13 * Math.ceil(notes.textContent.length / 25),
  });
  const long = "Faster start-up and a clearer update panel. ".repeat(6);
  // [payload, notes shown (null: hidden), tooltip, height]
  const table = [
    [{ status: "available", version: "1.2.0" }, null, "", 391],
    [{ status: "available", version: "1.2.0", notes: "  \n " }, null, "", 391],
    [
      { status: "available", version: "1.2.0", notes: "<b>Fixes</b> the clock.\n\n- Faster" },
      "<b>Fixes</b> the clock. - Faster",
      "",
      391 + 4 + 2 * 13,
    ],
    [
      { status: "available", version: "1.2.0", notes: long },
      "Faster start-up and a clearer update panel. Faster start-up and a clearer update " +
        "panel. Faster start-up and a clearer update panel. Faster…",
      long.trim(),
      // Six lines' worth, drawn and counted as three.
      391 + 4 + 3 * 13,
    ],
    // Only with the offer.
    [{ status: "downloading", progress: 5, notes: "Fixes" }, null, "", 391],
    [{ status: "error", message: "x", notes: "Fixes" }, null, "", 391],
  ];
  for (const [payload, shown, title, height] of table) {
    await page.emit({ status: "checking" });
    page.reset();
    await page.emit(payload);
    const what = JSON.stringify(payload);
    assert.equal(notes.hidden, shown === null, what);
    if (shown !== null) {
      assert.equal(notes.textContent, shown, what);
      assert.equal(notes.children.length, 0, "never markup");
      assert.equal(notes.title, title, what);
    }
    assert.equal(lastHeight(page) ?? 391, height, what);
  }
  assertNoErrors(assert, page);
});

test("offers, failures and the end of an update are announced once each", async () => {
  const page = await loadPage({ now: NOW });
  const live = page.$("update-announcer");
  assert.equal(live.getAttribute("aria-live"), "polite");
  assert.equal(live.getAttribute("role"), "status");
  assert.ok(!page.$("update-status").contains(live), "outside the panel, which hides");
  const said = [];
  new page.window.MutationObserver(() => said.push(live.textContent)).observe(live, {
    childList: true,
    characterData: true,
    subtree: true,
  });
  const steps = [
    { status: "available", version: "1.2.0" },
    // The cached status fetched after the event: said already.
    { status: "available", version: "1.2.0" },
    { status: "checking", message: "Preparing update..." },
    ...[0, 10, 50, 100].map((progress) => ({ status: "downloading", progress })),
    { status: "error", message: "Could not install update: disk full" },
    { status: "error", message: "Could not install update: disk full" },
    { status: "checking", message: "Preparing update..." },
    { status: "error", message: "Could not install update: disk full" },
    { status: "installing" },
    { status: "restarting" },
    { status: "no_update", message: "" },
  ];
  for (const payload of steps) await page.emit(payload);
  await page.flush();
  assert.deepEqual(said, [
    "Update 1.2.0 available",
    "Could not install update: disk full",
    "Could not install update: disk full",
    "Update installed, relaunching",
    "Velmora Widget is up to date",
  ]);
});
