import { test } from "node:test";
import assert from "node:assert/strict";
import { loadPage, assertNoErrors } from "./harness.js";

const at = (y, m, d, h = 12, min = 0) => new Date(y, m - 1, d, h, min);
const yearly = (name, date, month, day) => ({ name, date, repeats: "yearly", month, day });
const stored = (...events) => ({ customEvents: JSON.stringify(events) });
const label = (page, name) =>
  [...page.$("events-container").querySelectorAll(".label")].find((l) => l.textContent === name);

test("a yearly event moves on to next year's day instead of going", async (t) => {
  await t.test("across a year end", async () => {
    const page = await loadPage({
      now: at(2026, 12, 31, 12),
      storage: stored(yearly("New Year", "2027-01-01", 1, 1), {
        name: "Party",
        date: "2026-12-31",
      }),
    });
    assert.deepEqual(
      page.rows().map((r) => [r.name, r.value]),
      [
        ["Party", "Today"],
        ["New Year", "1 day"],
      ],
    );
    page.clock.advanceTo(at(2027, 1, 1, 0, 0));
    assert.deepEqual(
      page.rows().map((r) => [r.name, r.value]),
      [["New Year", "Today"]],
    );
    // The day after, it counts to the next year's date; the one-off event is gone.
    page.clock.advanceTo(at(2027, 1, 2, 0, 0));
    assert.deepEqual(
      page.rows().map((r) => [r.name, r.value]),
      [["New Year", "364 days"]],
    );
    assert.deepEqual(page.events(), [yearly("New Year", "2028-01-01", 1, 1)]);
    assertNoErrors(assert, page);
  });

  await t.test(
    "29 February: on the 28th in common years, back on the 29th in leap years",
    async () => {
      const page = await loadPage({
        now: at(2027, 2, 27, 12),
        storage: stored(yearly("Leap", "2027-02-28", 2, 29)),
      });
      // [moment, stored date, row value]
      const table = [
        [at(2027, 2, 27, 12), "2027-02-28", "1 day"],
        [at(2027, 2, 28, 0, 0), "2027-02-28", "Today"],
        [at(2027, 3, 1, 0, 0), "2028-02-29", "365 days"],
        [at(2028, 2, 28, 12), "2028-02-29", "1 day"],
        [at(2028, 2, 29, 12), "2028-02-29", "Today"],
        [at(2028, 3, 1, 0, 0), "2029-02-28", "364 days"],
      ];
      for (const [moment, date, value] of table) {
        page.clock.advanceTo(moment);
        const label = moment.toString();
        assert.deepEqual(page.events(), [yearly("Leap", date, 2, 29)], label);
        assert.equal(page.rows()[0].value, value, label);
        assert.match(
          page.$("events-container").querySelector(".label").title,
          /^Leap \(.*29 February.*28 February in common years/,
          label,
        );
      }
      assertNoErrors(assert, page);
    },
  );

  await t.test("a date long past rolls forward once, to the next day from today", async () => {
    // [today, stored record, stored date after start-up]
    const table = [
      [at(2026, 6, 15), yearly("Leap", "2024-02-29", 2, 29), "2027-02-28"],
      [at(2027, 6, 15), yearly("Leap", "2020-02-29", 2, 29), "2028-02-29"],
      [at(2026, 6, 15), yearly("Summer", "2019-06-15", 6, 15), "2026-06-15"],
      [at(2026, 6, 15), yearly("Spring", "2019-06-14", 6, 14), "2027-06-14"],
    ];
    for (const [now, record, date] of table) {
      const page = await loadPage({ now, storage: stored(record) });
      assert.deepEqual(page.events(), [{ ...record, date }], record.date);
      assert.equal(page.storage.getItem("customEventsBackup"), null, "a sound record");
    }
  });
});

test("the yearly form: stored so that older versions still read a future one-off event", async () => {
  const now = at(2026, 6, 15);
  const page = await loadPage({ now });
  const box = page.$("event-yearly-input");
  assert.equal(box.type, "checkbox");
  assert.equal(box.labels[0].textContent.trim(), "Repeats every year");
  page.click("add-event-btn");
  assert.equal(box.checked, false, "a new event starts as a one-off");
  page.type("event-name-input", "Birthday");
  page.type("event-date-input", "2/29/2024");
  assert.equal(page.$("save-event-btn").disabled, true, "a past one-off day");
  assert.equal(page.text("event-date-hint"), "That day has passed");
  page.click(box);
  assert.equal(page.$("save-event-btn").disabled, false, "a past day starts its next year");
  assert.equal(page.text("event-date-hint"), "");
  page.$("event-date-input").focus();
  page.key("Enter");
  // Compact, with the members older versions read first and in place.
  assert.equal(
    page.storage.getItem("customEvents"),
    '[{"name":"Birthday","date":"2027-02-28","repeats":"yearly","month":2,"day":29}]',
  );
  for (const e of page.events()) {
    assert.equal(typeof e.name, "string");
    assert.match(e.date, /^\d{4}-\d{2}-\d{2}$/);
    assert.ok(e.date >= "2026-06-15", "a future date");
  }

  // Editing keeps the choice, and 29 February with it while the shown day is kept.
  page.click(page.document.querySelector(".edit-event-btn"));
  assert.equal(box.checked, true);
  assert.equal(page.$("event-date-input").value, "02/28/2027");
  page.type("event-name-input", "Birthday!");
  page.click("save-event-btn");
  assert.deepEqual(page.events(), [yearly("Birthday!", "2027-02-28", 2, 29)]);

  // A new day typed sets the day it repeats on.
  page.click(page.document.querySelector(".edit-event-btn"));
  page.type("event-date-input", "3/1/2027");
  page.click("save-event-btn");
  assert.deepEqual(page.events(), [yearly("Birthday!", "2027-03-01", 3, 1)]);

  // Unticked, it is a one-off event again, with no yearly members left behind.
  page.click(page.document.querySelector(".edit-event-btn"));
  page.click(box);
  page.click("save-event-btn");
  assert.equal(page.storage.getItem("customEvents"), '[{"name":"Birthday!","date":"2027-03-01"}]');

  // A future day typed for a yearly event is its first one, years ahead included.
  page.click("add-event-btn");
  assert.equal(box.checked, false, "the add form starts unticked again");
  page.type("event-name-input", "Wedding");
  page.type("event-date-input", "5/20/2030");
  page.click(box);
  page.click("save-event-btn");
  assert.deepEqual(page.events()[1], yearly("Wedding", "2030-05-20", 5, 20));
  assertNoErrors(assert, page);
});

test("a yearly row's tooltip says it repeats; members the page does not know stay", async () => {
  const page = await loadPage({
    now: at(2026, 6, 15),
    storage: stored(
      { ...yearly("Anniversary", "2025-09-01", 9, 1), colour: "red" },
      { name: "Trip", date: "2026-07-01", note: "from a newer version" },
    ),
  });
  assert.equal(label(page, "Anniversary").title, "Anniversary (repeats every year)");
  assert.equal(label(page, "Trip").title, "Trip");
  // Rolled forward and edited, the unknown members go along.
  assert.deepEqual(page.events()[0], {
    ...yearly("Anniversary", "2026-09-01", 9, 1),
    colour: "red",
  });
  const trip = page.document.querySelectorAll(".edit-event-btn")[0];
  assert.equal(trip.getAttribute("aria-label"), "Edit Trip");
  page.click(trip);
  page.type("event-name-input", "Journey");
  page.click("save-event-btn");
  assert.deepEqual(page.events()[1], {
    name: "Journey",
    date: "2026-07-01",
    note: "from a newer version",
  });
});

test("damaged yearly records keep what can be read, with the text kept aside", async () => {
  const now = at(2026, 6, 15);
  // [stored entry, entry after start-up (null: dropped)]
  const table = [
    [
      { name: "No day", date: "2026-12-24", repeats: "yearly" },
      yearly("No day", "2026-12-24", 12, 24),
    ],
    [
      { name: "Bad day", date: "2026-12-24", repeats: "yearly", month: 2, day: 30 },
      yearly("Bad day", "2026-12-24", 12, 24),
    ],
    [
      { name: "Text day", date: "2026-12-24", repeats: "yearly", month: "12", day: "24" },
      yearly("Text day", "2026-12-24", 12, 24),
    ],
    [
      { name: "Bad date", date: "24/12/2026", repeats: "yearly", month: 12, day: 24 },
      yearly("Bad date", "2026-12-24", 12, 24),
    ],
    [
      { name: "No date", repeats: "yearly", month: 2, day: 29 },
      yearly("No date", "2027-02-28", 2, 29),
    ],
    [{ name: "Nothing", date: "soon", repeats: "yearly", month: 13, day: 1 }, null],
    [{ name: "", date: "2026-12-24", repeats: "yearly", month: 12, day: 24 }, null],
  ];
  const keep = { name: "Keep", date: "2026-08-01" };
  for (const [entry, read] of table) {
    const raw = JSON.stringify([keep, entry]);
    const page = await loadPage({ now, storage: { customEvents: raw } });
    assert.deepEqual(page.events(), read ? [keep, read] : [keep], raw);
    assert.equal(page.storage.getItem("customEventsBackup"), raw, raw);
    assert.ok(
      page.logs.some((l) => l.level === "warn" && l.text.includes("customEventsBackup")),
      "the repair is reported",
    );
    assertNoErrors(assert, page);
  }
  // An unknown kind of repeat is read as a one-off event, as older versions read it.
  const future = { name: "Monthly", date: "2026-07-01", repeats: "monthly" };
  const page = await loadPage({ now, storage: stored(future) });
  assert.deepEqual(page.events(), [future]);
  assert.equal(page.storage.getItem("customEventsBackup"), null);
  page.clock.advanceTo(at(2026, 7, 2, 0, 0));
  assert.deepEqual(page.events(), []);
});

test("an open edit stays tied to a yearly event that moves on at midnight", async () => {
  const now = at(2026, 6, 15, 23, 50);
  const storage = stored(yearly("Party", "2026-06-15", 6, 15), {
    name: "Other",
    date: "2026-07-01",
  });
  for (const action of ["save-event-btn", "delete-event-btn"]) {
    const page = await loadPage({ now, storage });
    page.click(page.document.querySelector('.edit-event-btn[aria-label="Edit Party"]'));
    page.clock.advanceTo(at(2026, 6, 16, 0, 1));
    assert.equal(page.events()[0].date, "2027-06-15", "moved on while the form is open");
    page.type("event-name-input", "Party!");
    page.type("event-date-input", "6/15/2027");
    page.click(action);
    const names = page.events().map((e) => e.name);
    assert.deepEqual(names, action === "save-event-btn" ? ["Party!", "Other"] : ["Other"]);
  }
});
