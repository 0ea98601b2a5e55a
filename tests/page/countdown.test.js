import { test } from "node:test";
import assert from "node:assert/strict";
import { loadPage, isoDay, assertNoErrors } from "./harness.js";

const at = (y, m, d, h = 12, min = 0, s = 0, ms = 0) => new Date(y, m - 1, d, h, min, s, ms);

test("countdown texts across the year", async () => {
  // [moment, weeks, season label, season value, year value]
  const table = [
    [at(2026, 1, 1), "52", "Winter Ends", "59 days", "365 days"],
    [at(2028, 1, 1), "52", "Winter Ends", "60 days", "366 days"],
    [at(2026, 12, 25), "1", "Winter Ends", "66 days", "7 days"],
    [at(2026, 12, 26), "0", "Winter Ends", "65 days", "6 days"],
    [at(2026, 12, 31), "0", "Winter Ends", "60 days", "1 day"],
    [at(2027, 12, 31), "0", "Winter Ends", "61 days", "1 day"],
    [at(2026, 12, 31, 23, 59, 58, 999), "0", "Winter Ends", "60 days", "1 day"],
    [at(2026, 12, 31, 23, 59, 59), "0", "Winter Ends", "59 days", "0 days"],
    [at(2026, 12, 1), "4", "Winter Ends", "90 days", "31 days"],
    [at(2027, 12, 1), "4", "Winter Ends", "91 days", "31 days"],
    [at(2026, 2, 28), "43", "Winter Ends", "1 day", "307 days"],
    [at(2028, 2, 28), "44", "Winter Ends", "2 days", "308 days"],
    [at(2028, 2, 29), "43", "Winter Ends", "1 day", "307 days"],
    [at(2026, 3, 1), "43", "Spring Ends", "92 days", "306 days"],
    [at(2026, 5, 31), "30", "Spring Ends", "1 day", "215 days"],
    [at(2026, 6, 1), "30", "Summer Ends", "92 days", "214 days"],
    [at(2026, 9, 1), "17", "Autumn Ends", "91 days", "122 days"],
    [at(2026, 11, 30), "4", "Autumn Ends", "1 day", "32 days"],
    // The count drops at 23:59:59, not at midnight.
    [at(2026, 12, 30, 23, 59, 58, 999), "0", "Winter Ends", "61 days", "2 days"],
    [at(2026, 12, 30, 23, 59, 59), "0", "Winter Ends", "60 days", "1 day"],
  ];
  for (const [now, weeks, label, season, year] of table) {
    const page = await loadPage({ now });
    const shown = [
      page.text("weeks-left"),
      page.text("season-label"),
      page.text("season-countdown"),
      page.text("year-countdown"),
    ];
    assert.deepEqual(shown, [weeks, label, season, year], now.toString());
    assert.equal(page.$("season-countdown").firstElementChild.tagName, "B");
    assert.equal(page.$("year-countdown").querySelector(".critical"), null);
    assertNoErrors(assert, page);
  }
});

test("the year count follows elapsed time across a daylight-saving change", async () => {
  const summer = at(2026, 7, 10);
  const end = at(2026, 12, 31, 23, 59, 59);
  const shiftMin = end.getTimezoneOffset() - summer.getTimezoneOffset();
  if (process.env.TZ && process.env.TZ !== "UTC") assert.equal(shiftMin, 60);
  const drop = new Date(at(2026, 7, 10, 23, 59, 59).getTime() + shiftMin * 60000);
  const before = await loadPage({ now: new Date(drop.getTime() - 1) });
  const after = await loadPage({ now: drop });
  assert.equal(before.text("year-countdown"), "175 days");
  assert.equal(after.text("year-countdown"), "174 days");
  // The page itself refreshes at that shifted moment, not only at 23:59:59.
  before.clock.advance(1);
  assert.equal(before.text("year-countdown"), "174 days");
});

test("event counts: Today, 1 day and 2 days, in calendar days across daylight saving", async () => {
  // Late October: Europe and North America leave summer time within the next weeks.
  for (const now of [at(2026, 10, 20, 0, 30), at(2026, 10, 20, 23, 30)]) {
    const storage = {
      customEvents: JSON.stringify([
        { name: "Today", date: isoDay(now) },
        { name: "Tomorrow", date: isoDay(now, 1) },
        { name: "Later", date: isoDay(now, 2) },
      ]),
    };
    const page = await loadPage({ now, storage });
    assert.deepEqual(page.rows(), [
      { name: "Today", value: "Today", critical: true },
      { name: "Tomorrow", value: "1 day", critical: true },
      { name: "Later", value: "2 days", critical: false },
    ]);
    assert.equal(page.hook.daysUntil("2026-11-10", now), 21);
    assert.equal(page.hook.daysUntil("2027-03-31", now), 162);
  }
});

test("counts refresh at the moment they change, not only hourly", async (t) => {
  await t.test("the year count drops at 23:59:59", async () => {
    const page = await loadPage({ now: at(2026, 12, 30, 23, 59, 58) });
    assert.equal(page.text("year-countdown"), "2 days");
    page.clock.advance(999);
    assert.equal(page.text("year-countdown"), "2 days");
    page.clock.advance(1);
    assert.equal(page.text("year-countdown"), "1 day");
  });

  await t.test("events change at midnight, and the timer re-arms each day", async () => {
    const now = at(2026, 8, 10, 23, 30);
    const storage = { customEvents: JSON.stringify([{ name: "Trip", date: isoDay(now, 1) }]) };
    const page = await loadPage({ now, storage });
    assert.deepEqual(page.rows()[0].value, "1 day");
    page.clock.advanceTo(at(2026, 8, 11, 0, 0));
    assert.deepEqual(page.rows()[0].value, "Today");
    page.clock.advanceTo(at(2026, 8, 12, 0, 0));
    assert.deepEqual(page.rows(), []);
    assert.deepEqual(page.events(), []);
    assert.equal(page.text("season-label"), "Summer Ends");
    page.clock.advanceTo(at(2026, 9, 1, 0, 0));
    assert.equal(page.text("season-label"), "Autumn Ends");
    assertNoErrors(assert, page);
  });

  await t.test("the hourly refresh stays", async () => {
    const page = await loadPage({ now: at(2026, 6, 15, 12) });
    page.$("weeks-left").textContent = "stale";
    page.clock.advance(3600000 - 1);
    assert.equal(page.text("weeks-left"), "stale");
    page.clock.advance(1);
    assert.equal(page.text("weeks-left"), "28");
  });

  await t.test("a page shown again after sleep refreshes at once", async () => {
    const page = await loadPage({ now: at(2026, 6, 15, 12) });
    page.clock.setSystemTime(at(2026, 6, 22, 12));
    assert.equal(page.text("year-countdown"), "200 days");
    Object.defineProperty(page.document, "visibilityState", { value: "visible" });
    page.document.dispatchEvent(new page.window.Event("visibilitychange"));
    assert.equal(page.text("year-countdown"), "193 days");
  });

  await t.test("a wall-clock jump is noticed within a minute", async () => {
    const page = await loadPage({ now: at(2026, 6, 15, 12) });
    page.$("weeks-left").textContent = "stale";
    page.clock.advance(60000);
    assert.equal(page.text("weeks-left"), "stale", "no jump, no extra refresh");
    page.clock.setSystemTime(at(2026, 12, 30, 12));
    page.clock.advance(60000);
    assert.equal(page.text("year-countdown"), "2 days");
    assert.equal(page.text("weeks-left"), "0");
    // The midnight timer was re-armed from the new time.
    page.clock.advanceTo(at(2026, 12, 30, 23, 59, 59));
    assert.equal(page.text("year-countdown"), "1 day");
  });
});
