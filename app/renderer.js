"use strict";
(() => {
  const startedAt = performance.now();
  const DAY = 86400000;
  const HOUR = 3600000;
  const CLOCK_CHECK_MS = 60000;
  const CLOCK_TOLERANCE_MS = 5000;
  const MAX_EVENTS = 3;
  const SEASONS = ["Winter", "Spring", "Summer", "Autumn"];
  const LOG = "[velmora-widget]";
  const EVENTS_KEY = "customEvents";
  const LEGACY_KEY = "customEvent";

  const bridge = window.velmora;
  const invoke = bridge && typeof bridge.invoke === "function" ? bridge.invoke : null;
  const listen = bridge && typeof bridge.listen === "function" ? bridge.listen : null;

  const $ = (id) => document.getElementById(id);
  const body = document.body;
  const card = document.querySelector(".widget-container");
  const pinBtn = $("pin-btn");
  const pinHint = $("pin-hint");
  const transparencyBtn = $("transparency-btn");
  const eventsContainer = $("events-container");
  const metricsDivider = $("metrics-divider");
  const section = document.querySelector(".custom-event-section");
  const addRow = $("add-event-link-container");
  const form = $("event-input-container");
  const nameInput = $("event-name-input");
  const dateInput = $("event-date-input");
  const picker = $("event-date-picker");
  const saveBtn = $("save-event-btn");
  const dateHint = $("event-date-hint");
  const deleteBtn = $("delete-event-btn");
  const yearlyBox = $("event-yearly-input");
  const addBtn = $("add-event-btn");
  const addNote = $("add-event-note");
  const undoBar = $("undo-bar");
  const panel = $("update-status");
  const panelMessage = $("update-message");
  const installBtn = $("install-update-btn");
  const panelNotes = $("update-notes");
  const announcer = $("update-announcer");
  const dateHow = $("event-date-how");

  let lastResizeMode = null;
  let lastWindowHeight = null;
  let pinHintTimer = null;
  let noUpdateTimer = null;
  let boundaryTimer = null;
  // The edited event by value, which pruning cannot move; null: adding.
  let editing = null;
  const UNDO_MS = 5000;
  // The last deletion while it can be taken back: { event, index }.
  let deleted = null;
  let undoTimer = null;

  function sendCommand(command, args = {}) {
    if (!invoke) return;
    const fail = (err) => console.error(`${LOG} command ${command} failed:`, err);
    try {
      Promise.resolve(invoke(command, args)).catch(fail);
    } catch (err) {
      fail(err);
    }
  }

  const pad = (n, width = 2) => String(n).padStart(width, "0");
  const isoOf = (y, m, d) => `${pad(y, 4)}-${pad(m)}-${pad(d)}`;
  // Calendar dates in UTC, free of daylight-saving gaps.
  const utc = (y, m, d) => {
    const date = new Date(0);
    date.setUTCFullYear(y, m, d);
    return date;
  };
  const ISO = /^(\d{4})-(\d{2})-(\d{2})$/;

  function readIsoDate(text) {
    const m = ISO.exec(text);
    const date = m && utc(+m[1], m[2] - 1, +m[3]);
    return date && date.getUTCMonth() === m[2] - 1 && date.getUTCDate() === +m[3] ? date : null;
  }

  // Intl's first use loads its data (10 ms and more): the language's date order and the
  // zone's hemisphere (hemisphere.js, built from tzdata) are read after the start-up.
  let dateForm = { order: "mdy", sep: "/" };
  let south = false;
  function readLocale() {
    try {
      const parts = new Intl.DateTimeFormat(navigator.language).formatToParts(utc(2026, 11, 25));
      const order = parts
        .map((p) => p.type[0])
        .join("")
        .replace(/[^dmy]/g, "");
      const sep = /[./]/.exec(parts[1].value)?.[0] || "/";
      if (order.length === 3) dateForm = { order, sep };
    } catch (err) {
      // a language Intl refuses (the POSIX locale's "C")
    }
    south = !!window.velmoraSouth?.test(Intl.DateTimeFormat().resolvedOptions().timeZone);
    updateDisplay();
  }
  const formatDate = (iso) => {
    const [y, m, d] = iso.split("-");
    const { order, sep } = dateForm;
    return [...order].map((k) => ({ y, m, d })[k]).join(sep);
  };

  const todayIso = (now = new Date()) =>
    isoOf(now.getFullYear(), now.getMonth() + 1, now.getDate());
  // A date without its year: the next such day from today on (29/02: the next leap year).
  function nextDay(m, d, now = new Date()) {
    for (let y = now.getFullYear(); y <= now.getFullYear() + 8; y++) {
      const iso = isoOf(y, m, d);
      if (readIsoDate(iso) && iso >= todayIso(now)) return iso;
    }
    return null;
  }

  // Month names, long and short, standing alone and within a date, in the page's language
  // and in English, folded for comparison. Built at the first date typed with a name.
  let months = null;
  const fold = (word) => word.normalize().toLowerCase().replace(/\.$/, "");
  function monthNamed(word) {
    if (!months) {
      months = new Map();
      for (const language of [navigator.language, "en"]) {
        for (const month of ["long", "short"]) {
          for (const day of [undefined, "numeric"]) {
            try {
              const format = new Intl.DateTimeFormat(language, { month, day, timeZone: "UTC" });
              for (let m = 1; m <= 12; m++) {
                const parts = format.formatToParts(utc(2026, m - 1, 15));
                const name = fold(parts.find((p) => p.type === "month").value);
                if (!/\d/.test(name) && !months.has(name)) months.set(name, m);
              }
            } catch (err) {
              // a language Intl refuses: English still counts
            }
          }
        }
      }
    }
    return months.get(fold(word));
  }
  // "24 Dec 2026", "24. Dez. 2026" and "Dec 24, 2026"; the year may be left out.
  const DAY_FIRST = /^(\d{1,2})\.?\s*([\p{L}\p{M}]+\.?)(?:,?\s*(\d+))?$/u;
  const MONTH_FIRST = /^([\p{L}\p{M}]+\.?)\s*(\d{1,2})(?:(?:,\s*|\s+)(\d+))?$/u;
  const fullYear = (y) => (y < 100 ? y + 2000 : y);

  // Numbers are read in the language's order (dateForm), never guessed from their size.
  function parseDate(text) {
    if (!text) return null;
    if (ISO.test(text)) return readIsoDate(text) ? text : null;
    const n = {};
    const short = /^(\d{1,2})\.\s*(\d{1,2})\.$/.exec(text);
    const named = DAY_FIRST.exec(text) || MONTH_FIRST.exec(text);
    if (short) {
      // "24.12.": day and month alone.
      const [a, b] = dateForm.order.replace("y", "");
      [n[a], n[b]] = [+short[1], +short[2]];
    } else if (named) {
      const [day, name] = /\d/.test(named[1]) ? [named[1], named[2]] : [named[2], named[1]];
      [n.d, n.m] = [+day, monthNamed(name)];
      if (!n.m) return null;
      if (named[3]) n.y = fullYear(+named[3]);
    } else {
      // "-" separates only where neither "/" nor "." does: "1/1/-5" keeps its sign.
      let pieces = text.split(/[/.]/);
      if (pieces.length === 1) pieces = text.split("-");
      if (pieces.length !== 3) return null;
      pieces.forEach((p, i) => (n[dateForm.order[i]] = parseInt(p, 10)));
      n.y = fullYear(n.y);
    }
    if (n.y === undefined) return nextDay(n.m, n.d);
    // No roll-over: readIsoDate refuses 31/02.
    const iso = isoOf(n.y, n.m, n.d);
    return readIsoDate(iso) ? iso : null;
  }

  // Calendar days from today (negative: past); daylight saving adds none.
  function daysUntil(iso, now = new Date()) {
    const target = readIsoDate(iso);
    const today = utc(now.getFullYear(), now.getMonth(), now.getDate());
    return target ? Math.round((target - today) / DAY) : null;
  }

  const endOfDay = (y, m, d) => new Date(y, m, d, 23, 59, 59, 0);
  const countTo = (end, now) => Math.ceil((end - now) / DAY);

  function yearEnd(now) {
    return endOfDay(now.getFullYear(), 11, 31);
  }

  function seasonOf(now) {
    const y = now.getFullYear();
    const m = now.getMonth();
    if (m >= 2 && m <= 4) return [1, endOfDay(y, 4, 31)];
    if (m >= 5 && m <= 7) return [2, endOfDay(y, 7, 31)];
    if (m >= 8 && m <= 10) return [3, endOfDay(y, 10, 30)];
    return [0, endOfDay(m === 11 ? y + 1 : y, 2, 0)];
  }
  function getDaysRemainingInYear(now = new Date()) {
    return countTo(yearEnd(now), now);
  }
  // South of the equator the names turn round.
  function getCurrentSeasonInfo(now = new Date()) {
    const [i, end] = seasonOf(now);
    return { name: SEASONS[south ? (i + 2) % 4 : i], daysLeft: countTo(end, now) };
  }

  // When a shown count next changes: a year or season count drop (23:59:59, an hour off
  // across daylight saving) or midnight.
  function nextChange(now = new Date()) {
    const t = now.getTime();
    const candidates = [new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1)];
    for (const end of [yearEnd(now), seasonOf(now)[1]]) {
      const left = end - t;
      if (left > 0) candidates.push(t + (left % DAY || DAY));
    }
    return Math.min(...candidates);
  }

  const dayText = (n) => `${n} ${n === 1 ? "day" : "days"}`;
  const make = (tag, className, text = "") => {
    const el = document.createElement(tag);
    el.className = className;
    el.textContent = text;
    return el;
  };
  const setBold = (el, text) => el.replaceChildren(make("b", "", text));
  const undoBtn = make("button", "action-link undo-btn", "Undo");

  // A yearly event: "date" holds its next day, which older versions show as a one-off
  // event; "month" and "day" keep the day it was set for, so that 29 February, on the 28th
  // in common years, comes back in leap years.
  const isYearly = (e) => e.repeats === "yearly";
  const dayInYear = (y, { month, day }) =>
    isoOf(y, month, Math.min(day, utc(y, month, 0).getUTCDate()));
  function nextYearly(e, now = new Date()) {
    const date = dayInYear(now.getFullYear(), e);
    return date >= todayIso(now) ? date : dayInYear(now.getFullYear() + 1, e);
  }
  const monthDay = (iso) => ({ month: +iso.slice(5, 7), day: +iso.slice(8) });

  // A stored entry as the page can use it, the same object when it is sound; null when
  // nothing in it can be shown. Members the page does not know stay.
  function readEvent(e) {
    if (typeof e?.name !== "string" || !e.name.trim()) return null;
    const date = typeof e.date === "string" && readIsoDate(e.date) ? e.date : null;
    if (!isYearly(e)) return date && e;
    const { month, day } = e;
    if (Number.isInteger(month) && Number.isInteger(day) && readIsoDate(isoOf(2000, month, day))) {
      return date ? e : { ...e, date: nextYearly(e) };
    }
    return date && { ...e, ...monthDay(date) };
  }

  const writeEvents = (list) => store(EVENTS_KEY, JSON.stringify(list));

  // Damaged storage keeps what can be read of it, and the text is kept aside.
  function readStored(raw, single) {
    let value;
    try {
      value = JSON.parse(raw);
    } catch (err) {
      value = undefined;
    }
    if (single) value = [value];
    const list = Array.isArray(value) ? value.map(readEvent) : [];
    const clean = Array.isArray(value) && list.every((e, i) => e && e === value[i]);
    if (!clean) {
      console.warn(
        `${LOG} repaired unreadable stored events; the text is in ${EVENTS_KEY}Backup:`,
        raw,
      );
      store(`${EVENTS_KEY}Backup`, raw);
    }
    return { list: list.filter(Boolean), clean };
  }

  function getCustomEvents() {
    const raw = load(EVENTS_KEY);
    if (raw) {
      const { list, clean } = readStored(raw, false);
      if (!clean) writeEvents(list);
      return list;
    }
    const legacy = load(LEGACY_KEY);
    if (legacy) {
      const { list } = readStored(legacy, true);
      writeEvents(list);
      store(LEGACY_KEY, null);
      return list;
    }
    return [];
  }

  // A yearly event stays itself when its date moves on to the next year.
  const idOf = (e) => (isYearly(e) ? `${e.month}/${e.day}` : e.date);
  const sameEvent = (a, b) => a.name === b.name && idOf(a) === idOf(b);
  // The event as it stands today: itself, moved on to its next day, or null once past.
  function current(e, now) {
    if (daysUntil(e.date, now) >= 0) return e;
    return isYearly(e) ? { ...e, date: nextYearly(e, now) } : null;
  }

  const shown = (el) => el.style.display !== "none";
  const formOpen = () => shown(form);
  const show = (el, on) => {
    el.style.display = on ? "" : "none";
  };

  // Moving the form takes the focus from the field being typed in.
  function moveForm(move) {
    const active = document.activeElement;
    move();
    if (form.contains(active)) active.focus();
  }

  function updateDisplay() {
    const now = new Date();
    const days = getDaysRemainingInYear(now);
    const season = getCurrentSeasonInfo(now);
    const weeks = Math.floor(days / 7) || 0;
    $("weeks-left").textContent = String(weeks);
    $("weeks-unit").textContent = ` week${weeks === 1 ? "" : "s"} left`;
    $("season-label").textContent = `${season.name} Ends`;
    setBold($("season-countdown"), dayText(season.daysLeft || 0));
    setBold($("year-countdown"), dayText(days || 0));

    // Past one-off events go for good; yearly ones move on to their next day.
    const stored = getCustomEvents();
    const events = stored.map((e) => current(e, now)).filter(Boolean);
    if (events.some((e, i) => e !== stored[i]) || events.length < stored.length) {
      writeEvents(events);
    }

    if (form.parentNode !== section || form.nextSibling) moveForm(() => section.appendChild(form));
    // Soonest first; each row keeps its event's place in the stored list. Names go in as
    // text, never as markup.
    const byDate = events
      .map((event, index) => ({ event, index }))
      .sort((a, b) => (a.event.date > b.event.date) - (a.event.date < b.event.date));
    const rows = byDate.flatMap(({ event, index }, i) => {
      const count = daysUntil(event.date, now);
      const value = make("span", count <= 1 ? "value critical" : "value");
      setBold(value, count === 0 ? "Today" : dayText(count));
      const edit = make("button", "action-link edit-event-btn", "Edit");
      edit.dataset.index = index;
      edit.setAttribute("aria-label", `Edit ${event.name}`);
      const group = make("div", "value-group");
      group.append(value, edit);
      const row = make("div", "metric-row");
      row.setAttribute("role", "group");
      const label = make("span", "label", event.name);
      label.title = !isYearly(event)
        ? event.name
        : event.month === 2 && event.day === 29
          ? `${event.name} (repeats every year on 29 February; on 28 February in common years)`
          : `${event.name} (repeats every year)`;
      row.append(label, group);
      return i ? [make("div", "divider"), row] : [row];
    });
    eventsContainer.replaceChildren(...rows);
    show(eventsContainer, events.length > 0);
    show(metricsDivider, events.length > 0);
    // One place below the rows: the add button, the note once the list is full, or the
    // undo bar while a deletion can still be taken back.
    const full = events.length >= MAX_EVENTS;
    addBtn.hidden = !!deleted || full;
    addNote.hidden = !!deleted || !full;
    if (!deleted) undoBar.replaceChildren();
    else if (!undoBar.contains(undoBtn))
      undoBar.replaceChildren(make("span", "undo-message", "Event deleted"), undoBtn);
    show(addRow, !formOpen());
    checkInputs();
    updateWindowHeight();
  }

  function windowHeight(concise, open, n, panelShown) {
    const u = panelShown ? 46 : 0;
    if (concise) return 135 + 30 * n + u;
    // The form's "Repeats every year" row: 35.
    if (open) return 495 + 35 * n + u;
    // The add button, the full-list note and the undo bar share one row: 35.
    return 310 + (n > 0 ? 35 * n + 10 : 0) + 35 + u;
  }

  // Lines of text an element takes, at most `max`; 0 where the engine lays out nothing.
  function linesOf(el, max = Infinity) {
    const line = parseFloat(getComputedStyle(el).lineHeight);
    if (!(line > 0)) return [0, 0];
    return [Math.min(max, Math.round(el.scrollHeight / line)), line];
  }

  // The panel's 46 px hold one line; the window grows by a long message's extra lines and
  // by the release notes' lines below them.
  function wrappedMessageHeight() {
    if (panel.hidden) return 0;
    const [lines, line] = linesOf(panelMessage);
    let extra = Math.max(0, lines - 1) * line;
    if (!panelNotes.hidden) {
      const [noteLines, noteLine] = linesOf(panelNotes, NOTES_LINES);
      if (noteLines > 0) extra += NOTES_GAP + noteLines * noteLine;
    }
    return extra;
  }

  function updateWindowHeight() {
    const concise = body.classList.contains("concise-mode");
    const now = new Date();
    const n = getCustomEvents().filter((e) => current(e, now)).length;
    const height = windowHeight(concise, formOpen(), n, !panel.hidden) + wrappedMessageHeight();
    if (concise !== lastResizeMode) {
      lastResizeMode = concise;
      sendCommand("resize_window", { isConcise: concise });
    }
    if (height !== lastWindowHeight) {
      lastWindowHeight = height;
      sendCommand("set_height", { height });
    }
  }

  function refresh() {
    updateDisplay();
    clearTimeout(boundaryTimer);
    const now = new Date();
    boundaryTimer = setTimeout(refresh, Math.max(nextChange(now) - now.getTime(), 0));
  }

  function showPinHint() {
    clearTimeout(pinHintTimer);
    pinHint.classList.add("show");
    pinHintTimer = setTimeout(() => pinHint.classList.remove("show"), 3000);
  }

  function load(key) {
    try {
      return localStorage.getItem(key);
    } catch (err) {
      return null;
    }
  }

  function store(key, value) {
    try {
      if (value === null) localStorage.removeItem(key);
      else localStorage.setItem(key, value);
    } catch (err) {
      console.error(`${LOG} could not store ${key}:`, err);
    }
  }

  // The hint says why Save is disabled; it is read out on each change.
  function checkInputs() {
    const text = dateInput.value.trim();
    const date = parseDate(text);
    const name = nameInput.value.trim();
    // A yearly event set on a past day starts on its next one.
    const past = !!date && daysUntil(date) < 0 && !yearlyBox.checked;
    saveBtn.disabled = !(name && date && !past);
    const hint = past
      ? "That day has passed"
      : text && !date
        ? `Not a date: write it as ${formatDate("2026-12-25")}`
        : "";
    if (dateHint.textContent !== hint) dateHint.textContent = hint;
    dateInput.setAttribute("aria-invalid", !!hint);
  }

  function openForm(event) {
    show(addRow, false);
    show(form, true);
    show(deleteBtn, event !== null);
    editing = event;
    dateInput.placeholder = `Date (e.g. ${formatDate("2026-12-25")})`;
    dateHow.textContent = `Type the date, for example ${formatDate("2026-12-25")}.`;
    nameInput.value = event ? event.name : "";
    dateInput.value = event ? formatDate(event.date) : "";
    picker.value = event ? event.date : "";
    yearlyBox.checked = !!event && isYearly(event);
    checkInputs();
    nameInput.focus();
  }

  // Where the focus goes when the control that held it goes away.
  const homeControl = () =>
    shown(addRow) && !addBtn.hidden ? addBtn : eventsContainer.querySelector("button");

  // Focus in the form would vanish with it.
  function closeForm(next) {
    const focused = form.contains(document.activeElement);
    show(form, false);
    updateDisplay();
    if (focused) (next || homeControl())?.focus();
  }

  // A deleted event is kept for UNDO_MS, to be put back where it was in the stored list.
  function offerUndo(event, index) {
    clearTimeout(undoTimer);
    deleted = { event, index };
    undoBtn.setAttribute("aria-label", `Undo deleting ${event.name}`);
    // A fresh message, which screen readers announce again.
    undoBar.replaceChildren();
    undoTimer = setTimeout(endUndo, UNDO_MS);
  }
  function endUndo() {
    clearTimeout(undoTimer);
    const focused = undoBar.contains(document.activeElement);
    deleted = null;
    updateDisplay();
    if (focused) homeControl()?.focus();
  }

  function closeDatePicker() {
    picker.blur();
    picker.type = "text";
    setTimeout(() => {
      picker.type = "date";
    }, 10);
  }

  function openPicker() {
    const text = dateInput.value.trim();
    const date = parseDate(text);
    const month = dateForm.order[0] === "m" && /^\d{1,2}/.exec(text);
    if (date) picker.value = date;
    else if (month && +month[0] >= 1 && +month[0] <= 12) {
      picker.value = isoOf(new Date().getFullYear(), +month[0], 1);
    }
    try {
      return picker.showPicker();
    } catch (err) {
      picker.focus();
      picker.click();
    }
  }

  // What the panel shows of a host's message: its prefix and the words a user can read.
  // A failure to reach the server reads as such; otherwise bracketed details, URLs and
  // tokens too long to be words (codes, hashes) go, and a text still over MESSAGE_MAX
  // characters is cut at a blank with "…". The whole text goes to the tooltip and console.
  const MESSAGE_MAX = 90;
  const ERROR_PREFIXES = [
    "Could not check for updates: ",
    "Could not install update: ",
    "Could not initialize updater: ",
  ];
  const UNREACHABLE =
    /error sending request|could(?: not|n't) (?:resolve|connect)|connection (?:refused|reset|timed out)|timed out|network is unreachable|\b(?:ssl|tls)\b|certificate/i;
  function shortMessage(text) {
    const prefix = ERROR_PREFIXES.find((p) => text.startsWith(p)) || "";
    let detail = text.slice(prefix.length);
    if (prefix && UNREACHABLE.test(detail)) {
      detail = "the update server could not be reached.";
    } else {
      for (let before = ""; before !== detail;) {
        before = detail;
        detail = detail.replace(/\s*(?:\([^()]*\)|\[[^[\]]*\])/g, "");
      }
      detail = detail
        .replace(/\s*[([].*$/s, "")
        .replace(/\s*\b[a-z][\w+.-]*:\/\/\S*/gi, "")
        .replace(/\s*\S{31,}/g, "")
        .replace(/\s+/g, " ")
        .replace(/ ([.,;:!?])/g, "$1")
        .trim();
      if (prefix && !/[\p{L}\p{N}]/u.test(detail)) detail = "see the log for details.";
    }
    let shown = prefix + detail;
    if (shown.length > MESSAGE_MAX) {
      const cut = shown.slice(0, MESSAGE_MAX + 1);
      const blank = cut.lastIndexOf(" ");
      shown = `${cut.slice(0, blank > prefix.length ? blank : MESSAGE_MAX).replace(/[\s.,;:!?-]+$/, "")}…`;
    }
    return shown;
  }

  // Release notes as plain text on a few lines: blanks and line breaks fold into single
  // blanks, and notes over NOTES_MAX characters are cut at a blank with "…".
  const NOTES_MAX = 140;
  const NOTES_LINES = 3;
  const NOTES_GAP = 4;
  function shortNotes(notes) {
    const text = notes.replace(/\s+/g, " ").trim();
    if (text.length <= NOTES_MAX) return text;
    const cut = text.slice(0, NOTES_MAX + 1);
    const blank = cut.lastIndexOf(" ");
    return `${cut.slice(0, blank > 0 ? blank : NOTES_MAX).replace(/[\s.,;:!?-]+$/, "")}…`;
  }

  // Offers, failures and the ends of a check or an install are read out once each; the
  // steps between (checking, each download percentage) are not.
  const ANNOUNCED = {
    available: (shown) => shown,
    error: (shown) => shown,
    no_update: (shown) => shown,
    restarting: () => "Update installed, relaunching",
  };
  let announced = "";
  function announce(status, shown) {
    const say = Object.prototype.hasOwnProperty.call(ANNOUNCED, status) ? ANNOUNCED[status] : null;
    if (!say) {
      announced = "";
      return;
    }
    const key = `${status}\n${shown}`;
    if (key === announced) return;
    announced = key;
    announcer.replaceChildren(document.createTextNode(say(shown)));
  }

  function setUpdateStatus(payload) {
    const { status, message, version, progress, notes } = payload || {};
    console.info(`${LOG} update status received`, { status, message, version, progress });
    clearTimeout(noUpdateTimer);
    const full = typeof message === "string" ? message : "";
    const text = shortMessage(full);
    const hasProgress = typeof progress === "number" && Number.isFinite(progress);
    const hasVersion = version != null && version !== "";
    const rows = {
      available: [hasVersion ? `Update ${version} available` : "Update available", "Update", 2],
      checking: [text, "Checking", 1],
      downloading: [
        hasProgress ? `Downloading update ${progress}%` : "Downloading update",
        hasProgress ? `${progress}%` : "Downloading",
        1,
      ],
      installing: ["Installing update", "Installing", 1],
      restarting: ["Relaunching", "Relaunching", 1],
      error: [text || "Update failed", "Retry", 2],
      no_update: [text || "Velmora Widget is up to date", "Update", 0],
    };
    // Button: 0 hidden, 1 disabled, 2 enabled.
    const row = Object.prototype.hasOwnProperty.call(rows, status) ? rows[status] : null;
    const [msg, label, button] = row || [text, "Update", 0];
    panel.hidden = !row;
    panelMessage.textContent = msg;
    // The host's whole text, where the panel shows less of it.
    if (msg === text && text !== full) {
      panelMessage.title = full;
      console.info(`${LOG} update message in full:`, full);
    } else panelMessage.removeAttribute("title");
    // Release notes come with the offer, as text, never as markup.
    const noteText = status === "available" && typeof notes === "string" ? shortNotes(notes) : "";
    panelNotes.hidden = !noteText;
    panelNotes.textContent = noteText;
    // Cut notes keep their whole text in the tooltip.
    if (noteText && noteText !== notes.replace(/\s+/g, " ").trim()) panelNotes.title = notes.trim();
    else panelNotes.removeAttribute("title");
    installBtn.hidden = button === 0;
    installBtn.disabled = button !== 2;
    installBtn.textContent = label;
    if (row) announce(status, msg);
    else announced = "";
    updateWindowHeight();
    if (status === "no_update") {
      noUpdateTimer = setTimeout(() => {
        panel.hidden = true;
        updateWindowHeight();
      }, 3000);
    }
  }

  function syncUpdateStatus() {
    if (!invoke) return;
    Promise.resolve()
      .then(() => invoke("get_update_status", {}))
      .then((status) => status != null && setUpdateStatus(status))
      .catch((err) => console.error("Failed to load update status", err));
  }

  function onListenerReady() {
    console.info(`${LOG} update status listener ready`);
    syncUpdateStatus();
    if (!invoke) return;
    setInterval(() => {
      console.info(`${LOG} periodic updater check requested`);
      sendCommand("check_for_updates", { quiet: true });
    }, DAY);
  }

  let listening = Promise.resolve();
  if (listen) {
    try {
      listening = Promise.resolve(
        listen("update-status", (event) => setUpdateStatus(event && event.payload)),
      );
    } catch (err) {
      listening = Promise.reject(err);
    }
    listening = listening.catch((err) => console.error("Failed to listen for update status", err));
  }

  // The class, and the state screen readers hear.
  const toggle = (btn, el, name, on) => {
    on = el.classList.toggle(name, on);
    btn.setAttribute("aria-pressed", on);
    return on;
  };
  const themeBtn = $("theme-toggle-btn");
  const sizeBtn = $("size-btn");
  themeBtn.addEventListener("click", () => {
    store("theme", toggle(themeBtn, body, "dark-mode") ? "dark" : "light");
  });
  transparencyBtn.addEventListener("click", () => {
    const on = toggle(transparencyBtn, transparencyBtn, "active");
    card.classList.toggle("transparent-mode", on);
    store("isTransparent", String(on));
  });
  pinBtn.addEventListener("click", () => {
    const pinned = toggle(pinBtn, pinBtn, "pinned");
    if (pinned) showPinHint();
    store("isPinned", String(pinned));
    sendCommand("toggle_always_on_top", { isPinned: pinned });
  });
  sizeBtn.addEventListener("click", () => {
    store("isConcise", String(toggle(sizeBtn, body, "concise-mode")));
    updateDisplay();
  });
  $("close-btn").addEventListener("click", () => sendCommand("close_window"));

  const NO_DRAG =
    "button,input,label,select,textarea,a,.icon-btn,.control-btn,.action-link,.delete-link,.calendar-icon,.update-status";
  // mousedown, not pointerdown: a press while the engine still takes another button as held
  // (the right button after a right click, which opens no menu here) joins that gesture and
  // fires no pointerdown, but every press fires mousedown.
  card.addEventListener("mousedown", (e) => {
    if (e.button !== 0) return;
    if (e.target.closest?.(NO_DRAG)) return;
    sendCommand("start_drag");
  });

  addBtn.addEventListener("click", () => {
    section.appendChild(form);
    openForm(null);
    updateDisplay();
  });
  eventsContainer.addEventListener("click", (e) => {
    const link = e.target.closest?.(".edit-event-btn");
    if (!link) return;
    const event = getCustomEvents()[parseInt(link.dataset.index, 10)];
    if (!event) return;
    openForm({ ...event });
    updateDisplay();
    const index = getCustomEvents().findIndex((x) => sameEvent(x, event));
    const row = eventsContainer.querySelector(`[data-index="${index}"]`)?.closest(".metric-row");
    if (row) moveForm(() => row.after(form));
  });
  $("cancel-event-btn").addEventListener("click", () => closeForm());
  deleteBtn.addEventListener("click", () => {
    if (!editing) return;
    const list = getCustomEvents();
    const index = list.findIndex((x) => sameEvent(x, editing));
    if (index >= 0) {
      offerUndo(list.splice(index, 1)[0], index);
      writeEvents(list);
    }
    closeForm(index >= 0 ? undoBtn : null);
  });
  undoBtn.addEventListener("click", () => {
    if (!deleted) return;
    const list = getCustomEvents();
    list.splice(Math.min(deleted.index, list.length), 0, deleted.event);
    writeEvents(list);
    endUndo();
  });
  saveBtn.addEventListener("click", () => {
    const name = nameInput.value.trim();
    const date = parseDate(dateInput.value.trim());
    if (!name || !date) return;
    const list = getCustomEvents();
    // An edited event pruned meanwhile is added again: no edit is lost.
    const index = editing ? list.findIndex((x) => sameEvent(x, editing)) : -1;
    const old = (index >= 0 ? list[index] : editing) || {};
    // Members the page does not know stay with the event.
    const event = { ...old, name, date };
    for (const key of ["repeats", "month", "day"]) delete event[key];
    if (yearlyBox.checked) {
      // A 29 February shown on the 28th and left as it was stays 29 February.
      const { month, day } = isYearly(old) && old.date === date ? old : monthDay(date);
      const first = daysUntil(date) >= 0 ? date : nextYearly({ month, day });
      Object.assign(event, { date: first, repeats: "yearly", month, day });
    }
    if (index >= 0) list[index] = event;
    else list.push(event);
    writeEvents(list);
    closeForm();
  });
  nameInput.addEventListener("input", checkInputs);
  yearlyBox.addEventListener("change", checkInputs);
  dateInput.addEventListener("input", checkInputs);
  dateInput.addEventListener("focus", closeDatePicker);
  // The calendar is for the pointer (its picker takes no keys); the keyboard types the date.
  // A press leaves the focus where it was, never on the button hidden from screen readers.
  $("calendar-icon").addEventListener("click", openPicker);
  $("calendar-icon").addEventListener("mousedown", (e) => e.preventDefault());
  // Focusing the date field closes the picker, so that the next click counts; not before the
  // engine is done with the choice, or its web process ends.
  picker.addEventListener("change", () => {
    if (!ISO.test(picker.value)) return;
    dateInput.value = formatDate(picker.value);
    checkInputs();
    setTimeout(() => dateInput.focus());
  });
  form.addEventListener("keydown", (e) => {
    if (e.key === "Escape") closeForm();
    if (e.key !== "Enter" || e.target.tagName !== "INPUT") return;
    // Or the key would press the control focused after saving.
    e.preventDefault();
    if (!saveBtn.disabled) saveBtn.click();
  });
  document.addEventListener("mousedown", (e) => {
    if (!formOpen()) return;
    if (e.target.closest?.(".date-input-wrapper")) return;
    closeDatePicker();
  });
  installBtn.addEventListener("click", () => sendCommand("install_update", {}));

  // Tab from the last control goes to the first, and Shift+Tab back: the window holds only
  // this page, and leaving it would put the focus on nothing at all for one press.
  const TABBABLE = "button, input, select, textarea, a[href]";
  function isTabbable(el) {
    if (el.tabIndex < 0 || el.disabled) return false;
    for (let e = el; e && e.nodeType === 1; e = e.parentElement) {
      const style = getComputedStyle(e);
      if (e.hidden || style.display === "none") return false;
      if (e === el && style.visibility === "hidden") return false;
    }
    return true;
  }
  document.addEventListener("keydown", (e) => {
    // With Shift, the system's keyboard layer may name the key ISO_Left_Tab, which the web
    // view passes on under another key name; its code and key code stay those of Tab.
    const tab = e.key === "Tab" || e.code === "Tab" || e.keyCode === 9;
    if (!tab || e.altKey || e.ctrlKey || e.metaKey) return;
    const stops = [...document.querySelectorAll(TABBABLE)].filter(isTabbable);
    if (!stops.length) return;
    const [first, last] = [stops[0], stops[stops.length - 1]];
    const active = document.activeElement;
    const next = e.shiftKey ? active === first && last : active === last && first;
    if (!next) return;
    e.preventDefault();
    next.focus();
  });

  const today = new Date();
  picker.min = isoOf(today.getFullYear(), today.getMonth() + 1, today.getDate());

  setInterval(updateDisplay, HOUR);
  // A clock jump (sleep, clock change) or a page shown again refreshes at once.
  let lastTick = Date.now();
  setInterval(() => {
    const now = Date.now();
    if (Math.abs(now - lastTick - CLOCK_CHECK_MS) > CLOCK_TOLERANCE_MS) refresh();
    lastTick = now;
  }, CLOCK_CHECK_MS);
  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState === "visible") refresh();
  });

  listening.then(onListenerReady);

  if (toggle(sizeBtn, body, "concise-mode", load("isConcise") === "true")) {
    sendCommand("resize_window", { isConcise: true });
  }
  if (toggle(pinBtn, pinBtn, "pinned", load("isPinned") !== "false")) showPinHint();
  else sendCommand("toggle_always_on_top", { isPinned: false });
  const on = load("isTransparent") === "true";
  card.classList.toggle("transparent-mode", toggle(transparencyBtn, transparencyBtn, "active", on));
  toggle(themeBtn, body, "dark-mode", load("theme") === "dark");

  refresh();
  checkInputs();
  setTimeout(readLocale);

  window.__velmoraPage = { parseDate, daysUntil, windowHeight };
  console.info(`${LOG} page start-up took ${(performance.now() - startedAt).toFixed(2)} ms`);
})();
