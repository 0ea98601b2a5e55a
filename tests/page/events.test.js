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
    ["12-25-2026", null],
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
  assert.deepEqual(
    page.rows().map((r) => [r.name, r.value, r.critical]),
    [
      ["Trip", "193 days", false],
      ["Now", "Today", true],
      ["Soon", "19 days", false],
    ],
  );
  assert.ok(!page.shown("add-event-link-container"), "three events hide the link");

  page.click(page.document.querySelectorAll(".edit-event-btn")[0]);
  assert.equal(page.$("event-name-input").value, "Trip");
  assert.equal(page.$("event-date-input").value, "12/25/2026");
  assert.equal(page.$("event-date-picker").value, "2026-12-25");
  assert.ok(page.shown("delete-event-btn"));
  const firstRow = page.$("events-container").querySelector(".metric-row");
  assert.equal(firstRow.nextElementSibling, page.$("event-input-container"));
  page.type("event-name-input", "Holiday");
  page.click("save-event-btn");
  assert.deepEqual(page.events()[0], { name: "Holiday", date: "2026-12-25" });

  page.click(page.document.querySelectorAll(".edit-event-btn")[1]);
  page.click("delete-event-btn");
  assert.deepEqual(
    page.events().map((e) => e.name),
    ["Holiday", "Soon"],
  );
  assert.ok(page.shown("add-event-link-container"), "deleting one brings the link back");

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
    ["Trip", "12-25-2026", false],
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
        ["12-25-2026", null],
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
        ["25-12-2026", null],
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
    // Dutch writes 25-12-2026; "-" stays the ISO form's, so the example uses "/".
    [
      "nl-NL",
      "25/12/2026",
      [
        ["25/12/2026", "2026-12-25"],
        ["25.12.2026", "2026-12-25"],
        ["25-12-2026", null],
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
  assert.equal(page.$("event-date-input").getAttribute("aria-describedby"), hint.id);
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
