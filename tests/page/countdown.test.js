import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { loadPage, isoDay, assertNoErrors, ZONEINFO } from "./harness.js";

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

test("the heading says week for one and weeks for every other number", async () => {
  const table = [
    [at(2026, 12, 18), "2 weeks left"],
    [at(2026, 12, 24), "1 week left"],
    [at(2026, 12, 25), "1 week left"],
    [at(2026, 12, 26), "0 weeks left"],
    [at(2026, 1, 1), "52 weeks left"],
  ];
  for (const [now, text] of table) {
    const page = await loadPage({ now });
    const line = page.document.querySelector(".highlight-text").textContent;
    assert.equal(line, text, now.toString());
  }
});

// Runs fn with the process (and so the page's Intl and Date) in another time zone.
async function inZone(zone, fn) {
  const saved = process.env.TZ;
  process.env.TZ = zone;
  try {
    return await fn();
  } finally {
    if (saved === undefined) delete process.env.TZ;
    else process.env.TZ = saved;
  }
}

test("season names follow the hemisphere of the system time zone", async () => {
  // [zone, local moment, season label, season value]
  const table = [
    ["Australia/Sydney", [2026, 12, 15], "Summer Ends", "76 days"],
    ["Australia/Sydney", [2026, 6, 15], "Winter Ends", "78 days"],
    ["Pacific/Auckland", [2026, 7, 1], "Winter Ends", "62 days"],
    ["America/Argentina/Buenos_Aires", [2026, 4, 10], "Autumn Ends", "52 days"],
    ["Africa/Johannesburg", [2026, 10, 5], "Spring Ends", "57 days"],
    ["Europe/Berlin", [2026, 12, 15], "Winter Ends", "76 days"],
    ["America/New_York", [2026, 7, 1], "Summer Ends", "62 days"],
    ["UTC", [2026, 12, 15], "Winter Ends", "76 days"],
  ];
  for (const [zone, [y, m, d], label, value] of table) {
    await inZone(zone, async () => {
      const page = await loadPage({ now: at(y, m, d) });
      assert.deepEqual(
        [page.text("season-label"), page.text("season-countdown")],
        [label, value],
        `${zone} ${y}-${m}-${d}`,
      );
      assertNoErrors(assert, page);
    });
  }
  // Without its table the page still runs, with the northern names.
  await inZone("Australia/Sydney", async () => {
    const page = await loadPage({ now: at(2026, 12, 15), zoneTable: false });
    assert.equal(page.text("season-label"), "Winter Ends");
    assertNoErrors(assert, page);
  });
});

test("the hemisphere table, for the names the web view's engine reports", async () => {
  // The table as the built page carries it.
  const zones = (await loadPage()).window.velmoraSouth;
  const isSouthern = (zone) => zones.test(zone);
  const table = [
    ["Australia/Sydney", true],
    ["Pacific/Auckland", true],
    ["America/Argentina/Buenos_Aires", true],
    // The engine's own names for some zones are the older ones.
    ["America/Buenos_Aires", true],
    ["Africa/Johannesburg", true],
    ["Europe/Berlin", false],
    ["America/New_York", false],
    ["UTC", false],
    ["Etc/UTC", false],
    ["Asia/Calcutta", false],
    ["NZ", true],
    ["Australia/ACT", true],
    ["Antarctica/Troll", true],
    ["Indian/Maldives", false],
    ["Indian/Mauritius", true],
    ["Pacific/Honolulu", false],
    ["Pacific/Fiji", true],
    ["America/Boa_Vista", false],
    ["America/Manaus", true],
    // A southern name that begins a northern one, and a northern area inside a southern
    // beginning ("Nor" of Noronha).
    ["America/Bahia", true],
    ["America/Bahia_Banderas", false],
    ["America/Noronha", true],
    ["America/North_Dakota/Center", false],
    ["America/Argentina/Salta", true],
    // Old names of northern places whose zone is now a southern neighbour's.
    ["Africa/Asmera", false],
    ["Pacific/Truk", false],
    ["Pacific/Ponape", false],
    ["", false],
    [undefined, false],
    ["Nowhere/Land", false],
    // A zone added later to an area that lies wholly south.
    ["Australia/Newtown", true],
  ];
  for (const [zone, south] of table) assert.equal(isSouthern(zone), south, String(zone));
});

test("every zone of the database sits in the hemisphere of its coordinates", async () => {
  const table = (await loadPage()).window.velmoraSouth;
  let zones = 0;
  for (const file of ["zone1970.tab", "zone.tab"]) {
    for (const line of readFileSync(`${ZONEINFO}/${file}`, "utf8").split("\n")) {
      if (!line || line.startsWith("#")) continue;
      const [, coordinates, zone] = line.split("\t");
      assert.equal(table.test(zone), coordinates.startsWith("-"), `${zone} ${coordinates}`);
      zones++;
    }
  }
  assert.ok(zones > 300, "the database's zone lists were read");
});
