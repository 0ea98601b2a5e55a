import { test } from "node:test";
import assert from "node:assert/strict";
import { loadPage, isoDay, assertNoErrors } from "./harness.js";

const NOW = new Date(2026, 5, 15, 12);

test("parseDate", async () => {
  const { parseDate } = (await loadPage({ now: NOW })).hook;
  const table = [
    ["", null],
    ["12/25/26", "2026-12-25"],
    ["7/4/2026", "2026-07-04"],
    [" 7 / 4 / 2026", "2026-07-04"],
    ["7/4x/2026abc", "2026-07-04"],
    ["+7/+4/2026", "2026-07-04"],
    // No roll-over into a neighbouring month or year.
    ["+7/-0/2026", null],
    ["2/30/2026", null],
    ["2/29/2026", null],
    ["2/29/2028", "2028-02-29"],
    ["4/31/2026", null],
    ["13/1/2026", null],
    ["0/1/2026", null],
    ["3/0/2026", null],
    ["31/02/2027", null],
    ["13/45/2027", null],
    ["25/12/2026", null],
    ["1/1/0", "2000-01-01"],
    ["1/1/-5", "1995-01-01"],
    ["1/1/99", "2099-01-01"],
    ["1/1/100", "0100-01-01"],
    ["12/31/9999", "9999-12-31"],
    ["12/32/9999", null],
    ["1/1/10000", null],
    ["1/1/99999999999999", null],
    ["2026-12-25", "2026-12-25"],
    ["2028-02-29", "2028-02-29"],
    ["2026-02-29", null],
    ["2026-02-30", null],
    ["2026-04-31", null],
    ["2026-13-01", null],
    ["2026-00-10", null],
    ["2026-02-32", null],
    ["10000-01-01", null],
    ["12-25-2026", "2026-12-25"],
    ["12-32-2026", null],
    ["12/25/2026/", null],
    ["12/25", null],
    ["a/b/c", null],
    ["12//2026", null],
    ["tomorrow", null],
  ];
  for (const [text, expected] of table) assert.equal(parseDate(text), expected, text);
});

test("adding, editing and deleting events", async () => {
  const page = await loadPage({ now: NOW });
  const add = (name, date) => {
    page.click("add-event-btn");
    assert.ok(!page.shown("delete-event-btn"));
    assert.ok(!page.shown("add-event-link-container"));
    page.type("event-name-input", name);
    page.type("event-date-input", date);
    assert.equal(page.$("save-event-btn").disabled, false, `${name} ${date}`);
    page.click("save-event-btn");
    assert.ok(!page.shown("event-input-container"));
  };
  add("  Trip  ", " 12/25/26 ");
  add("Now", isoDay(NOW));
  add("Soon", "7/4/2026");
  assert.deepEqual(page.events(), [
    { name: "Trip", date: "2026-12-25" },
    { name: "Now", date: "2026-06-15" },
    { name: "Soon", date: "2026-07-04" },
  ]);
  assert.equal(page.storage.getItem("customEvents").includes(" "), false, "compact JSON");
  // Stored as entered, shown soonest first.
  assert.deepEqual(
    page.rows().map((r) => [r.name, r.value, r.critical]),
    [
      ["Now", "Today", true],
      ["Soon", "19 days", false],
      ["Trip", "193 days", false],
    ],
  );
  assert.ok(!page.rendered(page.$("add-event-btn")), "three events hide the add button");

  page.click(page.document.querySelectorAll(".edit-event-btn")[2]);
  assert.equal(page.$("event-name-input").value, "Trip");
  assert.equal(page.$("event-date-input").value, "12/25/2026");
  assert.equal(page.$("event-date-picker").value, "2026-12-25");
  assert.ok(page.shown("delete-event-btn"));
  const tripRow = page.$("events-container").querySelectorAll(".metric-row")[2];
  assert.equal(tripRow.nextElementSibling, page.$("event-input-container"));
  page.type("event-name-input", "Holiday");
  page.click("save-event-btn");
  assert.deepEqual(page.events()[0], { name: "Holiday", date: "2026-12-25" });

  page.click(page.document.querySelectorAll(".edit-event-btn")[0]);
  assert.equal(page.$("event-name-input").value, "Now");
  page.click("delete-event-btn");
  assert.deepEqual(
    page.events().map((e) => e.name),
    ["Holiday", "Soon"],
  );
  page.clock.advance(5000);
  assert.ok(page.rendered(page.$("add-event-btn")), "deleting one brings the add button back");

  page.click("add-event-btn");
  page.type("event-name-input", "Typed");
  page.type("event-date-input", "8/1/2026");
  page.click("cancel-event-btn");
  assert.equal(page.events().length, 2, "cancel stores nothing");
  assertNoErrors(assert, page);
});

test("Save is enabled only for a name and a readable date from today on", async () => {
  const page = await loadPage({ now: NOW });
  page.click("add-event-btn");
  const table = [
    ["Trip", isoDay(NOW), true],
    ["Trip", "6/15/2026", true],
    ["Trip", isoDay(NOW, -1), false],
    ["Trip", "6/14/2026", false],
    ["   ", "12/25/2026", false],
    ["Trip", "", false],
    ["Trip", "2026-02-30", false],
    ["Trip", "12-25-2026", true],
    ["Trip", "12-32-2026", false],
  ];
  for (const [name, date, enabled] of table) {
    page.type("event-name-input", name);
    page.type("event-date-input", date);
    assert.equal(page.$("save-event-btn").disabled, !enabled, `${name}|${date}`);
  }
});

test("an event name is shown as text, never run as markup", async () => {
  const name = "<img src=x onerror=alert(1)><b>bold</b>";
  const page = await loadPage({
    now: NOW,
    storage: { customEvents: JSON.stringify([{ name, date: "2026-12-25" }]) },
  });
  let alerted = false;
  page.window.alert = () => {
    alerted = true;
  };
  await page.flush();
  const label = page.$("events-container").querySelector(".label");
  assert.equal(label.textContent, name);
  assert.equal(label.children.length, 0);
  assert.equal(page.$("events-container").querySelector("img"), null);
  assert.equal(alerted, false);
});

test("past events are pruned from storage for good", async () => {
  const now = new Date(2026, 5, 15, 22);
  const storage = {
    customEvents: JSON.stringify([
      { name: "Gone", date: isoDay(now, -1) },
      { name: "Today", date: isoDay(now) },
      { name: "Later", date: isoDay(now, 5) },
    ]),
  };
  const page = await loadPage({ now, storage });
  assert.deepEqual(
    page.events().map((e) => e.name),
    ["Today", "Later"],
  );
  page.clock.advanceTo(new Date(2026, 5, 16, 0, 0, 1));
  assert.deepEqual(
    page.events().map((e) => e.name),
    ["Later"],
  );
  assert.deepEqual(
    page.rows().map((r) => r.name),
    ["Later"],
  );
});

test("the legacy single-event key", async () => {
  const future = JSON.stringify({ name: "Old", date: "2026-09-01" });
  const past = JSON.stringify({ name: "Old", date: "2026-01-01" });
  // [storage, customEvents after start-up, customEvent after start-up]
  const table = [
    [{ customEvent: future }, [{ name: "Old", date: "2026-09-01" }], null],
    [{ customEvent: past }, [], null],
    [{ customEvent: "{broken" }, [], null],
    [{ customEvents: "[]", customEvent: future }, [], future],
  ];
  for (const [storage, events, legacy] of table) {
    const page = await loadPage({ now: NOW, storage });
    assert.deepEqual(page.events(), events, JSON.stringify(storage));
    assert.equal(page.storage.getItem("customEvent"), legacy);
  }
});

test("damaged stored events keep the valid entries and the page running", async () => {
  const good = { name: "Good", date: "2026-12-25" };
  const table = [
    ["not json", []],
    ['{"name":"Good","date":"2026-12-25"}', []],
    ["42", []],
    ["null", []],
    [
      JSON.stringify([
        1,
        null,
        "x",
        [],
        { name: "No date" },
        { date: "2026-12-25" },
        { name: "", date: "2026-12-25" },
        { name: 5, date: "2026-12-25" },
        { name: "Bad day", date: "2026-02-30" },
        { name: "Other form", date: "12/25/2026" },
        good,
      ]),
      [good],
    ],
  ];
  for (const [raw, kept] of table) {
    const page = await loadPage({ now: NOW, storage: { customEvents: raw } });
    assert.deepEqual(page.events(), kept, raw);
    assert.equal(page.storage.getItem("customEventsBackup"), raw, "the damaged text is kept aside");
    assert.deepEqual(
      page.rows().map((r) => r.name),
      kept.map((e) => e.name),
    );
    assert.equal(page.text("weeks-left"), "28");
    page.click("add-event-btn");
    page.type("event-name-input", "New");
    page.type("event-date-input", "12/31/2026");
    page.click("save-event-btn");
    assert.equal(page.events().length, kept.length + 1);
    assertNoErrors(assert, page);
  }
});

test("an open edit stays tied to its event when the list is pruned", async (t) => {
  const now = new Date(2026, 5, 15, 23, 50);
  const storage = {
    customEvents: JSON.stringify([
      { name: "Ends today", date: isoDay(now) },
      { name: "Keep", date: isoDay(now, 3) },
      { name: "Edited", date: isoDay(now, 7) },
    ]),
  };
  const openEdit = async (index) => {
    const page = await loadPage({ now, storage });
    page.click(page.document.querySelectorAll(".edit-event-btn")[index]);
    page.clock.advanceTo(new Date(2026, 5, 16, 0, 1)); // "Ends today" is pruned
    assert.equal(page.events().length, 2);
    assert.ok(page.shown("event-input-container"), "the form stays open");
    return page;
  };

  await t.test("save replaces the edited event, not its new neighbour", async () => {
    const page = await openEdit(2);
    page.type("event-name-input", "Renamed");
    page.click("save-event-btn");
    assert.deepEqual(
      page.events().map((e) => e.name),
      ["Keep", "Renamed"],
    );
  });
  await t.test("delete removes the edited event", async () => {
    const page = await openEdit(2);
    page.click("delete-event-btn");
    assert.deepEqual(
      page.events().map((e) => e.name),
      ["Keep"],
    );
  });
  await t.test("an edited event that was pruned is saved as a new one", async () => {
    const page = await openEdit(0);
    page.type("event-date-input", "12/25/2026");
    page.click("save-event-btn");
    assert.deepEqual(
      page.events().map((e) => e.name),
      ["Keep", "Edited", "Ends today"],
    );
  });
  await t.test("deleting an event that was pruned deletes nothing else", async () => {
    const page = await openEdit(0);
    page.click("delete-event-btn");
    assert.deepEqual(
      page.events().map((e) => e.name),
      ["Keep", "Edited"],
    );
    assert.ok(!page.shown("event-input-container"));
  });
});

test("the system date picker", async () => {
  const page = await loadPage({ now: NOW });
  const picker = page.$("event-date-picker");
  assert.equal(picker.min, "2026-06-15");
  page.click("add-event-btn");
  // [typed text, picker value after a calendar-icon click]
  const table = [
    ["3", "2026-03-01"],
    ["15", "2026-03-01"],
    ["12/25/2026", "2026-12-25"],
    ["07", "2026-07-01"],
    ["0", "2026-07-01"],
  ];
  for (const [typed, value] of table) {
    page.type("event-date-input", typed);
    page.click("calendar-icon");
    assert.equal(picker.value, value, typed);
  }
  page.type("event-name-input", "Picked");
  page.type("event-date-input", "");
  picker.value = "2026-12-24";
  picker.dispatchEvent(new page.window.Event("change", { bubbles: true }));
  assert.equal(page.$("event-date-input").value, "12/24/2026");
  assert.equal(page.$("save-event-btn").disabled, false);

  // A press outside the date wrapper closes the picker: type flips to text and back.
  page.press(page.$("event-name-input"));
  assert.equal(picker.type, "text");
  page.clock.advance(10);
  assert.equal(picker.type, "date");
  page.press(page.$("calendar-icon"));
  assert.equal(picker.type, "date");
});

test("typed dates are read in the order of the web view's language", async () => {
  // [language, placeholder example, [typed text, stored date or null]...]
  const table = [
    [
      "en-US",
      "12/25/2026",
      [
        ["12/25/2026", "2026-12-25"],
        ["7/4/26", "2026-07-04"],
        ["25/12/2026", null],
        ["31/02/2027", null],
        ["13/45/2027", null],
        ["2/29/2028", "2028-02-29"],
        ["2026-12-25", "2026-12-25"],
        ["2026/12/25", null],
        ["12-25-2026", "2026-12-25"],
        ["25-12-2026", null],
      ],
    ],
    [
      "en-GB",
      "25/12/2026",
      [
        ["25/12/2026", "2026-12-25"],
        ["4/7/26", "2026-07-04"],
        ["12/25/2026", null],
        ["31/02/2027", null],
        ["29/2/2027", null],
        ["29/2/2028", "2028-02-29"],
        ["31/4/2026", null],
        ["2026-12-25", "2026-12-25"],
        ["2026-02-30", null],
        ["25-12-2026", "2026-12-25"],
        ["12-25-2026", null],
      ],
    ],
    [
      "de-DE",
      "25.12.2026",
      [
        ["25.12.2026", "2026-12-25"],
        ["1.7.2026", "2026-07-01"],
        ["25/12/2026", "2026-12-25"],
        ["12.25.2026", null],
        ["31.11.2026", null],
        ["2026-12-25", "2026-12-25"],
      ],
    ],
    [
      "ja-JP",
      "2026/12/25",
      [
        ["2026/7/4", "2026-07-04"],
        ["7/4/2026", null],
      ],
    ],
    // Dutch writes 25-12-2026, which is read; the example keeps "/".
    [
      "nl-NL",
      "25/12/2026",
      [
        ["25/12/2026", "2026-12-25"],
        ["25.12.2026", "2026-12-25"],
        ["25-12-2026", "2026-12-25"],
        ["12-25-2026", null],
      ],
    ],
  ];
  for (const [language, example, dates] of table) {
    const page = await loadPage({ now: NOW, language });
    page.click("add-event-btn");
    assert.equal(page.$("event-date-input").placeholder, `Date (e.g. ${example})`, language);
    page.click("cancel-event-btn");
    const { parseDate } = page.hook;
    for (const [text, expected] of dates) {
      assert.equal(parseDate(text), expected, `${language} ${text}`);
    }
    // The edit form writes a stored date back in the same order.
    page.storage.setItem("customEvents", JSON.stringify([{ name: "Trip", date: "2026-12-25" }]));
    page.clock.advance(3600000);
    page.click(page.document.querySelector(".edit-event-btn"));
    assert.equal(page.$("event-date-input").value, example, language);
    assertNoErrors(assert, page);
  }
});

test("a language Intl refuses leaves dates month first", async () => {
  // The POSIX locale makes WebKitGTK report "C", which Intl refuses as a language tag.
  for (const language of ["C", "", "not a language!"]) {
    const page = await loadPage({ now: NOW, language });
    page.click("add-event-btn");
    assert.equal(page.$("event-date-input").placeholder, "Date (e.g. 12/25/2026)", language);
    assert.equal(page.hook.parseDate("12/25/2026"), "2026-12-25", language);
    assert.equal(page.hook.parseDate("2026-12-25"), "2026-12-25", language);
    assertNoErrors(assert, page);
  }
});

test("the line under the date field says why Save is disabled", async () => {
  const now = new Date(2026, 5, 15, 12);
  const notADate = "Not a date: write it as 25/12/2026";
  // [name, date, hint, Save enabled]
  const table = [
    ["", "", "", false],
    ["Trip", "", "", false],
    ["Trip", "31/02/2027", notADate, false],
    ["Trip", "12/25/2026", notADate, false],
    ["Trip", "next week", notADate, false],
    ["Trip", "14/06/2026", "That day has passed", false],
    ["Trip", "2026-06-14", "That day has passed", false],
    ["", "25/12/2026", "", false],
    ["   ", "25/12/2026", "", false],
    ["Trip", "15/06/2026", "", true],
    ["Trip", "25/12/2026", "", true],
  ];
  const page = await loadPage({ now, language: "en-GB" });
  page.click("add-event-btn");
  const hint = page.$("event-date-hint");
  const described = page.$("event-date-input").getAttribute("aria-describedby").split(" ");
  assert.ok(described.includes(hint.id), "the hint describes the date field");
  for (const [name, date, text, enabled] of table) {
    page.type("event-name-input", name);
    page.type("event-date-input", date);
    const label = `${name}|${date}`;
    assert.equal(hint.textContent, text, label);
    assert.equal(page.$("save-event-btn").disabled, !enabled, label);
    const invalid = text === notADate || text === "That day has passed";
    assert.equal(page.$("event-date-input").getAttribute("aria-invalid"), String(invalid), label);
  }
  // The hint goes with the form's state: a fresh form starts without one.
  page.type("event-date-input", "31/02/2027");
  page.click("cancel-event-btn");
  page.click("add-event-btn");
  assert.equal(hint.textContent, "");
});

test("a date chosen in the system picker fills the field in the language's order", async () => {
  for (const [language, shown] of [
    ["en-US", "12/24/2026"],
    ["en-GB", "24/12/2026"],
    ["de-DE", "24.12.2026"],
  ]) {
    const page = await loadPage({ now: NOW, language });
    page.click("add-event-btn");
    page.type("event-name-input", "Picked");
    const picker = page.$("event-date-picker");
    picker.value = "2026-12-24";
    picker.dispatchEvent(new page.window.Event("change", { bubbles: true }));
    assert.equal(page.$("event-date-input").value, shown, language);
    assert.equal(page.$("save-event-btn").disabled, false, language);
    // Once the engine is done with the choice (not within the change: that ends the web
    // process), the focus returns to the date field, which closes the picker (its type flips
    // to text and back): Enter saves, and the next click is not spent closing the picker.
    assert.equal(picker.type, "date");
    page.clock.advance(0);
    assert.equal(picker.type, "text");
    page.clock.advance(10);
    assert.equal(picker.type, "date");
    assert.equal(page.document.activeElement, page.$("event-date-input"));
    page.key("Enter");
    assert.deepEqual(page.events(), [{ name: "Picked", date: "2026-12-24" }], language);
  }
});

test("a name of any length: one line in the row, a limit in the form", async () => {
  const long = "A very long name ".repeat(30).trim().slice(0, 500);
  assert.equal(long.length, 500);
  const short = await loadPage({
    now: NOW,
    storage: { customEvents: JSON.stringify([{ name: "Trip", date: "2026-12-25" }]) },
  });
  const page = await loadPage({
    now: NOW,
    storage: { customEvents: JSON.stringify([{ name: long, date: "2026-12-25" }]) },
  });
  const label = page.$("events-container").querySelector(".label");
  assert.equal(label.textContent, long, "the whole name is the row's text");
  assert.equal(label.title, long, "and its tooltip");
  const style = page.window.getComputedStyle(label);
  assert.deepEqual(
    [style.whiteSpace, style.overflow, style.textOverflow],
    ["nowrap", "hidden", "ellipsis"],
  );
  const edit = page.$("events-container").querySelector(".edit-event-btn");
  assert.equal(edit.getAttribute("aria-label"), `Edit ${long}`);
  // The window keeps the height of one event row, as with a short name.
  const heights = (p) => p.commands().filter(([c]) => c === "set_height");
  assert.deepEqual(heights(page), heights(short));
  assert.deepEqual(heights(page), [["set_height", { height: 390 }]]);

  // An old long name can still be edited and deleted.
  page.click(edit);
  assert.equal(page.$("event-name-input").value, long);
  page.click("delete-event-btn");
  assert.deepEqual(page.events(), []);

  // The form takes up to 40 characters.
  assert.equal(page.$("event-name-input").maxLength, 40);
});

test("rows go soonest first, and Edit and Delete act on the row's own event", async () => {
  const list = [
    { name: "Late", date: "2026-12-01" },
    { name: "Birthday", date: "2026-07-01", repeats: "yearly", month: 7, day: 1 },
    { name: "Mid", date: "2026-08-01" },
  ];
  const page = await loadPage({ now: NOW, storage: { customEvents: JSON.stringify(list) } });
  assert.deepEqual(
    page.rows().map((r) => r.name),
    ["Birthday", "Mid", "Late"],
  );
  assert.deepEqual(page.events(), list, "the stored order stays as entered");
  const edit = (name) =>
    page.click(page.document.querySelector(`.edit-event-btn[aria-label="Edit ${name}"]`));

  edit("Birthday");
  assert.equal(page.$("event-name-input").value, "Birthday");
  const rows = page.$("events-container").querySelectorAll(".metric-row");
  assert.equal(rows[0].nextElementSibling, page.$("event-input-container"), "below its row");
  page.type("event-date-input", "12/24/2026");
  page.click("save-event-btn");
  assert.deepEqual(page.events()[1], { ...list[1], date: "2026-12-24", month: 12, day: 24 });
  assert.deepEqual(
    page.rows().map((r) => r.name),
    ["Mid", "Late", "Birthday"],
    "an edit that moves the date moves the row",
  );

  edit("Late");
  page.click("delete-event-btn");
  assert.deepEqual(
    page.events().map((e) => e.name),
    ["Birthday", "Mid"],
  );

  // Events on one day keep the order in which they were entered.
  const same = ["B", "A", "C"].map((name) => ({ name, date: "2026-09-09" }));
  const ties = await loadPage({ now: NOW, storage: { customEvents: JSON.stringify(same) } });
  assert.deepEqual(
    ties.rows().map((r) => r.name),
    ["B", "A", "C"],
  );
  assertNoErrors(assert, page);
});

test("with three events a note takes the add button's place", async () => {
  const three = JSON.stringify(["A", "B", "C"].map((name, i) => ({ name, date: `2026-12-2${i}` })));
  const page = await loadPage({ now: NOW, storage: { customEvents: three } });
  const note = page.$("add-event-note");
  assert.equal(note.textContent, "Up to three events");
  assert.equal(note.tagName, "SPAN", "text, not a control");
  assert.equal(page.rendered(note), true);
  assert.equal(page.rendered(page.$("add-event-btn")), false);
  assert.equal(note.parentElement, page.$("add-event-link-container"), "in the button's place");
  assert.ok(!page.tabOrder().includes("Add a custom event"));
  // Styled as the card's small text.
  const style = page.window.getComputedStyle(note);
  assert.deepEqual(
    [style.fontSize, style.fontWeight, style.textTransform],
    ["10px", "600", "uppercase"],
  );
  // Hidden with the rest of the row while the form is open and in the concise view.
  page.click(page.document.querySelector(".edit-event-btn"));
  assert.equal(page.rendered(note), false);
  page.click("cancel-event-btn");
  page.click("size-btn");
  assert.equal(page.rendered(note), false);
  page.click("size-btn");
  assert.equal(page.rendered(note), true);

  // Fewer than three: the button, no note.
  page.click(page.document.querySelector(".edit-event-btn"));
  page.click("delete-event-btn");
  page.clock.advance(5000);
  assert.equal(page.rendered(note), false);
  assert.equal(page.rendered(page.$("add-event-btn")), true);
});

test("Delete can be undone for 5 seconds", async (t) => {
  const list = [
    { name: "First", date: "2026-09-01" },
    { name: "Leap", date: "2027-02-28", repeats: "yearly", month: 2, day: 29, colour: "red" },
    { name: "Last", date: "2026-10-01" },
  ];
  const raw = JSON.stringify(list);
  // Deletes "Leap" with the keyboard, as the only way to it is through its Edit.
  const deleteLeap = async (storage = {}) => {
    const page = await loadPage({ now: NOW, storage: { customEvents: raw, ...storage } });
    page.document.querySelector('.edit-event-btn[aria-label="Edit Leap"]').focus();
    page.key("Enter");
    page.$("delete-event-btn").focus();
    page.reset();
    page.key("Enter");
    return page;
  };
  const undoBtn = (page) => page.$("undo-bar").querySelector("button");
  const barShown = (page) => {
    const message = page.$("undo-bar").querySelector(".undo-message");
    const shown = !!message && page.rendered(message) && page.rendered(undoBtn(page));
    if (shown) assert.equal(message.textContent, "Event deleted");
    if (shown) assert.equal(undoBtn(page).textContent, "Undo");
    return shown;
  };
  const heights = (page) => page.commands().filter(([c]) => c === "set_height");

  await t.test("Undo within the time puts the event back exactly, in its place", async () => {
    const page = await deleteLeap();
    assert.deepEqual(page.events(), [list[0], list[2]]);
    assert.equal(barShown(page), true);
    assert.equal(page.document.activeElement, undoBtn(page), "the focus waits on Undo");
    assert.equal(undoBtn(page).getAttribute("aria-label"), "Undo deleting Leap");
    assert.equal(page.$("undo-bar").getAttribute("role"), "status", "announced");
    // The bar takes the add button's place, which stays in its row.
    assert.equal(page.rendered(page.$("add-event-btn")), false);
    assert.equal(page.$("undo-bar").parentElement, page.$("add-event-link-container"));
    page.clock.advance(4999);
    assert.equal(barShown(page), true);
    page.key("Enter");
    assert.equal(page.storage.getItem("customEvents"), raw);
    assert.equal(barShown(page), false);
    assert.deepEqual(
      page.rows().map((r) => r.name),
      ["First", "Last", "Leap"],
    );
    assert.equal(page.document.activeElement.getAttribute("aria-label"), "Edit First");
    page.clock.advance(10000);
    assert.equal(page.storage.getItem("customEvents"), raw, "the old timer does nothing");
    assertNoErrors(assert, page);
  });

  await t.test("after 5 seconds the event is gone for good", async () => {
    const page = await deleteLeap();
    const undo = undoBtn(page);
    page.clock.advance(5000);
    assert.equal(barShown(page), false);
    assert.equal(page.document.activeElement, page.$("add-event-btn"), "the focus moves on");
    page.click(undo);
    assert.deepEqual(page.events(), [list[0], list[2]]);
    page.clock.advance(3600000);
    assert.deepEqual(page.events(), [list[0], list[2]]);
  });

  await t.test("the window height stays exact while the bar shows", async () => {
    const page = await deleteLeap();
    // The open form (600 for three events) closes onto two rows and the add row.
    assert.deepEqual(heights(page), [["set_height", { height: 425 }]]);
    page.reset();
    page.clock.advance(3600000 - 5000); // the hourly update while the bar shows
    page.clock.advance(5000);
    assert.deepEqual(heights(page), [], "the bar changes nothing");
    page.reset();
    const again = await deleteLeap();
    again.reset();
    again.click("size-btn");
    assert.deepEqual(heights(again), [["set_height", { height: 195 }]]);
    assert.equal(barShown(again), false, "the concise view hides the bar with its row");
    again.click("size-btn");
    assert.equal(barShown(again), true);
    again.reset();
    again.click(undoBtn(again));
    assert.deepEqual(heights(again), [["set_height", { height: 460 }]]);
  });

  await t.test("a second Delete makes the first final; Undo brings back the second", async () => {
    const page = await deleteLeap();
    page.clock.advance(3000);
    page.click(page.document.querySelector('.edit-event-btn[aria-label="Edit First"]'));
    page.click("delete-event-btn");
    page.clock.advance(3000);
    assert.equal(barShown(page), true, "a fresh 5 seconds");
    assert.equal(undoBtn(page).getAttribute("aria-label"), "Undo deleting First");
    page.click(undoBtn(page));
    assert.deepEqual(page.events(), [list[0], list[2]]);
  });

  await t.test("an event restored after its day follows the usual rules", async () => {
    // Midnight passes while the bar shows: a one-off event comes back past and goes; a
    // yearly one comes back on its next day.
    const now = new Date(2026, 5, 15, 23, 59, 58);
    const today = [
      { name: "Tonight", date: "2026-06-15" },
      { name: "Yearly", date: "2026-06-15", repeats: "yearly", month: 6, day: 15 },
    ];
    for (const name of ["Tonight", "Yearly"]) {
      const page = await loadPage({ now, storage: { customEvents: JSON.stringify(today) } });
      page.click(page.document.querySelector(`.edit-event-btn[aria-label="Edit ${name}"]`));
      page.click("delete-event-btn");
      page.clock.advance(3000);
      page.click(undoBtn(page));
      assert.deepEqual(page.events(), [{ ...today[1], date: "2027-06-15" }], name);
    }
  });
});

test("dates written with month names, dashes or no year, in the language's order", async () => {
  // Today is 15 June 2026. [language, [typed text, stored date or null]...]
  const table = [
    [
      "en-US",
      [
        ["Dec 24, 2026", "2026-12-24"],
        ["24 Dec 2026", "2026-12-24"],
        ["24 December 2026", "2026-12-24"],
        ["december 24 2026", "2026-12-24"],
        ["DEC. 24, 2026", "2026-12-24"],
        ["Dec 24, 26", "2026-12-24"],
        ["Dec 24", "2026-12-24"],
        ["12-24-2026", "2026-12-24"],
        // Day and month alone: the next such day, today included; month first here.
        ["12.24.", "2026-12-24"],
        ["6.15.", "2026-06-15"],
        ["6.14.", "2027-06-14"],
        ["2.29.", "2028-02-29"],
        ["24.12.", null],
        ["24-12-2026", null],
        ["Feb 30, 2026", null],
        ["Feb 29, 2027", null],
        ["31 April", null],
        ["Dez 24, 2026", null],
        ["Smarch 24, 2026", null],
        ["Dec 2026", null],
        ["24 Dec 2026 at noon", null],
        ["Dec 24 2026 2027", null],
      ],
    ],
    [
      "de-DE",
      [
        ["24.12.", "2026-12-24"],
        ["24. 12.", "2026-12-24"],
        ["24.12.2026", "2026-12-24"],
        ["24-12-2026", "2026-12-24"],
        ["24. Dezember 2026", "2026-12-24"],
        ["24. Dez. 2026", "2026-12-24"],
        ["24 dez 2026", "2026-12-24"],
        ["3. März 2027", "2027-03-03"],
        ["3. Mär 2027", "2027-03-03"],
        ["1. Sept. 2026", "2026-09-01"],
        ["1. Sep 2026", "2026-09-01"],
        ["24 Dec 2026", "2026-12-24"],
        ["Dec 24, 2026", "2026-12-24"],
        ["24. Dezember", "2026-12-24"],
        ["15.6.", "2026-06-15"],
        ["14.6.", "2027-06-14"],
        ["29.2.", "2028-02-29"],
        ["31.2.", null],
        ["12.24.", null],
        ["30.02.2026", null],
        ["31. Februar 2026", null],
        ["24. Dezembre 2026", null],
      ],
    ],
    [
      "nl-NL",
      [
        ["24 december 2026", "2026-12-24"],
        ["24 dec 2026", "2026-12-24"],
        ["24 dec. 2026", "2026-12-24"],
        ["24-12-2026", "2026-12-24"],
        ["24.12.", "2026-12-24"],
        ["1 mrt 2027", "2027-03-01"],
        ["1 maart 2027", "2027-03-01"],
        ["20 mei 2027", "2027-05-20"],
        ["20 May 2027", "2027-05-20"],
        ["31 april 2027", null],
        ["24 dezember 2026", null],
        ["24/12", null],
      ],
    ],
    // A language Intl refuses still reads English names.
    ["C", [["Dec 24, 2026", "2026-12-24"]]],
  ];
  for (const [language, dates] of table) {
    const page = await loadPage({ now: NOW, language });
    for (const [text, expected] of dates) {
      assert.equal(page.hook.parseDate(text), expected, `${language} ${text}`);
    }
    assertNoErrors(assert, page);
  }
});

test("through the form: a written date is saved, a refused one keeps Save off", async () => {
  // [language, typed text, stored date, hint for a refused text]
  const table = [
    ["en-US", "Dec 24, 2026", "2026-12-24", "Not a date: write it as 12/25/2026"],
    ["de-DE", "24. Dez. 2026", "2026-12-24", "Not a date: write it as 25.12.2026"],
    ["nl-NL", "24 december 2026", "2026-12-24", "Not a date: write it as 25/12/2026"],
  ];
  for (const [language, text, date, refusal] of table) {
    const page = await loadPage({ now: NOW, language });
    page.click("add-event-btn");
    page.type("event-name-input", "Party");
    for (const bad of ["31.02.", "31 Feb 2027", "24 Smarch 2026"]) {
      page.type("event-date-input", bad);
      assert.equal(page.text("event-date-hint"), refusal, `${language} ${bad}`);
      assert.equal(page.$("save-event-btn").disabled, true, `${language} ${bad}`);
    }
    page.type("event-date-input", text);
    assert.equal(page.text("event-date-hint"), "");
    page.click("save-event-btn");
    assert.deepEqual(page.events(), [{ name: "Party", date }], language);
    assertNoErrors(assert, page);
  }
});
