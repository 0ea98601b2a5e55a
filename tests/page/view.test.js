import { test } from "node:test";
import assert from "node:assert/strict";
import { loadPage, isoDay, assertNoErrors } from "./harness.js";

const NOW = new Date(2026, 5, 15, 12);
const eventsJson = (n) =>
  JSON.stringify(
    Array.from({ length: n }, (_, i) => ({ name: `E${i}`, date: isoDay(NOW, 10 + i) })),
  );

test("start-up commands and restored view for saved preferences", async () => {
  const listen = ["listen:update-status"];
  const status = ["get_update_status", {}];
  const resize = (isConcise) => ["resize_window", { isConcise }];
  const height = (h) => ["set_height", { height: h }];
  // [storage, commands, body classes, pinned, hint shown, transparent]
  const table = [
    [{}, [listen, resize(false), height(345), status], "", true, true, false],
    [
      { isConcise: "true", customEvents: eventsJson(2) },
      [listen, resize(true), resize(true), height(195), status],
      "concise-mode",
      true,
      true,
      false,
    ],
    [
      { isPinned: "false" },
      [listen, ["toggle_always_on_top", { isPinned: false }], resize(false), height(345), status],
      "",
      false,
      false,
      false,
    ],
    [
      { isPinned: "0", isConcise: "TRUE" },
      [listen, resize(false), height(345), status],
      "",
      true,
      true,
      false,
    ],
    [
      { theme: "dark", isTransparent: "true", customEvents: eventsJson(1) },
      [listen, resize(false), height(390), status],
      "dark-mode",
      true,
      true,
      true,
    ],
    [
      { theme: "Dark", isTransparent: "yes" },
      [listen, resize(false), height(345), status],
      "",
      true,
      true,
      false,
    ],
  ];
  for (const [storage, commands, classes, pinned, hint, transparent] of table) {
    const page = await loadPage({ now: NOW, storage });
    const label = JSON.stringify(storage);
    assert.deepEqual(page.commands(), commands, label);
    assert.equal(page.document.body.className, classes, label);
    assert.equal(page.$("pin-btn").classList.contains("pinned"), pinned, label);
    assert.equal(page.$("pin-hint").classList.contains("show"), hint, label);
    assert.equal(page.$("transparency-btn").classList.contains("active"), transparent, label);
    assert.equal(
      page.document.querySelector(".widget-container").classList.contains("transparent-mode"),
      transparent,
    );
    assert.equal(page.$("save-event-btn").disabled, true);
    assertNoErrors(assert, page);
  }
});

test("window height by view, event count and update panel", async () => {
  const page = await loadPage({ now: NOW });
  const { windowHeight } = page.hook;
  const table = [
    // n, concise, full closed, full open
    [0, 135, 345, 495],
    [1, 165, 390, 530],
    [2, 195, 425, 565],
    [3, 225, 460, 600],
  ];
  for (const [n, concise, closed, open] of table) {
    for (const u of [0, 46]) {
      const panel = u > 0;
      assert.equal(windowHeight(true, false, n, panel), concise + u);
      assert.equal(windowHeight(true, true, n, panel), concise + u);
      assert.equal(windowHeight(false, false, n, panel), closed + u);
      assert.equal(windowHeight(false, true, n, panel), open + u);
    }
  }
});

test("the height follows the page: form, concise view, third event", async () => {
  const page = await loadPage({ now: NOW, storage: { customEvents: eventsJson(2) } });
  page.reset();
  page.click("add-event-btn");
  assert.deepEqual(page.commands(), [["set_height", { height: 565 }]]);
  page.reset();
  page.click("size-btn");
  assert.ok(page.shown("event-input-container"), "the form stays open in the concise view");
  assert.deepEqual(page.commands(), [
    ["resize_window", { isConcise: true }],
    ["set_height", { height: 195 }],
  ]);
  assert.equal(page.storage.getItem("isConcise"), "true");
  page.reset();
  page.click("size-btn");
  assert.deepEqual(page.commands(), [
    ["resize_window", { isConcise: false }],
    ["set_height", { height: 565 }],
  ]);
  assert.equal(page.storage.getItem("isConcise"), "false");
  page.reset();
  page.click("cancel-event-btn");
  assert.deepEqual(page.commands(), [["set_height", { height: 425 }]]);
  // 2 -> 3 events with the form closed: the add button's row stays, holding the note.
  page.reset();
  page.storage.setItem("customEvents", eventsJson(3));
  page.clock.advance(3600000);
  assert.equal(page.rows().length, 3);
  assert.deepEqual(page.commands(), [["set_height", { height: 460 }]]);
  assert.equal(page.shown("add-event-link-container"), true);
  assert.equal(page.rendered(page.$("add-event-btn")), false);
  assert.equal(page.rendered(page.$("add-event-note")), true);
});

test("theme and transparency toggles store but send nothing; pin and close send", async () => {
  const page = await loadPage({ now: NOW });
  page.reset();
  page.click("theme-toggle-btn");
  page.click("transparency-btn");
  assert.deepEqual(page.commands(), []);
  assert.equal(page.storage.getItem("theme"), "dark");
  assert.equal(page.storage.getItem("isTransparent"), "true");
  assert.ok(page.document.body.classList.contains("dark-mode"));
  page.click("theme-toggle-btn");
  page.click("transparency-btn");
  assert.equal(page.storage.getItem("theme"), "light");
  assert.equal(page.storage.getItem("isTransparent"), "false");
  page.click("pin-btn");
  page.click("close-btn");
  assert.deepEqual(page.commands(), [
    ["toggle_always_on_top", { isPinned: false }],
    ["close_window", {}],
  ]);
  assert.equal(page.storage.getItem("isPinned"), "false");
});

test("pin hint timing", async (t) => {
  await t.test("shown for 3000 ms at start-up", async () => {
    const page = await loadPage({ now: NOW });
    page.clock.advance(2999);
    assert.ok(page.$("pin-hint").classList.contains("show"));
    page.clock.advance(1);
    assert.ok(!page.$("pin-hint").classList.contains("show"));
  });
  await t.test("unpinning does not cut short a hint that is showing", async () => {
    const page = await loadPage({ now: NOW, storage: { isPinned: "false" } });
    page.clock.advance(5000);
    page.reset();
    page.click("pin-btn");
    page.clock.advance(1000);
    page.click("pin-btn");
    page.clock.advance(1999);
    assert.ok(page.$("pin-hint").classList.contains("show"));
    page.clock.advance(1);
    assert.ok(!page.$("pin-hint").classList.contains("show"));
    assert.deepEqual(page.commands(), [
      ["toggle_always_on_top", { isPinned: true }],
      ["toggle_always_on_top", { isPinned: false }],
    ]);
  });
  await t.test("a new pin restarts the 3000 ms", async () => {
    const page = await loadPage({ now: NOW });
    page.clock.advance(2000);
    page.click("pin-btn");
    page.click("pin-btn");
    page.clock.advance(2999);
    assert.ok(page.$("pin-hint").classList.contains("show"));
    page.clock.advance(1);
    assert.ok(!page.$("pin-hint").classList.contains("show"));
  });
});

test("which presses start a window drag", async () => {
  const page = await loadPage({ now: NOW, storage: { customEvents: eventsJson(1) } });
  page.$("update-status").hidden = false;
  page.$("event-input-container").style.display = "";
  const q = (sel) => page.document.querySelector(sel);
  const table = [
    [".main-header", 0, true],
    [".main-header", 2, false],
    [".main-header", 1, false],
    ["#season-label", 0, true],
    ["#year-countdown b", 0, true],
    [".divider", 0, true],
    ["#pin-hint", 0, true],
    [".dot-controls", 0, true],
    [".button-row", 0, true],
    ["#events-container .label", 0, true],
    [".edit-event-btn", 0, false],
    ["#add-event-btn", 0, false],
    ["#update-message", 0, false],
    ["#update-status", 0, false],
    ["#pin-icon", 0, false],
    ["#theme-toggle-btn .mode-icon", 0, false],
    ["#size-btn", 0, false],
    ["#close-btn", 0, false],
    ["#event-name-input", 0, false],
    ["#calendar-icon", 0, false],
    ["#event-yearly-input", 0, false],
    ["label[for='event-yearly-input']", 0, false],
    ["#delete-event-btn", 0, false],
    ["#save-event-btn", 0, false],
  ];
  for (const [selector, button, drags] of table) {
    page.reset();
    page.press(q(selector), button);
    const sent = page.commands().filter(([c]) => c === "start_drag");
    assert.deepEqual(sent, drags ? [["start_drag", {}]] : [], `${selector} button ${button}`);
  }
  // After a right click the engine keeps the right button as held, so the next left press
  // fires mousedown without pointerdown; it must still start the drag.
  page.reset();
  page.press(q(".main-header"), 0, { chorded: true });
  assert.deepEqual(page.commands(), [["start_drag", {}]]);
});

test("without the host bridge the page works in full, commands aside", async () => {
  const now = NOW;
  const page = await loadPage({ now, bridge: false });
  assert.equal(page.text("weeks-left"), "28");
  page.click("size-btn");
  page.click("pin-btn");
  page.click("add-event-btn");
  page.type("event-name-input", "Offline");
  page.type("event-date-input", "7/4/2026");
  page.click("save-event-btn");
  page.press(page.document.querySelector(".main-header"));
  page.clock.advance(86400000);
  assert.deepEqual(page.events(), [{ name: "Offline", date: "2026-07-04" }]);
  assert.ok(page.$("update-status").hidden);
  assertNoErrors(assert, page);
});
