"use strict";
(() => {
  const startedAt = performance.now();
  const DAY = 86400000;
  const HOUR = 3600000;
  const CLOCK_CHECK_MS = 60000;
  const CLOCK_TOLERANCE_MS = 5000;
  const MAX_EVENTS = 3;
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
  const deleteBtn = $("delete-event-btn");
  const panel = $("update-status");
  const panelMessage = $("update-message");
  const installBtn = $("install-update-btn");

  let lastResizeMode = null;
  let lastWindowHeight = null;
  let pinHintTimer = null;
  let noUpdateTimer = null;
  let boundaryTimer = null;
  // The event being edited, by value, so that a list pruned while the form is open cannot
  // redirect the edit to a neighbour; null while a new event is being added.
  let editing = null;

  function sendCommand(command, args = {}) {
    if (!invoke) return;
    try {
      Promise.resolve(invoke(command, args)).catch((err) =>
        console.error(`${LOG} command ${command} failed:`, err),
      );
    } catch (err) {
      console.error(`${LOG} command ${command} failed:`, err);
    }
  }

  // ---- Dates and countdowns ----

  const pad = (n, width = 2) => String(n).padStart(width, "0");
  const isoOf = (y, m, d) => `${pad(y, 4)}-${pad(m)}-${pad(d)}`;
  function monthLength(y, m) {
    const leap = (y % 4 === 0 && y % 100 !== 0) || y % 400 === 0;
    return [31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31][m - 1];
  }

  // Reads a stored "YYYY-MM-DD" into [year, month, day], or null when it is not a real
  // calendar date (2026-02-30 is refused rather than rolled over).
  function readIsoDate(text) {
    const m = typeof text === "string" && /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
    if (!m) return null;
    const y = +m[1];
    const mo = +m[2];
    const d = +m[3];
    if (mo < 1 || mo > 12 || d < 1 || d > monthLength(y, mo)) return null;
    return [y, mo, d];
  }

  function parseDate(text) {
    if (!text) return null;
    if (/^\d{4}-\d{2}-\d{2}$/.test(text)) return readIsoDate(text) ? text : null;
    const pieces = text.split("/");
    if (pieces.length !== 3) return null;
    const [month, day, rawYear] = pieces.map((p) => parseInt(p, 10));
    if ([month, day, rawYear].some(Number.isNaN)) return null;
    const year = rawYear < 100 ? rawYear + 2000 : rawYear;
    // Calendar arithmetic in UTC: same roll-over as local dates, no daylight-saving gaps.
    const date = new Date(0);
    date.setUTCFullYear(year, month - 1, day);
    const y = date.getUTCFullYear();
    if (Number.isNaN(y) || y < 0 || y > 9999) return null;
    return isoOf(y, date.getUTCMonth() + 1, date.getUTCDate());
  }

  // Whole calendar days from today to a stored date (negative when past, null when
  // unreadable). Counted on the calendar, so a daylight-saving change never adds a day.
  function daysUntil(iso, now = new Date()) {
    const parts = readIsoDate(iso);
    if (!parts) return null;
    const target = new Date(0);
    target.setUTCFullYear(parts[0], parts[1] - 1, parts[2]);
    const today = Date.UTC(now.getFullYear(), now.getMonth(), now.getDate());
    return Math.round((target.getTime() - today) / DAY);
  }

  // Season and year counts follow elapsed time to a local 23:59:59 end instant.
  const endOfDay = (y, m, d) => new Date(y, m, d, 23, 59, 59, 0);
  const countTo = (end, now) => Math.ceil((end - now) / DAY);

  function yearEnd(now) {
    return endOfDay(now.getFullYear(), 11, 31);
  }
  function seasonOf(now) {
    const y = now.getFullYear();
    const m = now.getMonth();
    if (m >= 2 && m <= 4) return ["Spring", endOfDay(y, 4, 31)];
    if (m >= 5 && m <= 7) return ["Summer", endOfDay(y, 7, 31)];
    if (m >= 8 && m <= 10) return ["Autumn", endOfDay(y, 10, 30)];
    return ["Winter", endOfDay(m === 11 ? y + 1 : y, 2, 0)];
  }
  function getDaysRemainingInYear(now = new Date()) {
    return countTo(yearEnd(now), now);
  }
  function getCurrentSeasonInfo(now = new Date()) {
    const [name, end] = seasonOf(now);
    return { name, daysLeft: countTo(end, now) };
  }

  // The next instant at which any shown count changes: a drop of the year or season
  // count, the next local 23:59:59, or the next local midnight (event counts, seasons).
  function nextChange(now = new Date()) {
    const t = now.getTime();
    const y = now.getFullYear();
    const m = now.getMonth();
    const d = now.getDate();
    const candidates = [new Date(y, m, d + 1).getTime()];
    const eod = endOfDay(y, m, d).getTime();
    candidates.push(eod > t ? eod : endOfDay(y, m, d + 1).getTime());
    for (const end of [yearEnd(now), seasonOf(now)[1]]) {
      const left = end.getTime() - t;
      if (left > 0) candidates.push(t + (left % DAY || DAY));
    }
    return Math.min(...candidates);
  }

  const dayText = (n) => `${n} ${n === 1 ? "day" : "days"}`;
  function setBold(el, text) {
    const b = document.createElement("b");
    b.textContent = text;
    el.replaceChildren(b);
  }

  // ---- Stored events ----

  function isEvent(e) {
    return (
      e !== null &&
      typeof e === "object" &&
      typeof e.name === "string" &&
      e.name.trim() !== "" &&
      readIsoDate(e.date) !== null
    );
  }

  function writeEvents(list) {
    try {
      localStorage.setItem(EVENTS_KEY, JSON.stringify(list));
    } catch (err) {
      console.error(`${LOG} could not store events:`, err);
    }
  }

  // Parses a stored value into a list of valid events. A damaged value never stops the
  // page: the valid entries are kept, and the original text is kept aside under a backup
  // key so that nothing the user entered is lost without trace.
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
      try {
        localStorage.setItem(`${EVENTS_KEY}Backup`, raw);
      } catch (err) {
        /* storage full: the cleaned list below still keeps the page working */
      }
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
      try {
        localStorage.removeItem(LEGACY_KEY);
      } catch (err) {
        /* the list above already takes precedence over the legacy value */
      }
      return list;
    }
    return [];
  }

  const sameEvent = (a, b) => a.name === b.name && a.date === b.date;
  const isActive = (e, now) => daysUntil(e.date, now) >= 0;

  // ---- Display ----

  const formOpen = () => form.style.display !== "none";
  const show = (el, on) => {
    el.style.display = on ? "" : "none";
  };

  function updateDisplay() {
    const now = new Date();
    const days = getDaysRemainingInYear(now);
    const season = getCurrentSeasonInfo(now);
    $("weeks-left").textContent = String(Math.floor(days / 7) || 0);
    $("season-label").textContent = `${season.name} Ends`;
    setBold($("season-countdown"), dayText(season.daysLeft || 0));
    setBold($("year-countdown"), dayText(days || 0));

    const stored = getCustomEvents();
    const events = stored.filter((e) => isActive(e, now));
    if (events.length < stored.length) writeEvents(events);

    if (form.parentNode !== section || form.nextSibling) section.appendChild(form);
    const rows = events.map((event, i) => {
      const row = document.createElement("div");
      row.className = "metric-row";
      const label = document.createElement("span");
      label.className = "label";
      label.textContent = event.name;
      const group = document.createElement("div");
      group.className = "value-group";
      const value = document.createElement("span");
      const count = daysUntil(event.date, now);
      value.className = count <= 1 ? "value critical" : "value";
      setBold(value, count === 0 ? "Today" : dayText(count));
      const edit = document.createElement("span");
      edit.className = "action-link edit-event-btn";
      edit.dataset.index = String(i);
      edit.textContent = "Edit";
      group.append(value, edit);
      row.append(label, group);
      if (i === 0) return [row];
      const divider = document.createElement("div");
      divider.className = "divider";
      return [divider, row];
    });
    eventsContainer.replaceChildren(...rows.flat());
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

  function updateWindowHeight() {
    const concise = body.classList.contains("concise-mode");
    const now = new Date();
    const n = getCustomEvents().filter((e) => isActive(e, now)).length;
    const height = windowHeight(concise, formOpen(), n, !panel.hidden);
    if (concise !== lastResizeMode) {
      lastResizeMode = concise;
      sendCommand("resize_window", { isConcise: concise });
    }
    if (height !== lastWindowHeight) {
      lastWindowHeight = height;
      sendCommand("set_height", { height });
    }
  }

  // Refreshes now and re-arms the timer for the next moment a count changes; the timer's
  // delay is taken from the wall clock, so it is recomputed after every jump.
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
      localStorage.setItem(key, value);
    } catch (err) {
      console.error(`${LOG} could not store ${key}:`, err);
    }
  }

  // ---- Event form ----

  function checkInputs() {
    const date = parseDate(dateInput.value.trim());
    saveBtn.disabled = !(nameInput.value.trim() && date && daysUntil(date) >= 0);
  }

  const slashed = (iso) => {
    const [y, m, d] = iso.split("-");
    return `${m}/${d}/${y}`;
  };

  function openForm(event) {
    show(addRow, false);
    show(form, true);
    show(deleteBtn, event !== null);
    editing = event;
    nameInput.value = event ? event.name : "";
    dateInput.value = event ? slashed(event.date) : "";
    picker.value = event ? event.date : "";
    checkInputs();
    nameInput.focus();
  }

  function closeForm() {
    show(form, false);
    updateDisplay();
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
    const month = /^\d{1,2}/.exec(text);
    if (date) picker.value = date;
    else if (month && +month[0] >= 1 && +month[0] <= 12) {
      picker.value = isoOf(new Date().getFullYear(), +month[0], 1);
    }
    try {
      if (typeof picker.showPicker !== "function") throw new Error("no showPicker");
      picker.showPicker();
    } catch (err) {
      picker.focus();
      picker.click();
    }
  }

  // ---- Update panel ----

  function setUpdateStatus(payload) {
    const p = payload && typeof payload === "object" ? payload : {};
    const { status, message, version, progress } = p;
    console.info(`${LOG} update status received`, { status, message, version, progress });
    clearTimeout(noUpdateTimer);
    noUpdateTimer = null;
    const text = typeof message === "string" ? message : "";
    const hasProgress = typeof progress === "number" && Number.isFinite(progress);
    const hasVersion = version !== null && version !== undefined && version !== "";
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
    // Button: 0 hidden, 1 shown and disabled, 2 shown and enabled.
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
        noUpdateTimer = null;
        panel.hidden = true;
        updateWindowHeight();
      }, 3000);
    }
  }

  function syncUpdateStatus() {
    if (!invoke) return Promise.resolve();
    return Promise.resolve()
      .then(() => invoke("get_update_status", {}))
      .then((status) => {
        if (status !== null && status !== undefined) setUpdateStatus(status);
      })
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

  // ---- Start-up ----

  // The listener is registered before anything else, so no status sent meanwhile is lost.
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

  $("theme-toggle-btn").addEventListener("click", () => {
    store("theme", body.classList.toggle("dark-mode") ? "dark" : "light");
  });
  transparencyBtn.addEventListener("click", () => {
    const on = transparencyBtn.classList.toggle("active");
    card.classList.toggle("transparent-mode", on);
    store("isTransparent", String(on));
  });
  pinBtn.addEventListener("click", () => {
    const pinned = pinBtn.classList.toggle("pinned");
    if (pinned) showPinHint();
    store("isPinned", String(pinned));
    sendCommand("toggle_always_on_top", { isPinned: pinned });
  });
  $("size-btn").addEventListener("click", () => {
    store("isConcise", String(body.classList.toggle("concise-mode")));
    updateDisplay();
  });
  $("close-btn").addEventListener("click", () => sendCommand("close_window"));

  const NO_DRAG =
    "button,input,select,textarea,a,.icon-btn,.control-btn,.action-link,.delete-link,.calendar-icon,.update-status";
  card.addEventListener("pointerdown", (e) => {
    if (e.button !== 0) return;
    if (e.target instanceof Element && e.target.closest(NO_DRAG)) return;
    sendCommand("start_drag");
  });

  $("add-event-btn").addEventListener("click", () => {
    section.appendChild(form);
    openForm(null);
    updateDisplay();
  });
  eventsContainer.addEventListener("click", (e) => {
    const link = e.target instanceof Element && e.target.closest(".edit-event-btn");
    if (!link) return;
    const event = getCustomEvents()[parseInt(link.dataset.index, 10)];
    if (!event) return;
    openForm({ name: event.name, date: event.date });
    updateDisplay();
    const rows = eventsContainer.querySelectorAll(".metric-row");
    const index = getCustomEvents().findIndex((x) => sameEvent(x, event));
    if (rows[index]) rows[index].after(form);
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
    // An edited event that vanished meanwhile (pruned as past) is saved as a new one, so
    // the user's changes are never dropped or written over another event.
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
  picker.addEventListener("change", () => {
    if (!/^\d{4}-\d{2}-\d{2}$/.test(picker.value)) return;
    dateInput.value = slashed(picker.value);
    checkInputs();
  });
  document.addEventListener("pointerdown", (e) => {
    if (!formOpen()) return;
    if (e.target instanceof Element && e.target.closest(".date-input-wrapper")) return;
    closeDatePicker();
  });
  installBtn.addEventListener("click", () => sendCommand("install_update", {}));

  const today = new Date();
  picker.min = isoOf(today.getFullYear(), today.getMonth() + 1, today.getDate());

  setInterval(updateDisplay, HOUR);
  // Sleep or a clock change moves the wall clock away from the timers' schedule; any such
  // jump, and a page shown again, refreshes at once so counts are never stale.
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

  if (load("isConcise") === "true") {
    body.classList.add("concise-mode");
    sendCommand("resize_window", { isConcise: true });
  }
  if (load("isPinned") === "false") {
    pinBtn.classList.remove("pinned");
    sendCommand("toggle_always_on_top", { isPinned: false });
  } else {
    showPinHint();
  }
  if (load("isTransparent") === "true") {
    transparencyBtn.classList.add("active");
    card.classList.add("transparent-mode");
  }
  if (load("theme") === "dark") body.classList.add("dark-mode");

  refresh();
  checkInputs();

  window.__velmoraPage = {
    parseDate,
    daysUntil,
    getDaysRemainingInYear,
    getCurrentSeasonInfo,
    nextChange,
    windowHeight,
  };
  console.info(`${LOG} page start-up took ${(performance.now() - startedAt).toFixed(2)} ms`);
})();
