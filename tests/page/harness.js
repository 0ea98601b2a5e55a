// Loads the real page document and page script into a fresh JSDOM with a controllable
// clock and a recording stand-in for the host bridge. The time zone table is made from the
// system's time zone database by the same build step as the executable's.
import { readFileSync } from "node:fs";
import { JSDOM, VirtualConsole } from "jsdom";
import { hemisphereScript } from "../../scripts/hemisphere-table.mjs";

export const ZONEINFO = "/usr/share/zoneinfo";
const html = readFileSync(new URL("../../app/index.html", import.meta.url), "utf8");
const script = readFileSync(new URL("../../app/renderer.js", import.meta.url), "utf8");
const css = readFileSync(new URL("../../app/styles.css", import.meta.url), "utf8");
const table = hemisphereScript(ZONEINFO);
const SCRIPT_TAG = '<script src="renderer.js"></script>';
const TABLE_TAG = '<script src="hemisphere.js"></script>';
const STYLE_TAG = '<link rel="stylesheet" href="styles.css" />';
for (const tag of [SCRIPT_TAG, TABLE_TAG, STYLE_TAG]) {
  if (!html.includes(tag)) throw new Error(`index.html no longer has ${tag}`);
}

export const DAY = 86400000;

// A fake clock: a monotonic time that drives the timers, plus a wall-clock offset that
// setSystemTime moves without firing anything (a clock change or a wake from sleep).
function createClock(start) {
  let mono = 0;
  let offset = start;
  let seq = 1;
  const timers = new Map();
  const errors = [];
  const schedule = (fn, delay, repeat, args) => {
    const id = seq++;
    const ms = Math.max(0, Math.floor(Number(delay) || 0));
    timers.set(id, { at: mono + ms, every: repeat ? Math.max(1, ms) : 0, fn, args });
    return id;
  };
  const clock = {
    now: () => mono + offset,
    errors,
    pending: () => [...timers.values()].map((t) => t.at - mono).sort((a, b) => a - b),
    advance(ms) {
      const target = mono + ms;
      for (;;) {
        let next = null;
        for (const [id, t] of timers) {
          if (t.at <= target && (!next || t.at < next[1].at)) next = [id, t];
        }
        if (!next) break;
        const [id, t] = next;
        mono = t.at;
        if (t.every) t.at += t.every;
        else timers.delete(id);
        try {
          t.fn(...t.args);
        } catch (err) {
          errors.push(err);
        }
      }
      mono = target;
    },
    advanceTo(date) {
      clock.advance(date.getTime() - clock.now());
    },
    setSystemTime(date) {
      offset = date.getTime() - mono;
    },
    install(window) {
      const RealDate = window.Date;
      function FakeDate(...args) {
        if (!new.target) return new RealDate(clock.now()).toString();
        return args.length ? new RealDate(...args) : new RealDate(clock.now());
      }
      FakeDate.prototype = RealDate.prototype;
      FakeDate.now = () => clock.now();
      FakeDate.UTC = RealDate.UTC;
      FakeDate.parse = RealDate.parse;
      window.Date = FakeDate;
      window.setTimeout = (fn, delay, ...args) => schedule(fn, delay, false, args);
      window.setInterval = (fn, delay, ...args) => schedule(fn, delay, true, args);
      window.clearTimeout = window.clearInterval = (id) => timers.delete(id);
    },
  };
  return clock;
}

/**
 * options.now: Date of the page's start; options.storage: initial local storage;
 * options.language: the web view's language (navigator.language; jsdom says en-US);
 * options.zoneTable: false for a page whose time zone table did not load;
 * options.bridge: false for a page without the host; options.onInvoke(command, args):
 * the command's result (a value or a promise); options.listenFails: reject the listener.
 */
export async function loadPage(options = {}) {
  const { now = new Date(2026, 5, 15, 12), storage = {}, bridge = true } = options;
  const clock = createClock(now.getTime());
  const calls = [];
  const listeners = {};
  const logs = [];
  const virtualConsole = new VirtualConsole();
  for (const level of ["log", "info", "warn", "error"]) {
    virtualConsole.on(level, (...args) => logs.push({ level, text: args.map(String).join(" ") }));
  }
  virtualConsole.on("jsdomError", (err) => clock.errors.push(err));
  // The stylesheet goes in too, so that what it hides (the concise view) counts as hidden.
  const doc = html
    .replace(STYLE_TAG, () => `<style>${css}</style>`)
    .replace(TABLE_TAG, () => (options.zoneTable === false ? "" : `<script>${table}</script>`))
    .replace(SCRIPT_TAG, () => `<script>${script}</script>`);
  const dom = new JSDOM(doc, {
    url: "http://localhost/",
    runScripts: "dangerously",
    pretendToBeVisual: true,
    virtualConsole,
    beforeParse(window) {
      clock.install(window);
      if (options.language !== undefined) {
        Object.defineProperty(window.navigator, "language", { value: options.language });
      }
      for (const [key, value] of Object.entries(storage)) window.localStorage.setItem(key, value);
      if (!bridge) return;
      window.velmora = {
        invoke(command, args = {}) {
          calls.push({ command, args: JSON.parse(JSON.stringify(args)) });
          try {
            return Promise.resolve(options.onInvoke ? options.onInvoke(command, args) : null);
          } catch (err) {
            return Promise.reject(err);
          }
        },
        listen(event, handler) {
          calls.push({ command: `listen:${event}` });
          if (options.listenFails) return Promise.reject(new Error("listener refused"));
          listeners[event] = handler;
          return Promise.resolve(() => {});
        },
      };
    },
  });
  const { window } = dom;
  // What the page leaves for right after its start-up (reading the time zone).
  clock.advance(0);
  const page = {
    window,
    document: window.document,
    clock,
    calls,
    logs,
    hook: window.__velmoraPage,
    $: (id) => window.document.getElementById(id),
    storage: window.localStorage,
    /** Commands sent since the last reset, as [name, args] pairs. */
    commands: () => calls.map((c) => (c.args ? [c.command, c.args] : [c.command])),
    reset() {
      calls.length = 0;
    },
    async flush() {
      for (let i = 0; i < 5; i++) await new Promise((resolve) => setImmediate(resolve));
    },
    async emit(payload) {
      listeners["update-status"]({ event: "update-status", payload });
      await page.flush();
    },
    click(target) {
      const el = typeof target === "string" ? page.$(target) : target;
      el.dispatchEvent(new window.MouseEvent("click", { bubbles: true, cancelable: true }));
    },
    /**
     * A mouse button pressed on the element: pointerdown, then mousedown. A chorded press (one
     * made while the engine takes another button as held) fires mousedown alone.
     */
    press(el, button = 0, { chorded = false } = {}) {
      if (!chorded)
        el.dispatchEvent(new window.MouseEvent("pointerdown", { bubbles: true, button }));
      el.dispatchEvent(new window.MouseEvent("mousedown", { bubbles: true, button }));
    },
    type(id, value) {
      const el = page.$(id);
      el.value = value;
      el.dispatchEvent(new window.Event("input", { bubbles: true }));
    },
    /** A key pressed on the element that has the focus, as the keyboard would send it. */
    key(key) {
      const el = window.document.activeElement;
      const event = new window.KeyboardEvent("keydown", { key, bubbles: true, cancelable: true });
      if (el.dispatchEvent(event) && key === "Enter" && el.tagName === "BUTTON") el.click();
    },
    text: (id) => page.$(id).textContent.trim(),
    /** Whether the element is drawn: neither it nor an ancestor is hidden or display: none. */
    rendered(el) {
      for (let e = el; e && e.nodeType === 1; e = e.parentElement) {
        if (e.hidden || window.getComputedStyle(e).display === "none") return false;
      }
      return true;
    },
    /**
     * The controls in the order Tab visits them (no control sets a positive tabindex, so
     * that is document order), each by its accessible name: aria-label, else its label's
     * text, else its own text, else its placeholder.
     */
    tabOrder() {
      const all = window.document.querySelectorAll("button, input, select, textarea, a[href]");
      return [...all]
        .filter((el) => el.tabIndex >= 0 && !el.disabled && page.rendered(el))
        .map(
          (el) =>
            el.getAttribute("aria-label") ||
            el.labels?.[0]?.textContent.trim() ||
            el.textContent.trim() ||
            el.placeholder,
        );
    },
    shown: (el) => (typeof el === "string" ? page.$(el) : el).style.display !== "none",
    events: () => JSON.parse(window.localStorage.getItem("customEvents")),
    rows: () =>
      [...page.$("events-container").querySelectorAll(".metric-row")].map((row) => ({
        name: row.querySelector(".label").textContent,
        value: row.querySelector(".value").textContent,
        critical: row.querySelector(".value").classList.contains("critical"),
      })),
  };
  await page.flush();
  return page;
}

/** Local "YYYY-MM-DD" of a date shifted by whole calendar days. */
export function isoDay(date, shift = 0) {
  const d = new Date(date.getFullYear(), date.getMonth(), date.getDate() + shift, 12);
  const pad = (n) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

/** Fails the test when the page threw anywhere (script errors or timer callbacks). */
export function assertNoErrors(assert, page) {
  assert.deepEqual(page.clock.errors.map(String), []);
}
