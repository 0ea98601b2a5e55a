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
  const addBtn = $("add-event-btn");
  const panel = $("update-status");
  const panelMessage = $("update-message");
  const installBtn = $("install-update-btn");

  let lastResizeMode = null;
  let lastWindowHeight = null;
  let pinHintTimer = null;
  let noUpdateTimer = null;
  let boundaryTimer = null;
  // The edited event by value, which pruning cannot move; null: adding.
  let editing = null;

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

  function parseDate(text) {
    if (!text) return null;
    if (ISO.test(text)) return readIsoDate(text) ? text : null;
    // No roll-over: readIsoDate refuses 31/02.
    const pieces = text.split(/[/.]/);
    if (pieces.length !== 3) return null;
    const n = {};
    pieces.forEach((p, i) => (n[dateForm.order[i]] = parseInt(p, 10)));
    const iso = isoOf(n.y < 100 ? n.y + 2000 : n.y, n.m, n.d);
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

  const isEvent = (e) =>
    typeof e?.name === "string" &&
    e.name.trim() !== "" &&
    typeof e.date === "string" &&
    readIsoDate(e.date) !== null;

  const writeEvents = (list) => store(EVENTS_KEY, JSON.stringify(list));

  // Damaged storage keeps its valid entries, and the text is kept aside.
  function readStored(raw, single) {
    let value;
    try {
      value = JSON.parse(raw);
    } catch (err) {
      value = undefined;
    }
    if (single) value = [value];
    const list = Array.isArray(value)
      ? value.filter(isEvent).map((e) => ({ name: e.name, date: e.date }))
      : [];
    const clean = Array.isArray(value) && list.length === value.length;
    if (!clean) {
      console.warn(`${LOG} dropped unreadable stored events:`, raw);
      store(`${EVENTS_KEY}Backup`, raw);
    }
    return { list, clean };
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

  const sameEvent = (a, b) => a.name === b.name && a.date === b.date;
  const isActive = (e, now) => daysUntil(e.date, now) >= 0;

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

    const stored = getCustomEvents();
    const events = stored.filter((e) => isActive(e, now));
    if (events.length < stored.length) writeEvents(events);

    if (form.parentNode !== section || form.nextSibling) moveForm(() => section.appendChild(form));
    // Names go in as text, never as markup.
    const rows = events.flatMap((event, i) => {
      const count = daysUntil(event.date, now);
      const value = make("span", count <= 1 ? "value critical" : "value");
      setBold(value, count === 0 ? "Today" : dayText(count));
      const edit = make("button", "action-link edit-event-btn", "Edit");
      edit.dataset.index = i;
      edit.setAttribute("aria-label", `Edit ${event.name}`);
      const group = make("div", "value-group");
      group.append(value, edit);
      const row = make("div", "metric-row");
      row.setAttribute("role", "group");
      const label = make("span", "label", event.name);
      label.title = event.name;
      row.append(label, group);
      return i ? [make("div", "divider"), row] : [row];
    });
    eventsContainer.replaceChildren(...rows);
    show(eventsContainer, events.length > 0);
    show(metricsDivider, events.length > 0);
    show(addRow, events.length < MAX_EVENTS && !formOpen());
    checkInputs();
    updateWindowHeight();
  }

  function windowHeight(concise, open, n, panelShown) {
    const u = panelShown ? 46 : 0;
    if (concise) return 135 + 30 * n + u;
    if (open) return 460 + 35 * n + u;
    return 310 + (n > 0 ? 35 * n + 10 : 0) + (n < MAX_EVENTS ? 35 : 0) + u;
  }

  // The panel's 46 px hold one line; the window grows by a long message's extra lines.
  function wrappedMessageHeight() {
    if (panel.hidden) return 0;
    const line = parseFloat(getComputedStyle(panelMessage).lineHeight);
    if (!(line > 0)) return 0;
    const lines = Math.round(panelMessage.scrollHeight / line);
    return Math.max(0, lines - 1) * line;
  }

  function updateWindowHeight() {
    const concise = body.classList.contains("concise-mode");
    const now = new Date();
    const n = getCustomEvents().filter((e) => isActive(e, now)).length;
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
    const past = !!date && daysUntil(date) < 0;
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
    nameInput.value = event ? event.name : "";
    dateInput.value = event ? formatDate(event.date) : "";
    picker.value = event ? event.date : "";
    checkInputs();
    nameInput.focus();
  }

  // Focus in the form would vanish with it.
  function closeForm() {
    const focused = form.contains(document.activeElement);
    show(form, false);
    updateDisplay();
    if (focused) (shown(addRow) ? addBtn : eventsContainer.querySelector("button"))?.focus();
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

  function setUpdateStatus(payload) {
    const { status, message, version, progress } = payload || {};
    console.info(`${LOG} update status received`, { status, message, version, progress });
    clearTimeout(noUpdateTimer);
    const text = typeof message === "string" ? message : "";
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
    installBtn.hidden = button === 0;
    installBtn.disabled = button !== 2;
    installBtn.textContent = label;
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
    "button,input,select,textarea,a,.icon-btn,.control-btn,.action-link,.delete-link,.calendar-icon,.update-status";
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
    openForm({ name: event.name, date: event.date });
    updateDisplay();
    const rows = eventsContainer.querySelectorAll(".metric-row");
    const index = getCustomEvents().findIndex((x) => sameEvent(x, event));
    if (rows[index]) moveForm(() => rows[index].after(form));
  });
  $("cancel-event-btn").addEventListener("click", closeForm);
  deleteBtn.addEventListener("click", () => {
    if (!editing) return;
    const list = getCustomEvents();
    const index = list.findIndex((x) => sameEvent(x, editing));
    if (index >= 0) {
      list.splice(index, 1);
      writeEvents(list);
    }
    closeForm();
  });
  saveBtn.addEventListener("click", () => {
    const name = nameInput.value.trim();
    const date = parseDate(dateInput.value.trim());
    if (!name || !date) return;
    const list = getCustomEvents();
    // An edited event pruned meanwhile is added again: no edit is lost.
    const index = editing ? list.findIndex((x) => sameEvent(x, editing)) : -1;
    if (index >= 0) list[index] = { name, date };
    else list.push({ name, date });
    writeEvents(list);
    closeForm();
  });
  nameInput.addEventListener("input", checkInputs);
  dateInput.addEventListener("input", checkInputs);
  dateInput.addEventListener("focus", closeDatePicker);
  $("calendar-icon").addEventListener("click", openPicker);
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
