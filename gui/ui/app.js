// The page: one `state` object, every region drawn from it as a whole text and redrawn
// once per animation frame after any change, one document listener per event type
// routing by data attributes. Everything that comes from outside goes through `esc`.
//
// The backend is the desktop shell's bridge, `window.omvelaBridge`, when the page runs
// in the app: `invoke(cmd, args)` answers a promise of the command's JSON result (or
// rejects with its error text), `listen(event, handler)` calls the handler with an event
// record {event, payload} and answers a promise that settles once it listens, and
// `requestUserAttention(1 | 2)` asks the system to point the user at the window.
// In a plain browser the backend is `omvelaPreview` from preview.js instead.
"use strict";

const COLORS = ["pink", "green", "blue", "sand", "red"];
const KIND = { TX: "Transmitter", RX: "Receiver", RP: "Repeater" };
const ZONES = [[1, "USA"], [2, "Canada"], [3, "Europe (unlicensed)"], [4, "Europe (licensed)"], [0, "None"]];
const SAMPLE_RATE = 48000;
const SPEED_OF_SOUND = 343;
const MAX_DELAY = 144000;
const WEAK_SIGNAL = 12;
const IDENTIFY_MS = 7000;
const WIFI_RESTART_MS = 25000;
const MAX_NETWORKS = 4;
const HISTORY_S = 600;
const LOW_BATTERY = 20;
const BATTERY_OK = 25;
const EXPECTED_MS = 90000;
const MAX_ALERTS = 30;
const UPDATE_LATER_MS = 2 * 60 * 60 * 1000;
const LOSS = { medium: "Some packet loss", high: "Heavy packet loss" };
const DELAY_UNITS = ["ms", "samples", "m", "ft"];

const $ = (selector) => document.querySelector(selector);

// ---- local storage ----------------------------------------------------------------

// Reads one stored setting. A value that is missing, unreadable or of the wrong shape
// gives the fallback: a stale or hand-edited store must never break every redraw.
function load(key, fallback, check) {
  try {
    const text = localStorage.getItem(key);
    if (text === null) return fallback;
    const value = JSON.parse(text);
    if (value === null) return fallback;
    if (check) {
      const checked = check(value);
      return checked === undefined ? fallback : checked;
    }
    return value;
  } catch {
    return fallback;
  }
}

function save(key, value) {
  localStorage.setItem(key, JSON.stringify(value));
}

const isPlainObject = (v) => typeof v === "object" && v !== null && !Array.isArray(v);

// Each check answers the value to use, or undefined for the fallback. Colour entries
// that name no colour are dropped, so those transmitters simply get a fresh one.
const storedShape = {
  colors: (v) => isPlainObject(v)
    ? Object.fromEntries(Object.entries(v).filter(([, c]) => COLORS.includes(c))) : undefined,
  units: (v) => Array.isArray(v) ? v.filter((a) => typeof a === "string") : undefined,
  delayUnit: (v) => DELAY_UNITS.includes(v) ? v : undefined,
  sound: (v) => typeof v === "boolean" ? v : undefined,
  kits: (v) => Array.isArray(v) ? v.filter(isPlainObject) : undefined,
};

// ---- state ------------------------------------------------------------------------

const state = {
  units: new Map(),
  selected: null,
  demo: false,
  finding: false,
  colors: load("omvela.colors", {}, storedShape.colors),
  known: load("omvela.units", [], storedShape.units),
  delayUnit: load("omvela.delayUnit", "ms", storedShape.delayUnit),
  linking: null,
  identifying: new Map(),
  confirm: null,
  drawerDirty: false,
  panel: null,
  wifi: new Map(),
  wf: null,
  focusKey: null,
  setup: {
    networks: [{ name: "", password: "", open: false }],
    ap: "keep", apPassword: "", picked: null, busy: false, error: null, results: null, restarted: false,
  },
  history: new Map(),
  spark: null,
  alerts: [],
  alertsOpen: false,
  sound: load("omvela.sound", false, storedShape.sound),
  expected: new Map(),
  battery: new Map(),
  kits: load("omvela.kits", [], storedShape.kits),
  kit: { name: "", open: null, busy: false, error: null, results: null },
  update: null,
  updateLater: { version: null, until: 0 },
  updateBusy: null,
  updateError: null,
};

let frame = 0;
let updateShown = null;

// ---- the backend ------------------------------------------------------------------

const bridge = window.omvelaBridge;
const api = bridge
  ? {
      invoke: (cmd, args) => bridge.invoke(cmd, args),
      listen: (event, fn) => bridge.listen(event, (record) => fn(record.payload)),
    }
  : window.omvelaPreview;

// A rejection as the text the user reads: the backend rejects with plain strings.
function errorText(err) {
  if (typeof err === "string") return err;
  if (err && typeof err.message === "string") return err.message;
  return String(err);
}

// ---- shared helpers ---------------------------------------------------------------

function esc(s) {
  if (s === null || s === undefined) return "";
  return String(s).replace(/[&<>"']/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" })[c]);
}

const label = (u) => (u.name ? u.name : u.address);
const isReceiver = (u) => u.kind === "RX" || u.kind === "RP";

function signalsOf(u) {
  if (!u.signal || u.link !== "linked") return null;
  const rp = u.kind === "RX" && u.signal.rp && u.signal.rp.level > 0 ? u.signal.rp : null;
  return { tx: u.signal.tx, rp };
}

function signalOf(u) {
  const s = signalsOf(u);
  if (!s) return null;
  if (s.rp && s.rp.level > s.tx.level) return { level: s.rp.level, loss: s.rp.loss, via: "rp" };
  return { level: s.tx.level, loss: s.tx.loss, via: "tx" };
}

function isWeak(u) {
  const s = signalOf(u);
  return !!u.online && s !== null && (s.level < WEAK_SIGNAL || s.loss !== "none");
}

function isLowBattery(u) {
  const b = u.battery;
  return !!u.online && !!b && b.percent !== null && b.percent < LOW_BATTERY && !b.charging;
}

const txList = () => [...state.units.values()].filter((u) => u.kind === "TX");

function clashes() {
  const byChannel = new Map();
  for (const tx of txList()) {
    if (!tx.online || tx.channel === null || tx.channel === undefined) continue;
    if (!byChannel.has(tx.channel)) byChannel.set(tx.channel, []);
    byChannel.get(tx.channel).push(tx);
  }
  return new Map([...byChannel].filter(([, list]) => list.length >= 2));
}

function sharing(tx) {
  if (!tx.online) return [];
  const list = clashes().get(tx.channel);
  return list ? list.filter((other) => other.id !== tx.id) : [];
}

const names = (units) => units.map(label).join(", ");
const colorKey = (tx) => tx.linkMac || tx.id;

function txColor(tx) {
  const key = colorKey(tx);
  if (state.colors[key]) return state.colors[key];
  const held = new Set(txList().map((t) => state.colors[colorKey(t)]).filter(Boolean));
  const color = COLORS.find((c) => !held.has(c)) || COLORS[held.size % COLORS.length];
  state.colors[key] = color;
  save("omvela.colors", state.colors);
  return color;
}

function txOf(u) {
  if (u.kind === "TX") return u;
  if (u.link !== "linked" || !u.linkMac) return null;
  return txList().find((tx) => tx.linkMac === u.linkMac) || null;
}

function colorOf(u) {
  const tx = txOf(u);
  return tx ? txColor(tx) : null;
}

const codeStyle = (color) => (color ? ` style="--code: var(--${color})"` : "");

function meterHtml(level, weak, horizontal) {
  const lit = Math.ceil((level || 0) / 5);
  let segs = "";
  for (let i = 0; i < 11; i++) segs += `<span class="meter__seg${i < lit ? " meter__seg--on" : ""}"></span>`;
  return `<span class="meter${horizontal ? " meter--h" : ""}${weak ? " meter--weak" : ""}" aria-hidden="true">${segs}</span>`;
}

function batteryHtml(b) {
  if (!b) return "";
  if (b.external) return `<span class="battery">External power</span>`;
  if (b.percent === null || b.percent === undefined) return "";
  const text = `${b.percent}%${b.charging ? " charging" : ""}`;
  const low = b.percent < LOW_BATTERY && !b.charging;
  const width = ((Math.min(100, b.percent) / 100) * 16).toFixed(1);
  return `<span class="battery${low ? " battery--low" : ""}" title="Battery ${text}">` +
    `<span class="battery__cell"><span class="battery__fill" style="width: ${width}px"></span></span>${text}</span>`;
}

const trimZeros = (text) => text.replace(/\.?0+$/, "");

function delayNumber(samples, unit) {
  const seconds = samples / SAMPLE_RATE;
  if (unit === "samples") return String(samples);
  if (unit === "m") return (seconds * SPEED_OF_SOUND).toFixed(2);
  if (unit === "ft") return ((seconds * SPEED_OF_SOUND) / 0.3048).toFixed(1);
  return trimZeros((seconds * 1000).toFixed(2));
}

function formatDelay(samples, unit) {
  const word = unit === "samples" ? "samples" : unit === "m" ? "m" : unit === "ft" ? "ft" : "ms";
  return `${delayNumber(samples, unit)} ${word}`;
}

const delayInputValue = (samples, unit) => delayNumber(samples, unit);

function delayText(d) {
  if (!d || !d.active || !d.samples) return "";
  return `Delay ${formatDelay(d.samples, "ms")}`;
}

function toSamples(value, unit) {
  const text = String(value ?? "").trim();
  if (text === "") return 0;
  if (!/^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/.test(text)) return null;
  const n = parseFloat(text);
  if (!Number.isFinite(n) || n < 0) return null;
  if (unit === "samples") return Math.round(n);
  if (unit === "m") return Math.round((n / SPEED_OF_SOUND) * SAMPLE_RATE);
  if (unit === "ft") return Math.round(((n * 0.3048) / SPEED_OF_SOUND) * SAMPLE_RATE);
  return Math.round((n / 1000) * SAMPLE_RATE);
}

const plural = (n, one, many) => `${n} ${n === 1 ? one : many}`;

// ---- frame operations -------------------------------------------------------------

function render() {
  if (frame) return;
  frame = requestAnimationFrame(draw);
}

function draw() {
  frame = 0;
  renderSummary();
  renderAlerts();
  renderUpdate();
  renderBoard();
  renderDrawer();
  $("#demo-bar").hidden = !state.demo;
  $("#demo-btn").setAttribute("aria-pressed", String(state.demo));
  $("#wifi-btn").setAttribute("aria-pressed", String(state.panel === "wifi"));
  $("#kits-btn").setAttribute("aria-pressed", String(state.panel === "kits"));
  $("#sound-btn").setAttribute("aria-pressed", String(state.sound));
  const find = $("#find-btn");
  find.disabled = state.finding;
  find.textContent = state.finding ? "Searching…" : "Find units";
}

function toast(message, error) {
  const el = document.createElement("div");
  el.className = error ? "toast toast--error" : "toast";
  el.textContent = message;
  $("#toasts").append(el);
  setTimeout(() => el.remove(), error ? 7000 : 3500);
}

async function apply(id, type, value) {
  const action = value === undefined ? { type } : { type, value };
  try {
    await api.invoke("apply", { id, action });
    return true;
  } catch (err) {
    toast(errorText(err), true);
    return false;
  }
}

function remember(address) {
  if (state.known.includes(address)) return;
  state.known.push(address);
  save("omvela.units", state.known);
}

async function addUnit(address) {
  try {
    await api.invoke("add_unit", { address });
    remember(address.trim());
    return true;
  } catch (err) {
    toast(errorText(err), true);
    return false;
  }
}

async function findUnits() {
  state.finding = true;
  render();
  try {
    const n = await api.invoke("find_units", { seconds: 4 });
    if (n > 0) toast(n === 1 ? `Found ${n} unit` : `Found ${n} units`);
    else toast("No units answered. Check this computer is on the same network as the units.", true);
  } catch (err) {
    toast(errorText(err), true);
  }
  state.finding = false;
  render();
}

async function toggleDemo(on) {
  try {
    await api.invoke(on ? "start_demo" : "stop_demo");
    state.demo = on;
    if (!on && state.selected !== null && !state.units.has(state.selected)) state.selected = null;
  } catch (err) {
    toast(errorText(err), true);
  }
  render();
}

function select(id) {
  state.selected = state.selected === id ? null : id;
  state.panel = null;
  state.confirm = null;
  render();
}

function focusSoon(key) {
  state.focusKey = key;
}

// Focus goes back to what had it, found by its data attribute, without scrolling.
function refocus(root, attr, value, scroll) {
  if (value === null || value === undefined) return;
  const el = root.querySelector(`[${attr}="${CSS.escape(value)}"]`);
  if (el) el.focus({ preventScroll: !scroll });
}

// ---- the unit board ---------------------------------------------------------------

const byLabel = (a, b) => label(a).localeCompare(label(b));
const kindThenLabel = (a, b) => (a.kind === b.kind ? byLabel(a, b) : a.kind === "RX" ? -1 : b.kind === "RX" ? 1 : byLabel(a, b));

function topology() {
  const lanes = txList().sort(byLabel).map((tx) => ({ tx, members: [] }));
  const unlinked = [], elsewhere = [], silent = [];
  for (const u of state.units.values()) {
    if (u.kind === "TX") continue;
    if (!u.kind) { silent.push(u); continue; }
    const tx = txOf(u);
    if (tx) lanes.find((lane) => lane.tx === tx).members.push(u);
    else if (u.link === "linked") elsewhere.push(u);
    else unlinked.push(u);
  }
  for (const lane of lanes) lane.members.sort(kindThenLabel);
  unlinked.sort(kindThenLabel);
  elsewhere.sort(kindThenLabel);
  return { lanes, unlinked, elsewhere, silent };
}

const tag = (text, variant, title) =>
  `<span class="tag${variant ? ` tag--${variant}` : ""}"${title ? ` title="${esc(title)}"` : ""}>${esc(text)}</span>`;
const current = (u) => `aria-current="${state.selected === u.id}"`;

function laneHtml(tx, members) {
  const flags = [];
  if (!tx.online) flags.push(tag("Not responding"));
  if (tx.link === "linking") flags.push(tag("Linking mode", "linking"));
  if (tx.quenzo === true) flags.push(tag("Quenzo"));
  if (tx.mute === true) flags.push(tag("Muted", "muted-audio"));
  const others = sharing(tx);
  if (others.length) flags.push(tag(`Same channel as ${names(others)}`, "warn", "Transmitters on the same channel interfere"));
  const power = tx.tpc === null || tx.tpc === undefined ? "" : `<span>Power ${tx.tpc > 0 ? "+" : ""}${tx.tpc}</span>`;
  const channel = tx.channel === null || tx.channel === undefined ? "–" : tx.channel;
  const receivers = members.length
    ? members.map(stripHtml).join("")
    : `<p class="receivers__empty">No receivers linked yet. Open the transmitter to link some.</p>`;
  return `<section class="lane${tx.online ? "" : " lane--offline"}"${codeStyle(txColor(tx))}>` +
    `<button class="tx" type="button" data-id="${esc(tx.id)}" ${current(tx)}>` +
    `<span class="tx__channel"><span class="tx__number">${channel}</span><span class="tx__caption">Channel</span></span>` +
    `<span class="tx__name">${esc(label(tx))}</span>` +
    `<span class="tx__facts"><span>Transmitter</span>${power}${batteryHtml(tx.battery)}</span>` +
    `<span class="tx__flags">${flags.join("")}</span></button>` +
    `<div class="receivers">${receivers}</div></section>`;
}

function signalLine(u) {
  if (!u.online && !u.kind) return tag(u.connecting ? "Connecting" : "Not responding");
  if (!u.online) return tag("Not responding");
  if (u.link === "linking") return tag("Linking mode", "linking");
  const s = signalOf(u);
  if (s) {
    const weak = isWeak(u);
    return `<span class="strip__level${weak ? " strip__level--weak" : ""}">${s.level}</span>` +
      `<span class="strip__scale">of 55${s.via === "rp" ? " via repeater" : ""}</span>` +
      (s.loss !== "none" ? tag("Losing packets", "warn") : "");
  }
  if (u.link === "linked") return `<span class="strip__scale">Linked to a transmitter not listed here</span>`;
  return `<span class="strip__scale">Not linked</span>`;
}

function stripHtml(u) {
  const color = colorOf(u);
  const s = signalOf(u);
  const delay = delayText(u.delay);
  return `<button class="strip${u.online ? "" : " strip--offline"}" type="button" data-id="${esc(u.id)}" ${current(u)}${codeStyle(color)}>` +
    meterHtml(s ? s.level : 0, isWeak(u), false) +
    `<span class="strip__body">` +
    `<span class="strip__head"><span class="ring${color ? "" : " ring--empty"}"></span>` +
    `<span class="strip__name">${esc(label(u))}</span><span class="strip__kind">${isReceiver(u) ? u.kind : ""}</span></span>` +
    `<span class="strip__signal">${signalLine(u)}</span>` +
    `<span class="strip__row">${batteryHtml(u.battery)}${u.mute === true ? tag("Muted", "muted-audio") : ""}` +
    `${delay ? `<span class="strip__delay">${delay}</span>` : ""}</span>` +
    `</span></button>`;
}

const trayHtml = (title, units) =>
  `<section class="tray"><h2 class="tray__title">${title}</h2><div class="receivers">${units.map(stripHtml).join("")}</div></section>`;

const emptyHtml = () =>
  `<div class="empty"><h1 class="empty__title">No units yet</h1>` +
  `<p>Connect this computer to the same Wi-Fi network as your OMVELA PRO units, then find them.</p>` +
  `<p>To reach a single unit directly, join that unit's own Wi-Fi network and add it at 192.168.0.1.</p>` +
  `<div class="empty__actions"><button class="btn" type="button" data-act="find">Find units</button>` +
  `<button class="btn btn--quiet" type="button" data-act="add-default">Add 192.168.0.1</button>` +
  `<button class="btn btn--quiet" type="button" data-act="demo">Try the demo system</button></div></div>`;

function renderBoard() {
  const board = $("#board");
  const focused = board.contains(document.activeElement) ? document.activeElement.closest("[data-id]") : null;
  const focusId = focused ? focused.dataset.id : null;
  if (state.units.size === 0) {
    board.innerHTML = emptyHtml();
    return;
  }
  const t = topology();
  let html = t.lanes.map((lane) => laneHtml(lane.tx, lane.members)).join("");
  if (t.unlinked.length) html += trayHtml("Not linked", t.unlinked);
  if (t.elsewhere.length) html += trayHtml("Linked to transmitters not listed here", t.elsewhere);
  if (t.silent.length) html += trayHtml("Waiting for a reply", t.silent);
  board.innerHTML = html;
  refocus(board, "data-id", focusId, false);
}

function renderSummary() {
  const summary = $("#summary");
  const all = [...state.units.values()];
  if (!all.length) {
    summary.innerHTML = "";
    return;
  }
  const pill = (text, warn, title) =>
    `<span class="pill${warn ? " pill--warn" : ""}"${title ? ` title="${esc(title)}"` : ""}>${esc(text)}</span>`;
  const pills = [pill(plural(all.length, "unit", "units"))];
  const silent = all.filter((u) => !u.online && !u.connecting).length;
  if (silent) pills.push(pill(`${silent} not responding`, true));
  const low = all.filter(isLowBattery).length;
  if (low) pills.push(pill(plural(low, "low battery", "low batteries"), true));
  const weak = all.filter(isWeak).length;
  if (weak) pills.push(pill(plural(weak, "weak signal", "weak signals"), true));
  for (const [ch, txs] of clashes()) {
    const times = txs.length === 2 ? "twice" : `${txs.length} times`;
    pills.push(pill(`Channel ${ch} used ${times}`, true, `On channel ${ch}: ${names(txs)}`));
  }
  const linking = all.filter((u) => u.online && u.link === "linking").length;
  if (linking) pills.push(pill(`${linking} in linking mode`));
  summary.innerHTML = pills.join("");
}

// ---- the drawer region ------------------------------------------------------------

function isTypingField(el) {
  if (el.tagName === "SELECT") return true;
  return el.tagName === "INPUT" && el.type !== "checkbox";
}

function drawerHeadHtml(kind, title, meta) {
  return `<div class="drawer__head"><div>` +
    `<div class="drawer__kind">${esc(kind)}</div><h2 class="drawer__name">${esc(title)}</h2>` +
    (meta ? `<div class="drawer__meta">${meta}</div>` : "") +
    `</div><button class="drawer__close" type="button" data-act="close" data-key="close" aria-label="Close">×</button></div>`;
}

function unitDrawerHtml(u) {
  const facts = [];
  const fact = (name, value) => facts.push(`<div><dt class="stat__label">${esc(name)}</dt><dd class="stat__value">${esc(value)}</dd></div>`);
  fact("Address", u.address);
  if (u.channel !== null && u.channel !== undefined) fact("Channel", u.channel);
  if (u.firmware) fact("Protocol", u.firmware.protocol);
  if (!u.online && u.error) fact("Last error", u.error);
  const state_ = u.online ? (u.kind ? KIND[u.kind] : "Waiting for a reply") : u.connecting ? "Connecting" : "Not responding";
  return drawerHeadHtml(u.kind ? KIND[u.kind] : "Unit", label(u), esc(state_)) +
    `<dl class="facts">${facts.join("")}</dl>`;
}

function panelHtml(name) {
  const title = name === "wifi" ? "Wi-Fi setup" : "Setups";
  return drawerHeadHtml("Panel", title, "");
}

function renderDrawer() {
  const drawer = $("#drawer");
  const unit = state.selected !== null ? state.units.get(state.selected) : undefined;
  const panel = unit ? null : state.panel;
  if (!unit && !panel) {
    drawer.hidden = true;
    drawer.innerHTML = "";
    delete drawer.dataset.showing;
    return;
  }
  const active = document.activeElement;
  const inside = drawer.contains(active) && active !== drawer;
  if (inside && isTypingField(active)) {
    state.drawerDirty = true;
    return;
  }
  const noted = inside ? active.getAttribute("data-key") : null;
  const showing = panel ? `panel:${panel}` : `unit:${unit.id}`;
  const scroll = drawer.dataset.showing === showing ? drawer.scrollTop : 0;
  drawer.dataset.showing = showing;
  const color = unit ? colorOf(unit) : null;
  drawer.style.setProperty("--code", color ? `var(--${color})` : "var(--faint)");
  drawer.setAttribute("aria-label", panel === "wifi" ? "Wi-Fi setup" : panel === "kits" ? "Setups" : "Unit settings");
  drawer.innerHTML = unit ? unitDrawerHtml(unit) : panelHtml(panel);
  drawer.hidden = false;
  drawer.scrollTop = scroll;
  if (state.focusKey !== null) {
    const key = state.focusKey;
    state.focusKey = null;
    refocus(drawer, "data-key", key, true);
  } else {
    refocus(drawer, "data-key", noted, false);
  }
}

// ---- alerts, signal history and the update card -------------------------------------

function watch(previous, view) {}
function note(u) {}
function chime() {}
function renderAlerts() {}
function renderUpdate() {}

// ---- backend events ---------------------------------------------------------------

function onUnit(view) {
  watch(state.units.get(view.id), view);
  state.units.set(view.id, view);
  note(view);
  if (!view.demo) remember(view.address);
  render();
}

function onUpdate(view) {
  if (!state.update || state.update.ready !== view.ready) state.updateError = null;
  state.update = view;
  render();
}

function onUnitRemoved(id) {
  state.units.delete(id);
  state.history.delete(id);
  state.battery.delete(id);
  if (state.selected === id) state.selected = null;
  render();
}

// ---- page events ------------------------------------------------------------------

function onClick(e) {
  const target = e.target instanceof Element ? e.target : null;
  if (!target) return;
  const unit = target.closest("[data-id]");
  if (unit && $("#board").contains(unit)) {
    select(unit.dataset.id);
    return;
  }
  const actor = target.closest("[data-act]");
  if (!actor) return;
  switch (actor.dataset.act) {
    case "find": findUnits(); break;
    case "add-default": addUnit("192.168.0.1"); break;
    case "demo": toggleDemo(true); break;
    case "close": state.selected = null; state.panel = null; state.confirm = null; render(); break;
    default: break;
  }
}

function onSubmit(e) {
  e.preventDefault();
  if (e.target.id === "add-form") {
    const input = $("#add-input");
    const text = input.value;
    if (!text.trim()) return;
    addUnit(text).then((ok) => {
      if (ok) input.value = "";
    });
  }
}

function onKeydown(e) {
  if (e.key === "Escape" && (state.selected !== null || state.panel !== null)) {
    state.selected = null;
    state.panel = null;
    state.confirm = null;
    render();
  }
}

function onFocusout(e) {
  if (state.drawerDirty && $("#drawer").contains(e.target)) {
    state.drawerDirty = false;
    setTimeout(render, 0);
  }
}

function wireTopBar() {
  $("#find-btn").addEventListener("click", () => findUnits());
  $("#kits-btn").addEventListener("click", () => {
    state.panel = state.panel === "kits" ? null : "kits";
    state.selected = null;
    state.confirm = null;
    Object.assign(state.kit, { open: null, results: null, error: null });
    render();
  });
  $("#wifi-btn").addEventListener("click", () => {
    state.panel = state.panel === "wifi" ? null : "wifi";
    state.selected = null;
    state.confirm = null;
    Object.assign(state.setup, { picked: null, results: null, error: null, restarted: false });
    render();
  });
  $("#sound-btn").addEventListener("click", () => {
    state.sound = !state.sound;
    save("omvela.sound", state.sound);
    if (state.sound) chime();
    render();
  });
  $("#demo-btn").addEventListener("click", () => toggleDemo(!state.demo));
  $("#demo-stop").addEventListener("click", () => toggleDemo(false));
  document.addEventListener("click", onClick);
  document.addEventListener("submit", onSubmit);
  document.addEventListener("keydown", onKeydown);
  document.addEventListener("focusout", onFocusout);
}

// ---- start-up ---------------------------------------------------------------------

function everySecond() {
  for (const u of state.units.values()) note(u);
  if (state.selected !== null && state.history.has(state.selected)) render();
  if (state.updateLater.until && Date.now() >= state.updateLater.until) {
    state.updateLater.until = 0;
    render();
  }
}

async function start() {
  wireTopBar();
  await api.listen("unit", onUnit);
  await api.listen("update", onUpdate);
  await api.listen("unit-removed", onUnitRemoved);
  setInterval(everySecond, 1000);
  state.update = await api.invoke("update_status");
  const listed = await api.invoke("list_units");
  // A view that arrived by event while the list was on its way is the newer one.
  for (const view of listed) {
    if (!state.units.has(view.id)) state.units.set(view.id, view);
  }
  state.demo = [...state.units.values()].some((u) => u.demo);
  for (const address of [...state.known]) api.invoke("add_unit", { address }).catch(() => {});
  render();

  const query = new URLSearchParams(location.search);
  if (!bridge && query.has("demo")) {
    await toggleDemo(true);
    const name = query.get("select");
    if (name) {
      const unit = [...state.units.values()].find((u) => u.name === name);
      if (unit) select(unit.id);
    }
    if (query.get("panel") === "wifi") $("#wifi-btn").click();
    if (query.get("panel") === "kits") $("#kits-btn").click();
  }
}

start();
