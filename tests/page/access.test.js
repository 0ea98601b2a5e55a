import { test } from "node:test";
import assert from "node:assert/strict";
import { loadPage, assertNoErrors } from "./harness.js";

const NOW = new Date(2026, 5, 15, 12);
const trip = JSON.stringify([{ name: "Trip", date: "2026-12-25" }]);
const CONTROLS = ["Pin on top", "Translucent card", "Dark theme", "Concise view", "Close"];

test("Tab reaches every control in the order they are drawn", async () => {
  // [storage, what to do, the controls Tab visits]
  const table = [
    [{}, () => {}, [...CONTROLS, "Add a custom event"]],
    [{ customEvents: trip }, () => {}, [...CONTROLS, "Edit Trip", "Add a custom event"]],
    [
      { customEvents: trip },
      (page) => page.click("add-event-btn"),
      // Save stays out of the way while it is disabled.
      [...CONTROLS, "Edit Trip", "Event name", "Event date", "Repeats every year", "Cancel"],
    ],
    [
      { customEvents: trip },
      (page) => {
        page.click(page.document.querySelector(".edit-event-btn"));
      },
      [
        ...CONTROLS,
        "Edit Trip",
        "Event name",
        "Event date",
        "Repeats every year",
        "Save",
        "Cancel",
      ].concat("Delete event"),
    ],
    // The concise view hides the form, the add-event control and Edit.
    [{ customEvents: trip, isConcise: "true" }, () => {}, CONTROLS],
    [
      {},
      async (page) => page.emit({ status: "error", message: "offline" }),
      [...CONTROLS, "Add a custom event", "Retry"],
    ],
  ];
  for (const [storage, act, order] of table) {
    const page = await loadPage({ now: NOW, storage, onInvoke: () => null });
    await act(page);
    assert.deepEqual(page.tabOrder(), order, JSON.stringify(storage));
    assertNoErrors(assert, page);
  }
});

test("toggles expose their state", async () => {
  const page = await loadPage({
    now: NOW,
    storage: { isPinned: "false", theme: "dark", isConcise: "true" },
  });
  const pressed = () =>
    ["pin-btn", "transparency-btn", "theme-toggle-btn", "size-btn"].map((id) =>
      page.$(id).getAttribute("aria-pressed"),
    );
  assert.deepEqual(pressed(), ["false", "false", "true", "true"]);
  for (const id of ["pin-btn", "transparency-btn", "theme-toggle-btn", "size-btn"]) {
    page.click(id);
  }
  assert.deepEqual(pressed(), ["true", "true", "false", "false"]);
  // A fresh start: pinned, nothing else.
  const fresh = await loadPage({ now: NOW });
  assert.deepEqual(
    ["pin-btn", "transparency-btn", "theme-toggle-btn", "size-btn"].map((id) =>
      fresh.$(id).getAttribute("aria-pressed"),
    ),
    ["true", "false", "false", "false"],
  );
});

test("the heading and the counts are text, with the rows as groups", async () => {
  const page = await loadPage({ now: NOW, storage: { customEvents: trip } });
  // Line breaks read as spaces.
  const heading = page.document.querySelector("h1").innerHTML.replace(/<br>/g, " ");
  assert.equal(
    heading
      .replace(/<[^>]*>/g, "")
      .replace(/\s+/g, " ")
      .trim(),
    "You have 28 weeks left of the year.",
  );
  // Each row's texts, as a screen reader meets them one after another.
  const words = (row) =>
    [...row.querySelectorAll("*")]
      .filter((el) => !el.children.length)
      .map((el) => el.textContent.trim())
      .join(" ");
  const rows = [...page.document.querySelectorAll(".metric-row[role='group']")].map(words);
  assert.deepEqual(rows, ["Summer Ends 78 days", "YEAR ENDS 200 days", "Trip 193 days Edit"]);
  // The update panel is a group too (not a live region: download progress would be read
  // out at every step); the date hint is read out as it changes.
  assert.equal(page.$("update-status").getAttribute("role"), "group");
  const hint = page.$("event-date-hint");
  assert.ok(hint.tagName === "OUTPUT" || hint.getAttribute("role") === "status", "a live region");
});

test("Enter saves the form and Escape cancels it", async (t) => {
  const open = async (storage = {}) => {
    const page = await loadPage({ now: NOW, storage });
    page.$("add-event-btn").focus();
    page.key("Enter");
    assert.equal(page.document.activeElement, page.$("event-name-input"), "focus in the form");
    return page;
  };
  await t.test("Enter in either field saves a valid event", async () => {
    for (const field of ["event-name-input", "event-date-input"]) {
      const page = await open();
      page.type("event-name-input", "Trip");
      page.type("event-date-input", "12/25/2026");
      page.$(field).focus();
      page.key("Enter");
      assert.deepEqual(page.events(), [{ name: "Trip", date: "2026-12-25" }], field);
      assert.ok(!page.shown("event-input-container"));
      // The focus does not vanish with the form.
      assert.equal(page.document.activeElement, page.$("add-event-btn"));
    }
  });
  await t.test("Enter does nothing while Save is disabled", async () => {
    const page = await open();
    page.type("event-name-input", "Trip");
    page.type("event-date-input", "31/02/2027");
    page.key("Enter");
    assert.equal(page.storage.getItem("customEvents"), null);
    assert.ok(page.shown("event-input-container"));
  });
  await t.test("Escape cancels from any part of the form", async () => {
    for (const id of ["event-name-input", "event-date-input", "save-event-btn"]) {
      const page = await open();
      page.type("event-name-input", "Trip");
      page.type("event-date-input", "12/25/2026");
      page.$(id).focus();
      page.key("Escape");
      assert.ok(!page.shown("event-input-container"), id);
      assert.equal(page.storage.getItem("customEvents"), null, id);
      assert.equal(page.document.activeElement, page.$("add-event-btn"), id);
    }
  });
  await t.test("editing with the keyboard: Enter on Edit, Enter in the field", async () => {
    const three = JSON.stringify(
      ["A", "B", "C"].map((name, i) => ({ name, date: `2026-12-2${i}` })),
    );
    const page = await loadPage({ now: NOW, storage: { customEvents: three } });
    const edits = page.document.querySelectorAll(".edit-event-btn");
    edits[1].focus();
    page.key("Enter");
    assert.equal(page.$("event-name-input").value, "B");
    page.type("event-name-input", "Bee");
    page.key("Enter");
    assert.deepEqual(
      page.events().map((e) => e.name),
      ["A", "Bee", "C"],
    );
    // With three events there is no add-event control; the focus goes to the first Edit.
    assert.equal(page.document.activeElement.getAttribute("aria-label"), "Edit A");
  });
});

test("a display update that moves the form leaves the focus where the user types", async () => {
  const now = new Date(2026, 5, 15, 12);
  const two = JSON.stringify([
    { name: "A", date: "2026-12-20" },
    { name: "B", date: "2026-12-21" },
  ]);
  for (const id of ["event-name-input", "event-date-input"]) {
    const page = await loadPage({ now, storage: { customEvents: two } });
    page.click(page.document.querySelectorAll(".edit-event-btn")[0]);
    assert.equal(page.document.activeElement, page.$("event-name-input"), "Edit focuses the name");
    page.$(id).focus();
    // The hourly update puts the form back at its home place, below the rows.
    page.clock.advance(3600000);
    assert.equal(
      page.$("event-input-container").previousElementSibling.id,
      "add-event-link-container",
    );
    assert.equal(page.document.activeElement, page.$(id), id);
  }
});

test("Tab from the last control comes round to the first, and Shift+Tab back", async () => {
  const tab = (page, shiftKey = false) => {
    const event = new page.window.KeyboardEvent("keydown", {
      key: "Tab",
      shiftKey,
      bubbles: true,
      cancelable: true,
    });
    return page.document.activeElement.dispatchEvent(event);
  };
  // [storage, what to do, the last control]
  const table = [
    [{}, () => {}, "add-event-btn"],
    [{ customEvents: trip }, (page) => page.click("add-event-btn"), "cancel-event-btn"],
    [{ isConcise: "true" }, () => {}, "close-btn"],
  ];
  for (const [storage, act, lastId] of table) {
    const page = await loadPage({ now: NOW, storage });
    await act(page);
    const first = page.$("pin-btn");
    const last = page.$(lastId);
    last.focus();
    assert.equal(tab(page), false, `${lastId}: the page moves the focus itself`);
    assert.equal(page.document.activeElement, first, lastId);
    assert.equal(tab(page, true), false);
    assert.equal(page.document.activeElement, last, lastId);
    // Shift+Tab as the web view may pass it on: another key name, Tab's code.
    first.focus();
    const leftTab = new page.window.KeyboardEvent("keydown", {
      key: "Unidentified",
      code: "Tab",
      shiftKey: true,
      bubbles: true,
      cancelable: true,
    });
    assert.equal(first.dispatchEvent(leftTab), false, `${lastId}: Shift+Tab by its code`);
    assert.equal(page.document.activeElement, last, lastId);
    // Between the ends the engine's own order stands.
    page.$("theme-toggle-btn").focus();
    assert.equal(tab(page), true);
    assert.equal(tab(page, true), true);
    assert.equal(page.document.activeElement, page.$("theme-toggle-btn"));
  }
});

test("the form's fields have names, and the date is typed", async () => {
  const page = await loadPage({ now: NOW, language: "en-GB" });
  page.click("add-event-btn");
  const name = page.$("event-name-input");
  const date = page.$("event-date-input");
  assert.deepEqual(
    [name, date].map((el) => el.labels[0].textContent),
    ["Event name", "Event date"],
  );
  // The labels are for screen readers: out of the layout, which the window's height counts.
  for (const el of [name, date]) {
    assert.equal(page.window.getComputedStyle(el.labels[0]).position, "absolute");
  }
  const description = date
    .getAttribute("aria-describedby")
    .split(" ")
    .map((id) => page.$(id).textContent)
    .join(" ")
    .trim();
  assert.equal(description, "Type the date, for example 25/12/2026.");
  // The calendar button is the pointer's: out of the Tab order and of the accessibility tree,
  // and a press on it leaves the focus in the field.
  const calendar = page.$("calendar-icon");
  assert.equal(calendar.tabIndex, -1);
  assert.equal(calendar.getAttribute("aria-hidden"), "true");
  date.focus();
  const press = new page.window.MouseEvent("mousedown", { bubbles: true, cancelable: true });
  assert.equal(calendar.dispatchEvent(press), false);
  assertNoErrors(assert, page);
});

test("round controls keep their shape when pressed, with a round keyboard focus ring", async () => {
  const ids = ["pin-btn", "transparency-btn", "theme-toggle-btn", "size-btn", "close-btn"];
  // jsdom keeps an element's computed style until the document changes: one page per state.
  const idle = await loadPage({ now: NOW });
  for (const id of ids) {
    const style = idle.window.getComputedStyle(idle.$(id));
    assert.deepEqual(
      [style.borderRadius, style.outlineStyle, style.boxShadow],
      ["50%", "none", ""],
      id,
    );
  }
  for (const id of ids) {
    const page = await loadPage({ now: NOW });
    page.$(id).focus();
    // A ring of box shadows follows the circle; jsdom takes every focus as a keyboard one.
    const style = page.window.getComputedStyle(page.$(id));
    assert.equal(style.outlineStyle, "none", id);
    assert.match(
      style.boxShadow,
      /^0 0 0 2px var\(--bg-color\),\s*0 0 0 4px var\(--link-color\)$/,
      id,
    );
  }
});
