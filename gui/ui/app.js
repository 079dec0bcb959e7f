// The page: one `state` object, every region drawn from it as a whole text once per
// animation frame after a change and morphed onto the page in place (an unchanged
// element stays the same node), one document listener per event type routing by data
// attributes. A unit's own change redraws its strip alone (and the drawer when it shows
// that unit); a unit view that repeats the last draws nothing; figures in the summary
// that only moved are throttled to four writes a second. Everything that comes from
// outside goes through `esc`, and is set apart from its neighbours' direction (`bidi`,
// `iso`).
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
  // The values of the region menu, the power slider, the delay field and the name on
  // their way to a unit, which the control shows until the unit has answered: unit id →
  // field → {value, answered}. Answered, the value stays shown until the unit's next
  // report, which has it.
  setting: new Map(),
  // The changes told as failed that their units may yet make (see `toldFailed`).
  told: [],
  panel: null,
  wifi: new Map(),
  // Unit id → the form record of its Wi-Fi section (see `wform`).
  wf: new Map(),
  // A drawer field's refusal, shown beside it until it is typed in again: what the
  // drawer showed (unit id or panel name), the field's `data-key` and the words.
  fieldError: null,
  // The notice of the add field's last refusal while it shows: the field's next answer
  // (another refusal, or a unit added) takes its place.
  addRefusal: null,
  setup: {
    networks: [{ ssid: "", pass: "", open: false }],
    ap: "keep", apPass: "", picked: null, busy: false, error: null, results: null, restarted: false,
    // The last apply's results or refusal came while the panel was not shown: opening the
    // panel shows them instead of starting afresh.
    unseen: false,
  },
  history: new Map(),
  spark: null,
  alerts: [],
  alertsOpen: false,
  // The alerts whose whole text shows (by number): a long one shows its first lines.
  alertsWhole: new Set(),
  sound: load("omvela.sound", false, storedShape.sound),
  expected: new Map(),
  battery: new Map(),
  kits: load("omvela.kits", [], storedShape.kits),
  // `unseen`: the last restore ended while the panel was not shown; opening the panel shows
  // its results instead of starting afresh.
  kit: { name: "", open: null, busy: false, error: null, results: null, unseen: false },
  update: null,
  updateLater: { version: null, until: 0 },
  updateBusy: null,
  updateError: null,
  // The stored addresses as a set as well: every changed view of a unit asks, and a list
  // of a thousand is slow to search that often.
  knownSet: null,
  // How lines name a unit among those listed now (see `namedAs`), made afresh once a unit
  // comes, goes or changes its name.
  naming: null,
  // Unit id → the last view of a unit removed from the list: an answer about it that comes
  // afterwards still names it.
  gone: new Map(),
  alertSeq: 0,
  // The sound the alerts chime with, made on the first press (the engine lets a page
  // start sound only after one).
  audio: null,

  // What the page keeps to draw the above, beside what it shows.
  draw: {
    // What the next frame draws: everything, the board parts of some units, the drawer,
    // the summary (its throttled figures).
    pending: { all: false, units: new Set(), drawer: false, summary: false },
    // The next drawer redraw happens even while a field in it has the focus (to show or
    // take away a refusal beside that field).
    drawerAtOnce: false,
    // The drawer was left as it was while a field in it had the focus (or a slider was
    // moved): it is redrawn once that control lets the focus go.
    drawerDirty: false,
    // A drawer control to give the focus once the drawer is redrawn: {key (its
    // `data-key`), from (what had the focus when it was asked for)}. See `placeFocus`.
    focusKey: null,
    // That control, while it can't take the focus (disabled while it works, or not drawn):
    // the nearest part of the drawer that can holds it meanwhile, and gives it to the
    // control once it can, unless the focus has moved on or the drawer shows something
    // else. {key, showing, from (the stand-in), ref and order (where to measure from)}.
    focusWait: null,
    // A part of the drawer to scroll into view when it is next drawn (a selector).
    revealInDrawer: null,
    // An element (by selector) to give the focus once the next frame has drawn it: the
    // opened drawer after a strip chosen by keyboard, the strip again when Escape closes it.
    focusNext: null,
    // A unit to bring into view on the board once the next frame has drawn it.
    revealNext: null,
    // The strips whose new readings this frame writes, one row of them (see
    // `writeReadings`), and whether the frame wrote the summary's moved figures, which
    // take the frame's place for readings.
    readings: [],
    figuresWritten: false,
  },
  // The board's nodes and what decides them.
  board: {
    // Unit id → its strip or transmitter button on the board.
    nodes: new Map(),
    // The ids of the receivers and repeaters in the order they are drawn in (receivers
    // first, then by label), kept until a unit comes or goes or changes its kind or label:
    // a whole redraw then only deals them out to their lanes and trays.
    order: null,
    // Each unit's strip markup, with the view it was drawn from and its look (selected,
    // in a lane). Views are replaced, never changed: the same view is the same strip, and
    // a new one with the same facts is too.
    strips: new Map(),
    // Strips scrolled out of sight, and the units whose readings wait for their strip to
    // come back into view (see `sight`).
    outOfSight: new Set(),
    waiting: new Set(),
    // Strips written since their height was last fitted to their words (see `fitStrips`).
    unfit: new Set(),
  },
  // The transmitters. Within one frame the table doesn't change, so the frame lists them
  // once (`frame`, `byMac`, `clashes`) instead of once per strip. Between frames the list
  // is kept (`kept`) until a transmitter changes or the table gains or loses a unit:
  // receivers report far more often than that.
  tx: { kept: null, frame: null, byMac: null, clashes: null },
  // The summary's counts, kept as units change (see `tally`).
  counts: { silent: 0, low: 0, weak: 0, linking: 0, real: 0 },
  // The summary's pills as drawn last (markup, words, warning or not), how many of them
  // show in its place (the rest fold into one pill that counts them), and its throttle:
  // when figures were last written, and the timer that writes the ones held back.
  summary: { pills: [], shown: Infinity, written: -Infinity, later: 0 },
  // The pointer and the keys: the element under a pointer held down (until the press has
  // become its click), the slider or menu being moved by keys, the choice those keys made
  // while it waits for them to rest (see `keyed`), and the drawer field typed in since the
  // page last wrote it (it holds the user's text, which no redraw may overwrite).
  input: { pressed: null, keyed: null, debounced: null, typed: null },
};
state.knownSet = new Set(state.known);

// The animation frame asked for (0 for none): the one handle kept beside `state` rather
// than in it, as the page tests read it under this name.
let frame = 0;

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

// Text from outside (a name, a network, an error) set apart from the text around it, so
// that direction marks inside it cannot reorder its neighbours. It shows as typed, also
// inside headings drawn in capitals.
const bidi = (s) => `<bdi>${esc(s)}</bdi>`;

// The same inside a sentence built here as plain text: the outside piece is marked with
// the isolate marks (its own are taken out, so it cannot end the isolation early), and
// wherever the sentence is shown each marked piece becomes an element of its own.
const FSI = "\u2068";
const PDI = "\u2069";
const iso = (s) => FSI + String(s ?? "").replace(/[\u2066-\u2069]/g, "") + PDI;
const textHtml = (s) => esc(s).replace(/\u2068/g, "<bdi>").replace(/\u2069/g, "</bdi>");

// A sentence as nodes for a plain-text place (a notice): text, and <bdi> for marked pieces.
function textNodes(s) {
  const out = [];
  let inside = null;
  for (const piece of String(s).split(/([\u2068\u2069])/)) {
    if (piece === FSI) out.push((inside = document.createElement("bdi")));
    else if (piece === PDI) inside = null;
    else if (piece && inside) inside.append(piece);
    else if (piece) out.push(piece);
  }
  return out;
}

// A unit's label as markup. An address (a unit without a name) may break only before a
// colon, never inside a number; where even a piece of it is too long for its place,
// the place cuts it short and shows it whole as a tooltip.
const labelHtml = (u) => (u.name ? bidi(u.name) : `<bdi class="addr">${esc(u.address).replace(/:/g, "<wbr>:")}</bdi>`);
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

const txList = () => [...(state.tx.frame ?? (state.tx.kept ??= [...state.units.values()].filter((u) => u.kind === "TX")))];

function beginFrame() {
  state.tx.frame = null;
  state.tx.frame = txList();
  state.tx.clashes = null;
  state.tx.byMac = new Map();
  for (const tx of state.tx.frame) if (tx.linkMac && !state.tx.byMac.has(tx.linkMac)) state.tx.byMac.set(tx.linkMac, tx);
}

function endFrame() {
  state.tx.frame = null;
  state.tx.byMac = null;
  state.tx.clashes = null;
}

function clashes() {
  if (state.tx.frame && state.tx.clashes) return state.tx.clashes;
  const byChannel = new Map();
  for (const tx of txList()) {
    if (!tx.online || tx.channel === null || tx.channel === undefined) continue;
    if (!byChannel.has(tx.channel)) byChannel.set(tx.channel, []);
    byChannel.get(tx.channel).push(tx);
  }
  const found = new Map([...byChannel].filter(([, list]) => list.length >= 2));
  if (state.tx.frame) state.tx.clashes = found;
  return found;
}

function sharing(tx) {
  if (!tx.online) return [];
  const list = clashes().get(tx.channel);
  return list ? list.filter((other) => other.id !== tx.id) : [];
}

const names = (units) => units.map(namedAs).join(", ");
const isoNames = (units, name = namedAs) => units.map((u) => iso(name(u))).join(", ");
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
  if (state.tx.byMac) return state.tx.byMac.get(u.linkMac) || null;
  return txList().find((tx) => tx.linkMac === u.linkMac) || null;
}

function colorOf(u) {
  const tx = txOf(u);
  return tx ? txColor(tx) : null;
}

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

// ---- the morph: writing markup onto the page in place ----------------------------------

// Every region is drawn as a whole text and morphed onto what it shows: the page's nodes
// are brought to the new markup in place, keyed children (`data-id`, `data-key`,
// `data-block`) are found wherever they moved to and reused, the rest are paired by
// position and tag, and leftovers are removed. An element that did not change stays the
// same node, so a press held while the board or the drawer redraws still becomes a click,
// and focus, caret and scroll stay where they were.
//
// The one primitive is `morph(old, next, shared)`. `next` is either freshly parsed
// markup, whose new nodes are taken into the page as they are, or (`shared`) a parsed
// model kept in `partCache`, only read from and copied where a node is new. On top of it:
// `morphInto` (a region from its markup: the drawer, the alerts, the update card, the
// empty board), `morphPart` and `morphParts` (small parts that come round again and
// again: a strip's meter or signal line, the summary's pills) and the board's own writer
// below, which keeps a fast path of its own on the same primitive.
//
// What a node was last written from is kept on the node itself, as a cache of its own
// rendering (never page state): `__html` (the markup of a region, a strip or a lane's
// transmitter button), `__parts` (a strip's markup in its parts), `__empty` (the board,
// or a lane, shows its empty text) and `__shape` (the summary's markup, figures zeroed).
const scratch = document.createElement("template");

function parse(html) {
  scratch.innerHTML = html;
  return scratch.content;
}

function keyOf(node) {
  if (node.nodeType !== 1) return null;
  return node.getAttribute("data-id") ?? node.getAttribute("data-key") ?? node.getAttribute("data-block");
}

// Moves a kept element to its new place; where the engine can, without blurring it.
function place(parent, el, before) {
  if (parent.moveBefore && el.isConnected) {
    try {
      parent.moveBefore(el, before);
      return;
    } catch {
      // Not movable in place here: an ordinary insert does.
    }
  }
  parent.insertBefore(el, before);
}

// Brings `old` to `next` in place and answers the node that shows it: `old` itself, or
// its replacement where the two are not of one tag.
function morph(old, next, shared = false) {
  if (old.nodeType !== 1) {
    if (old.nodeValue !== next.nodeValue) old.nodeValue = next.nodeValue;
    return old;
  }
  // Most of a redrawn region is as it was; the engine compares a whole subtree faster
  // than a walk through it. (Typed values are not part of the comparison: `syncControl`
  // sees to them.)
  if (old.isEqualNode(next)) return old;
  if (old.nodeName !== next.nodeName) {
    const made = shared ? next.cloneNode(true) : next;
    old.replaceWith(made);
    return made;
  }
  morphAttributes(old, next);
  morphChildren(old, next, shared);
  if (old.tagName === "INPUT" || old.tagName === "SELECT") syncControl(old);
  return old;
}

// The keyed children of `parent` from `first` on, by key.
function keyedFrom(first) {
  const keyed = new Map();
  for (let c = first; c; c = c.nextSibling) {
    const k = keyOf(c);
    if (k !== null) keyed.set(k, c);
  }
  return keyed;
}

// The keys of `parent`'s children.
function keysOf(parent) {
  const keys = new Set();
  for (let c = parent.firstChild; c; c = c.nextSibling) {
    const k = keyOf(c);
    if (k !== null) keys.add(k);
  }
  return keys;
}

function morphChildren(parent, next, shared) {
  // Gathered when the first keyed child comes: a part (a meter, a pill) has none. Until
  // then every keyed child is still at or after `cursor`, as only unkeyed ones pair there.
  let keyed = null;
  // The keys the new markup has, gathered when a keyed child first stands at `cursor`.
  let wanted = null;
  // Everything from `cursor` on is not yet paired; what is paired moves before it.
  let cursor = parent.firstChild;
  for (let n = next.firstChild; n;) {
    // A keyed part that is drawn no more (a note, a section, a question that went) goes
    // where it stands, so that what follows it pairs in place: otherwise each part after
    // it would be paired with its neighbour's node, or moved, and a press held on one of
    // them would lose its click.
    while (cursor && keyOf(cursor) !== null && !(wanted ??= keysOf(next)).has(keyOf(cursor))) {
      const gone = cursor;
      cursor = cursor.nextSibling;
      keyed?.delete(keyOf(gone));
      parent.removeChild(gone);
    }
    const following = n.nextSibling;
    const k = keyOf(n);
    let old = null;
    if (k !== null) {
      keyed ??= keyedFrom(cursor);
      old = keyed.get(k);
      if (old && old.nodeName === n.nodeName) keyed.delete(k);
      else old = null;
    } else if (cursor && cursor.nodeName === n.nodeName && keyOf(cursor) === null) {
      old = cursor;
    }
    if (!old) {
      parent.insertBefore(shared ? n.cloneNode(true) : n, cursor);
    } else {
      if (old === cursor) cursor = cursor.nextSibling;
      else place(parent, old, cursor);
      morph(old, n, shared);
    }
    n = following;
  }
  removeFrom(parent, cursor);
}

// Removes `first` and every node after it.
function removeFrom(parent, first) {
  for (let node = first; node;) {
    const after = node.nextSibling;
    parent.removeChild(node);
    node = after;
  }
}

function morphAttributes(old, next) {
  const want = next.getAttributeNames();
  for (const name of want) {
    const value = next.getAttribute(name);
    if (old.getAttribute(name) !== value) old.setAttribute(name, value);
  }
  const have = old.getAttributeNames();
  if (have.length !== want.length) for (const name of have) if (!next.hasAttribute(name)) old.removeAttribute(name);
}

// A field's shown value is its own once typed into: it follows the markup again when a
// redraw finds it without focus (a refused name shows the unit's name once more), or
// (`settled`) with the focus but nothing of the user's in it.
function syncControl(el, settled = false) {
  if (el === document.activeElement && !settled) return;
  if (el.tagName === "SELECT") {
    const chosen = el.querySelector("option[selected]");
    if (chosen && !chosen.selected) chosen.selected = true;
  } else if (el.type === "checkbox") {
    const on = el.hasAttribute("checked");
    if (el.checked !== on) el.checked = on;
  } else {
    const value = el.getAttribute("value") ?? "";
    if (el.value !== value) el.value = value;
  }
}

// Morphs `html` onto the region's content unless it is what the region shows already.
// Answers whether anything was written.
function morphInto(region, html) {
  if (region.__html === html) return false;
  region.__html = html;
  morphChildren(region, parse(html), false);
  return true;
}

// Parsed markup by its text: the same meter, signal line, battery row or row of pills
// comes round again and again, and is written from its parsed model instead of being
// parsed anew. A model is only read from (and copied where a node is new), never put
// into the page itself.
const partCache = new Map();

function partModels(html) {
  let t = partCache.get(html);
  if (!t) {
    if (partCache.size > 5000) partCache.clear();
    t = document.createElement("template");
    t.innerHTML = html;
    partCache.set(html, t);
  }
  return t.content;
}

const partModel = (html) => partModels(html).firstElementChild;

// Morphs one element to the markup of a part; answers the element that shows it.
const morphPart = (el, html) => morph(el, partModel(html), true);

// Morphs a row of small parts (the summary's pills) onto the region's children.
function morphParts(region, htmls) {
  morphChildren(region, partModels(htmls.join("")), true);
}

// ---- frame operations -------------------------------------------------------------

// Every change asks for the next animation frame, once: changes made before it draws are
// batched into one draw (`state.draw.pending` notes what they touched).
function request() {
  if (!frame) frame = requestAnimationFrame(draw);
}

function render() {
  state.draw.pending.all = true;
  request();
}

// One unit changed in place (nothing moved between lanes and trays): the next frame
// redraws its strip or lane head, the summary and the drawer.
function renderUnit(id) {
  state.draw.pending.units.add(id);
  request();
}

// Only the drawer region changed (its chart moved on, the readout moved).
function renderDrawerSoon() {
  state.draw.pending.drawer = true;
  request();
}

// The frame's work. A draw with no note of what changed redraws everything.
function draw() {
  frame = 0;
  const work = state.draw.pending;
  state.draw.pending = { all: false, units: new Set(), drawer: false, summary: false };
  const all = work.all || (!work.units.size && !work.drawer && !work.summary);
  const views = [keepInView($("#board")), keepInView($("#alerts"))];
  beginFrame();
  state.draw.figuresWritten = false;
  try {
    if (all || work.units.size || work.summary) state.draw.figuresWritten = renderSummary();
    renderAlerts();
    renderUpdate();
    if (all || !drawUnits(work.units)) renderBoard();
    // A panel lists every unit; a unit's drawer shows that unit alone.
    if (all || work.drawer || state.panel !== null || work.units.has(state.selected)) renderDrawer();
    fitStrips();
  } finally {
    endFrame();
  }
  for (const back of views) back?.();
  show($("#demo-bar"), state.demo);
  if (state.demo) setText($("#demo-text"), demoText(state.counts.real));
  setAttr($("#demo-btn"), "aria-pressed", String(state.demo));
  setAttr($("#wifi-btn"), "aria-pressed", String(state.panel === "wifi"));
  setAttr($("#kits-btn"), "aria-pressed", String(state.panel === "kits"));
  setAttr($("#sound-btn"), "aria-pressed", String(state.sound));
  const find = $("#find-btn");
  if (find.disabled !== state.finding) find.disabled = state.finding;
  const findText = state.finding ? "Searching…" : "Find units";
  if (find.textContent !== findText) find.textContent = findText;
  focusAfterDraw();
  revealAfterDraw();
}

// What the user looks at stays where it is while a redraw rewrites what lies above it in
// its scroller, the board, the drawer or the open list of alerts (a unit's first signal
// reading draws its chart, a Wi-Fi module's answer fills its section, a unit leaves a
// lane, a new alert comes at the top): the scroller is moved on by as far as its anchor
// moved in what it shows. The anchor is picked as CSS scroll anchoring picks it: the
// first element wholly in view, or, in the first one the view cuts, the same again;
// none at the scroller's top, from where what it shows grows downwards. The engines' own
// anchoring is turned off for the three (not every engine has it), so that every engine
// does this, and does it alike. Called before the redraw; answers what puts the view
// back after it, or null where there is nothing to keep.
function keepInView(scroller) {
  if (scroller.hidden || scroller.scrollTop <= 0) return null;
  const view = scroller.getBoundingClientRect();
  const top = view.top + scroller.clientTop;
  const bottom = top + scroller.clientHeight;
  let anchor = null;
  for (let parent = scroller; ;) {
    let cut = null;
    let whole = null;
    for (let el = parent.firstElementChild; el && !cut && !whole; el = el.nextElementSibling) {
      const r = el.getBoundingClientRect();
      if (r.bottom <= top || r.top >= bottom || (r.width === 0 && r.height === 0)) continue;
      // What is placed out of the flow does not move with it.
      if (["absolute", "fixed", "sticky"].includes(getComputedStyle(el).position)) continue;
      if (r.top >= top && r.bottom <= bottom) whole = el;
      else cut = el;
    }
    if (whole) anchor = whole;
    if (!cut) break;
    anchor = cut;
    parent = cut;
  }
  if (!anchor) return null;
  const scrolled = scroller.scrollTop;
  const at = offsetIn(scroller, anchor);
  // From where it was scrolled to: an engine that held the scroller within what it
  // shows meanwhile has moved it already.
  return () => {
    if (!scroller.contains(anchor)) return;
    const moved = offsetIn(scroller, anchor) - at;
    if (Math.abs(moved) >= 0.5) scroller.scrollTop = scrolled + moved;
  };
}

// Where `el` stands in all that `scroller` shows, from its top: the same whatever the
// scroller is scrolled to.
function offsetIn(scroller, el) {
  return el.getBoundingClientRect().top - scroller.getBoundingClientRect().top - scroller.clientTop + scroller.scrollTop;
}

function revealAfterDraw() {
  if (state.draw.revealNext === null) return;
  const el = state.board.nodes.get(state.draw.revealNext);
  state.draw.revealNext = null;
  if (el && el.isConnected) el.scrollIntoView({ block: "nearest" });
}

function toast(message, error) {
  const el = document.createElement("div");
  el.className = error ? "toast toast--error" : "toast";
  el.append(...textNodes(message));
  $("#toasts").append(el);
  setTimeout(() => el.remove(), error ? 7000 : 3500);
  return el;
}

async function apply(id, type, value) {
  const action = value === undefined ? { type } : { type, value };
  const c = changeOf(state.units.get(id), type, value);
  if (c) changing(id, type);
  try {
    await api.invoke("apply", { id, action });
    return true;
  } catch (err) {
    const text = errorText(err);
    if (c) toldFailed(id, c, text, { notice: tellOf(id, text, true) });
    else tellOf(id, text, true);
    return false;
  }
}

// A notice about a change to unit `id`. The unit answers in its own time: when the drawer
// shows something else by then, a bare notice would read as about what it shows, so the
// notice names its unit.
function tellOf(id, text, error) {
  const u = state.units.get(id) || state.gone.get(id);
  if (!u || drawerShowing() === `unit:${id}`) return toast(text, error);
  return toastNaming(u, text, error);
}

// A notice that says which unit it is about. `text` is plain text, as `toast` takes it.
function toastNaming(u, text, error) {
  return toast(`${iso(namedAs(u))}: ${text}`, error);
}

// A unit as every line names it (`namingAmong`): with its address when another listed unit
// has the same label (two receivers left at their factory name), and by its last name and
// address once it has left the list.
function namedAs(u) {
  state.naming ??= namingAmong(state.units.values());
  return state.naming(state.units.get(u.id) || u);
}

// The same for a unit known by its id alone, which may have left the list meanwhile.
function namedById(id) {
  const u = state.units.get(id) || state.gone.get(id);
  return u ? namedAs(u) : id;
}

// Sends the region, the power, the delay or the name (`send`, `apply` unless given) and
// shows it in its control while the unit answers (see `state.setting`). Answers what
// `send` answers: whether the unit took it.
async function setTo(u, field, value, send = () => apply(u.id, field, value)) {
  const id = u.id;
  if (!state.setting.has(id)) state.setting.set(id, new Map());
  const entry = { value, answered: false };
  state.setting.get(id).set(field, entry);
  renderDrawerSoon();
  const ok = await send();
  const fields = state.setting.get(id);
  // A later value sent meanwhile is the one to show now.
  if (!fields || fields.get(field) !== entry) return ok;
  const now = state.units.get(id);
  // A refusal leaves the unit as it was (the notice says why): its value shows again.
  if (!ok || !now || reported(now, field) === value) fields.delete(field);
  else entry.answered = true;
  if (!fields.size) state.setting.delete(id);
  renderDrawerSoon();
  return ok;
}

const reported = (u, field) => (field === "zone" ? u.zone?.value : field === "delay" ? u.delay?.samples
  : field === "name" ? u.name || "" : u[field]);

// The value the drawer draws in a unit's region menu, power slider, delay field or name.
function shownSetting(u, field) {
  const entry = state.setting.get(u.id)?.get(field);
  return entry ? entry.value : reported(u, field);
}

// A unit's report after the answer to a setting is the unit's word on it. Answers
// whether any setting of the unit was settled so.
function settleSettings(id) {
  const fields = state.setting.get(id);
  if (!fields) return false;
  let settled = false;
  for (const [field, entry] of fields) {
    if (entry.answered) {
      fields.delete(field);
      settled = true;
    }
  }
  if (!fields.size) state.setting.delete(id);
  return settled;
}

// ---- changes told as failed ----------------------------------------------------------
//
// A unit that answers late, or whose answer is lost on the way, may make a change after the
// page has told it as failed ("timed out waiting for reply (3 s)"). Every change told so is
// kept here with the places it was told in, until the unit's reports settle it: the first
// report in which that setting reads otherwise than when the failure was told ends it.
// When that report has the value asked for, the page says so where the user is: in each
// place that still shows the failure (its notice, the note beside its field, the link
// list's note, a restore's results), and in a notice naming the unit when none of them is
// in sight. A new change of the same setting from the page takes its place, so that its
// own outcome is never read as the old one's.
//
// A telling is where one failure was told: {notice, field, note, restore, renotice}, each
// optional. `notice`: the notice element; `renotice()` makes the notice that takes its
// place once one of its changes is made. `field`: the refusal beside a field
// (`state.fieldError`). `note`: the link list's note: `update()` rewrites it while it is
// still the one the failure was told in and answers whether it did, `inSight()`.
// `restore`: a restore's {name, records}. The changes of one restore or one link run
// share one telling.

// The words for a change of each setting whose outcome a unit reports, as a restore's
// plan has them.
const zoneName = (v) => ZONES.find(([z]) => z === v)?.[1] ?? `zone ${v}`;
const CHANGE_TEXT = {
  channel: (u, v) => `Channel ${known(u.channel) ? u.channel : "–"} → ${v}`,
  tpc: (u, v) => (known(u.tpc) ? `Power ${signed(u.tpc)} → ${signed(v)}` : `Power ${signed(v)}`),
  zone: (u, v) => `Region ${u.zone ? zoneName(u.zone.value) : "–"} → ${zoneName(v)}`,
  delay: (u, v) => (u.delay ? `Delay ${formatDelay(u.delay.samples, state.delayUnit)} → ` : "Delay ") + formatDelay(v, state.delayUnit),
  delayActive: (u, v) => `Delay ${onOff(v)}`,
  mute: (u, v) => (v ? "Mute audio" : "Unmute audio"),
  rxAttenuator: (u, v) => `Input attenuator ${onOff(v)}`,
  autoReboot: (u, v) => `Automatic restart ${onOff(v)}`,
  quenzo: (u, v) => `Quenzo ${onOff(v)}`,
  linkingMode: (u, v) => `Linking mode ${onOff(v)}`,
  unlink: (u) => (txOf(u) ? `Unlink from ${iso(label(txOf(u)))}` : "Unlink"),
  rename: (u, v) => `Name: ${iso(v)}`,
};

// A change of unit `u`'s setting as the page tells of it ({type, value, text}); null for
// an action whose outcome no report shows (identify, reboot).
function changeOf(u, type, value) {
  return u && Object.hasOwn(CHANGE_TEXT, type) ? { type, value, text: CHANGE_TEXT[type](u, value) } : null;
}

// What a unit reports of the setting a change is about.
function readingOf(u, c) {
  switch (c.type) {
    case "rename": return u.name || "";
    case "zone": return u.zone ? u.zone.value : null;
    case "delay": return u.delay ? u.delay.samples : null;
    case "delayActive": return u.delay ? u.delay.active : null;
    case "linkingMode": return u.link === "linking";
    case "unlink": return u.link === "linked" ? u.linkMac : u.link;
    case "link": {
      const tx = state.units.get(c.tx.id);
      return !!tx && !!tx.linkMac && u.link === "linked" && u.linkMac === tx.linkMac;
    }
    default: return known(u[c.type]) ? u[c.type] : null;
  }
}

const madeIn = (u, c) => (c.type === "unlink" ? u.link !== "linked" : readingOf(u, c) === (c.type === "link" ? true : c.value));

// Keeps change `c` on unit `id`, told as failed with `error` in `telling`. Answers the
// kept entry, which says `made` once the unit has reported the change made.
function toldFailed(id, c, error, telling) {
  const u = state.units.get(id);
  const entry = { id, c, error, was: u ? readingOf(u, c) : null, made: false, telling };
  (telling.entries ??= []).push(entry);
  if (!u) return entry;
  state.told.push(entry);
  // Made already, before its answer came: said once the failure is told everywhere.
  queueMicrotask(() => {
    const now = state.units.get(id);
    if (now) settleTold(now);
  });
  return entry;
}

// The page sends another change of this setting: the one told as failed is left behind.
function changing(id, type) {
  if (state.told.length) state.told = state.told.filter((e) => !(e.id === id && e.c.type === type));
}

// A unit's report settles the changes told as failed whose setting it reads otherwise now.
function settleTold(u) {
  if (!state.told.length || !u.online) return;
  const settled = state.told.filter((e) => e.id === u.id && (madeIn(u, e.c) || !same(readingOf(u, e.c), e.was)));
  if (!settled.length) return;
  state.told = state.told.filter((e) => !settled.includes(e));
  for (const e of settled) {
    if (!madeIn(u, e.c)) continue;
    e.made = true;
    sayMade(e);
  }
}

// A change made after all, in the words of a restore's results.
const madeText = (e) => `${e.c.text}: ${iso(e.error)}, yet the unit has reported it made since.`;
const stillFailed = (t) => t.entries.some((e) => !e.made);

// Tells that change `e` was made after all: in each place that still shows its failure,
// and in a notice naming the unit when none of them is in the user's sight.
function sayMade(e) {
  const t = e.telling;
  let seen = false;
  if (t.notice && t.notice.isConnected) {
    const fresh = t.renotice ? t.renotice() : tellOf(e.id, madeText(e));
    t.notice.replaceWith(fresh);
    t.notice = fresh;
    seen = true;
  }
  if (t.field && state.fieldError === t.field) {
    state.fieldError = t.field = { ...t.field, text: `${t.field.text}, yet the unit has reported it made since.`, made: true };
    state.draw.drawerAtOnce = true;
    seen ||= drawerShowing() === t.field.showing && inDrawerView(t.field.key);
  }
  if (t.note && t.note.update()) seen ||= t.note.inSight();
  if (t.restore) seen ||= drawerShowing() === "panel:kits" && state.kit.results === t.restore.records && inDrawerView("kit-results");
  if (!seen) tellOf(e.id, madeText(e));
  render();
}

// A restore's notice once some of its failed changes are made: the units still not fully
// restored, and those that have reported every failed change made since.
function restoreNotice(t) {
  const { name, records } = t.restore;
  const failed = records.filter((rec) => rec.failed.length);
  const pending = failed.filter((rec) => rec.failed.some((f) => !f.told.made));
  const landed = failed.filter((rec) => !pending.includes(rec));
  const since = `${notRestored(landed)} ${landed.length === 1 ? "has" : "have"} reported the failed changes made since`;
  if (!pending.length) return `Restored “${iso(name)}” after all: ${since}`;
  return `${notRestored(pending)} not fully restored${landed.length ? `; ${since}` : ""}`;
}

function remember(address) {
  if (state.knownSet.has(address)) return;
  state.knownSet.add(address);
  state.known.push(address);
  save("omvela.units", state.known);
}

// Answers the unit's id (the backend's answer), or false when the backend refused.
async function addUnit(address) {
  let id, refusal = null;
  try {
    id = await api.invoke("add_unit", { address });
  } catch (err) {
    refusal = errorText(err);
  }
  if (state.addRefusal) state.addRefusal.remove();
  state.addRefusal = refusal === null ? null : toast(refusal, true);
  if (refusal !== null) return false;
  remember(address.trim());
  return typeof id === "string" ? id : true;
}

// The listed unit that a typed address names: by its id (IP and port) or by the address
// the board shows it under (the IP alone for the units' own port).
function listedAs(text) {
  const t = text.trim();
  const byId = state.units.get(t) || state.units.get(`${t}:10001`) || state.units.get(`[${t}]:10001`);
  if (byId) return byId;
  for (const u of state.units.values()) if (u.address === t) return u;
  return null;
}

// The add field's submission. An address already on the board adds nothing: the page
// says so and shows that unit (its drawer open, its place on the board in view), and
// the text stays in the field. So does the text of an address the backend refuses.
async function addTyped(input) {
  const text = input.value;
  if (!text.trim()) return;
  let listed = listedAs(text);
  if (!listed) {
    // The backend answers a listed unit's id for an address written another way.
    const had = new Set(state.units.keys());
    const id = await addUnit(text);
    if (!id) return;
    listed = typeof id === "string" && had.has(id) ? state.units.get(id) : null;
    if (!listed) {
      if (input.value === text) input.value = "";
      return;
    }
  }
  const as = listed.name ? ` as ${iso(listed.name)}` : "";
  toast(`${iso(listed.address)} is already listed${as}.`);
  state.selected = listed.id;
  state.panel = null;
  state.confirm = null;
  state.draw.revealNext = listed.id;
  render();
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
  state.draw.focusKey = { key, from: document.activeElement };
}

function focusAfterDraw() {
  if (state.draw.focusNext === null) return;
  const el = $(state.draw.focusNext);
  state.draw.focusNext = null;
  if (el) el.focus();
}

// Focus goes back to what had it, found by its data attribute, without scrolling.
// Answers whether it took the focus (a disabled control doesn't).
function refocus(root, attr, value, scroll) {
  if (value === null || value === undefined) return false;
  const el = root.querySelector(`[${attr}="${CSS.escape(value)}"]`);
  if (el) el.focus({ preventScroll: !scroll });
  return !!el && document.activeElement === el;
}

// The page asks a question (`state.confirm`): its answer takes the focus when it shows, so
// Enter answers and Tab reaches its Cancel. Escape, Cancel or the answer give the focus
// back to the control that asked (`askerKey`). A question belongs to what the drawer
// shows when it is asked (`showing`: a unit, or a panel): it is shown and answered there
// alone, so an answer can never reach another unit.
function ask(q) {
  state.confirm = { ...q, showing: drawerShowing() };
  focusSoon(`${q.key}-yes`);
}

// The pending question, while the drawer shows what it was asked of; none otherwise.
const question = () => (state.confirm && state.confirm.showing === drawerShowing() ? state.confirm : null);

// ---- the unit board ---------------------------------------------------------------

// The web view's own locale and comparison, as `localeCompare` has them, at a fraction
// of its cost on a board of hundreds.
const collator = new Intl.Collator();
const byLabel = (a, b) => collator.compare(label(a), label(b));
const kindThenLabel = (a, b) => (a.kind === b.kind ? byLabel(a, b) : a.kind === "RX" ? -1 : b.kind === "RX" ? 1 : byLabel(a, b));

function topology() {
  const lanes = txList().sort(byLabel).map((tx) => ({ tx, members: [] }));
  const laneOf = new Map(lanes.map((lane) => [lane.tx, lane]));
  const unlinked = [], elsewhere = [], silent = [];
  state.board.order ??= [...state.units.values()].filter((u) => u.kind && u.kind !== "TX").sort(kindThenLabel).map((u) => u.id);
  for (const id of state.board.order) {
    const u = state.units.get(id);
    const tx = txOf(u);
    if (tx) laneOf.get(tx).members.push(u);
    else if (u.link === "linked") elsewhere.push(u);
    else unlinked.push(u);
  }
  for (const u of state.units.values()) if (!u.kind) silent.push(u);
  return { lanes, unlinked, elsewhere, silent };
}

const tag = (text, variant, title) =>
  `<span class="tag${variant ? ` tag--${variant}` : ""}"${title ? ` title="${esc(title)}"` : ""}>${textHtml(text)}</span>`;
const current = (u) => `aria-current="${state.selected === u.id}"`;

// A lane is its own section (colour code, dimmed when the transmitter is silent), the
// transmitter's button and the strips of its members.
const laneClass = (tx) => `lane${tx.online ? "" : " lane--offline"}`;
const laneStyle = (tx) => `--code: var(--${txColor(tx)})`;

function txHtml(tx) {
  const flags = [];
  if (!tx.online) flags.push(tag("Not responding"));
  if (tx.link === "linking") flags.push(tag("Linking mode", "linking"));
  if (tx.quenzo === true) flags.push(tag("Quenzo"));
  if (tx.mute === true) flags.push(tag("Muted", "muted-audio"));
  const others = sharing(tx);
  if (others.length) flags.push(tag(`Same channel as ${isoNames(others)}`, "warn", "Transmitters on the same channel interfere"));
  const power = tx.tpc === null || tx.tpc === undefined ? "" : `<span>Power ${tx.tpc > 0 ? "+" : ""}${tx.tpc}</span>`;
  const channel = tx.channel === null || tx.channel === undefined ? "–" : tx.channel;
  return `<button class="tx" type="button" data-id="${esc(tx.id)}" ${current(tx)}>` +
    `<span class="tx__channel"><span class="tx__number">${channel}</span><span class="tx__caption">Channel</span></span>` +
    `<span class="tx__name" title="${esc(label(tx))}">${labelHtml(tx)}</span>` +
    `<span class="tx__facts"><span>Transmitter</span>${power}${batteryHtml(tx.battery)}</span>` +
    `<span class="tx__flags">${flags.join("")}</span></button>`;
}

const EMPTY_LANE = `<p class="receivers__empty">No receivers linked yet. Open the transmitter to link some.</p>`;

function laneHtml(tx, members) {
  const receivers = members.length ? members.map(stripMarkup).join("") : EMPTY_LANE;
  return `<section class="${laneClass(tx)}" style="${laneStyle(tx)}" data-block="lane:${esc(tx.id)}">` +
    `${txHtml(tx)}<div class="receivers">${receivers}</div></section>`;
}

// A unit that does not answer shows no live-looking level: its meter stays dark and its
// last reading, if any, is marked as the last known one.
function lastKnown(u) {
  const s = signalOf(u);
  return s ? `Last known ${s.level}` : "";
}

function signalLine(u) {
  if (!u.online && !u.kind) return tag(u.connecting ? "Connecting" : "Not responding");
  if (!u.online) {
    const last = lastKnown(u);
    return tag("Not responding") + (last ? `<span class="strip__scale">${last}</span>` : "");
  }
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

// What a strip shows of its unit. The strip is drawn from these alone, so a view that
// changed only where the strip does not look (a receiver's channel or transmitter
// address, its firmware) keeps the strip's markup.
// (The readings that move most come first, where a changed view differs soonest.)
const STRIP_FACTS = ["signal", "battery", "online", "connecting", "link", "mute", "delay", "name", "address", "kind", "id"];

function stripFacts(u) {
  const facts = {};
  for (const k of STRIP_FACTS) facts[k] = u[k];
  return facts;
}

function sameStrip(a, b) {
  for (const k of STRIP_FACTS) if (!same(a[k], b[k])) return false;
  return true;
}

// A strip in its five parts: the button's own tag, the meter, and the head, signal and
// bottom row of its body. A redraw of a changed strip swaps only the parts that changed.
// The tags that come and go with a unit's state ("Losing packets", "Muted") gather after
// its signal, under the level, where they move none of the figures: the level stays at
// the top of its place, the battery and delay at the bottom of theirs.
// Its colour is its lane's, inherited: a receiver moved to another transmitter takes the
// new colour without a change of its own, and a strip in a tray shows none.
function stripParts(u, inLane) {
  const s = signalOf(u);
  const delay = delayText(u.delay);
  return [
    `<button class="strip${u.online ? "" : " strip--offline"}" type="button" data-id="${esc(u.id)}" ${current(u)}>`,
    meterHtml(s && u.online ? s.level : 0, isWeak(u), false),
    `<span class="strip__head"><span class="ring${inLane ? "" : " ring--empty"}"></span>` +
      `<span class="strip__name" title="${esc(label(u))}">${bidi(label(u))}</span><span class="strip__kind">${isReceiver(u) ? u.kind : ""}</span></span>`,
    `<span class="strip__signal">${signalLine(u)}${u.mute === true ? tag("Muted", "muted-audio") : ""}</span>`,
    `<span class="strip__row">${batteryHtml(u.battery)}${delay ? `<span class="strip__delay">${delay}</span>` : ""}</span>`,
  ];
}

const stripOf = ([open, meter, head, signal, row]) => `${open}${meter}<span class="strip__body">${head}${signal}${row}</span></button>`;

function stripMemoOf(u) {
  const inLane = !!txOf(u);
  const selected = state.selected === u.id;
  const memo = state.board.strips.get(u.id);
  if (memo && memo.selected === selected && memo.inLane === inLane && (memo.view === u || sameStrip(memo.view, u))) {
    memo.view = u;
    return memo;
  }
  const parts = stripParts(stripFacts(u), inLane);
  const made = { view: u, selected, inLane, parts, html: stripOf(parts) };
  state.board.strips.set(u.id, made);
  return made;
}

const stripMarkup = (u) => stripMemoOf(u).html;

// Writes a strip's new parts over its old ones in place, each morphed from its parsed
// model; answers false when the strip is not as its recorded parts say, and must be
// drawn whole. A part's shape seldom changes (a meter lights more or fewer segments, a
// level reads another figure), so the morph mostly rewrites a text or a class.
function swapStripParts(el, was, parts) {
  const body = el.lastElementChild;
  if (!was || !body || el.childElementCount !== 2 || body.childElementCount !== 3) return false;
  if (was[0] !== parts[0]) morphAttributes(el, partModel(`${parts[0]}</button>`));
  if (was[1] !== parts[1]) morphPart(el.firstElementChild, parts[1]);
  for (let i = 2; i < 5; i++) {
    if (was[i] !== parts[i]) morphPart(body.children[i - 2], parts[i]);
  }
  return true;
}

const trayHtml = (title, units, key) =>
  `<section class="tray" data-block="tray:${key}"><h2 class="tray__title">${title}</h2><div class="receivers">${units.map(stripMarkup).join("")}</div></section>`;

const emptyHtml = () =>
  `<div class="empty"><h1 class="empty__title">No units yet</h1>` +
  `<p>Connect this computer to the same Wi-Fi network as your OMVELA PRO units, then find them.</p>` +
  `<p>To reach a single unit directly, join that unit's own Wi-Fi network and add it at 192.168.0.1.</p>` +
  `<div class="empty__actions"><button class="btn" type="button" data-act="find">Find units</button>` +
  `<button class="btn btn--quiet" type="button" data-act="add-default">Add 192.168.0.1</button>` +
  `<button class="btn btn--quiet" type="button" data-act="demo">Try the demo system</button></div></div>`;

// The board's blocks (lanes, then trays) in order, each with the units it holds.
function boardBlocks() {
  const t = topology();
  const blocks = t.lanes.map((lane) => ({ key: `lane:${lane.tx.id}`, tx: lane.tx, units: lane.members }));
  const tray = (units, key, title) => {
    if (units.length) blocks.push({ key: `tray:${key}`, tray: key, title, units });
  };
  tray(t.unlinked, "unlinked", "Not linked");
  tray(t.elsewhere, "elsewhere", "Linked to transmitters not listed here");
  tray(t.silent, "silent", "Waiting for a reply");
  return blocks;
}

// Puts `els` into `parent` in this order, moving only what is out of place, and takes
// out whatever else it held, but for the elements in `elsewhere`: those move on to
// another parent later, and are never taken out of the page on the way (a strip moved
// between lanes keeps its focus, and costs the engine a move instead of two).
function arrange(parent, els, elsewhere) {
  let cursor = parent.firstChild;
  for (const el of els) {
    if (el === cursor) cursor = cursor.nextSibling;
    else place(parent, el, cursor);
  }
  while (cursor) {
    const after = cursor.nextSibling;
    if (!elsewhere || !elsewhere.has(cursor)) parent.removeChild(cursor);
    cursor = after;
  }
}

// A changed strip or transmitter button is written over in place while it holds the
// focus or a held press (so the press still becomes a click); any other is swapped for
// its new markup whole, which costs the engine less on a board of hundreds.
function renew(el, next) {
  if (keeps(el)) {
    morph(el, next);
    return el;
  }
  return next;
}

const keeps = (el) => el.contains(document.activeElement) || (state.input.pressed !== null && el.contains(state.input.pressed));

// The board's redraw: the board's own writer, a fast path on the same morph as every
// other region. A board of a thousand units whose readings change every second would
// cost a whole-board morph a walk over thousands of nodes sixty times a second, so the
// board keeps its nodes by unit (`state.board.nodes`) and writes only what changed: a
// strip whose readings changed has those parts morphed (`swapStripParts`), a changed
// strip or transmitter button is swapped whole for its new markup or morphed where it
// holds the focus or a press (`renew`), strips scrolled out of sight have their readings
// deferred until they come back into view (`sight`), and lanes and trays are arranged
// by moving kept nodes, also from one lane to another, which a keyed morph of one parent
// cannot do. Only strips and transmitter buttons whose markup changed are parsed, all in
// one go.
function renderBoard() {
  const board = $("#board");
  const focused = board.contains(document.activeElement) ? document.activeElement.closest("[data-id]") : null;
  const focusId = focused ? focused.dataset.id : null;
  if (state.units.size === 0) {
    state.board.nodes.clear();
    sight.disconnect();
    state.board.outOfSight.clear();
    state.board.waiting.clear();
    if (!board.__empty) board.textContent = "";
    board.__empty = true;
    morphInto(board, emptyHtml());
    return;
  }
  if (board.__empty) {
    board.textContent = "";
    board.__empty = false;
    board.__html = undefined;
  }
  const blocks = boardBlocks();
  const nodes = state.board.nodes;
  const jobs = [];
  for (const b of blocks) {
    if (b.tx) wantTx(jobs, b.tx);
    for (const u of b.units) wantStrip(jobs, u);
  }
  writeReadings(jobs);
  writeJobs(jobs);
  const blockEls = new Map();
  for (let el = board.firstElementChild; el; el = el.nextElementSibling) blockEls.set(el.getAttribute("data-block"), el);
  arrange(board, blocks.map((b) => {
    // A new lane or tray starts from its markup without members; they move in below.
    return blockEls.get(b.key) || parse(b.tx ? laneHtml(b.tx, []) : trayHtml(b.title, [], b.tray)).firstElementChild;
  }));
  const onBoard = new Set();
  for (const b of blocks) for (const u of b.units) onBoard.add(nodes.get(u.id));
  blocks.forEach((b, i) => {
    const el = board.children[i];
    const receivers = el.lastElementChild;
    if (b.tx) {
      lookOfLane(el, b.tx);
      const button = nodes.get(b.tx.id);
      if (el.firstElementChild !== button) {
        if (el.firstElementChild !== receivers) el.firstElementChild.remove();
        place(el, button, receivers);
      }
    } else {
      setAttr(el, "class", "tray");
    }
    if (b.units.length) {
      arrange(receivers, b.units.map((u) => nodes.get(u.id)), onBoard);
      receivers.__empty = false;
    } else if (!receivers.__empty) {
      arrange(receivers, [], onBoard);
      receivers.append(parse(EMPTY_LANE));
      receivers.__empty = true;
    }
  });
  for (const [id, el] of nodes) {
    if (state.units.has(id) && el.isConnected) continue;
    nodes.delete(id);
    forget(el);
  }
  if (focusId !== null && document.activeElement?.dataset?.id !== focusId) refocus(board, "data-id", focusId, false);
}

// A strip no longer on the board is no longer watched.
function forget(el) {
  sight.unobserve(el);
  state.board.outOfSight.delete(el);
  state.board.unfit.delete(el);
  if (el.dataset.id !== undefined && state.board.nodes.get(el.dataset.id) !== el) state.board.waiting.delete(el.dataset.id);
}

// Writes only what differs, so an unchanged frame changes nothing on the page.
function setAttr(el, name, value) {
  if (el.getAttribute(name) !== value) el.setAttribute(name, value);
}

function setText(el, text) {
  if (el.textContent !== text) el.textContent = text;
}

// The demo bar's words. Units found or added by address run beside the demo's own, and
// what the user changes on those reaches real hardware: the bar says so while they show.
function demoText(real) {
  if (!real) return "These units are simulated. Nothing is sent to real hardware.";
  return real === 1
    ? "The demo's units are simulated, but 1 unit listed here is real: what you change on it is sent to real hardware."
    : `The demo's units are simulated, but ${real} units listed here are real: what you change on them is sent to real hardware.`;
}

function show(el, shown) {
  if (el.hidden === shown) el.hidden = !shown;
}

// A board part that needs drawing: [unit id, markup, parts of a strip or null].
function wantTx(jobs, tx) {
  const el = state.board.nodes.get(tx.id);
  const html = txHtml(tx);
  if (!el || el.__html !== html) jobs.push([tx.id, html, null]);
}

// Strips the board has scrolled out of sight. Such a strip keeps what it shows of its
// unit's reports (its meter, signal line and bottom row) until it comes near the board's
// view again: on a board of hundreds, units report far more often than anyone could look
// at strips not in view, and every reading written costs the engine its style and paint.
// All else about a strip (its place, its look, its name, being selected or offline) is
// written at once, so its button reads true wherever it is. A strip the observer has not
// yet reported on counts as in sight.
const sight = new IntersectionObserver((entries) => {
  for (const e of entries) {
    const id = e.target.dataset.id;
    e.target.__near = e.isIntersecting;
    if (e.isIntersecting) {
      state.board.outOfSight.delete(e.target);
      if (state.board.waiting.delete(id) || state.board.unfit.has(e.target)) renderUnit(id);
    } else {
      state.board.outOfSight.add(e.target);
    }
  }
}, { root: $("#board"), rootMargin: "120px 0px" });

// Whether the parts of a strip differ only in its readings.
const readingsOnly = (was, parts) => !!was && was[0] === parts[0] && was[2] === parts[2];

// A changed strip that holds no focus or press has its changed parts swapped: new
// readings with the frame's row of readings (`writeReadings`), any other change at once.
function wantStrip(jobs, u) {
  const el = state.board.nodes.get(u.id);
  const memo = stripMemoOf(u);
  if (el && state.board.outOfSight.has(el) && el.__html !== memo.html && !keeps(el) && readingsOnly(el.__parts, memo.parts)) {
    state.board.waiting.add(u.id);
    return;
  }
  state.board.waiting.delete(u.id);
  if (el && el.__html === memo.html) return;
  if (el && !keeps(el) && readingsOnly(el.__parts, memo.parts)) {
    state.draw.readings.push([u.id, el, memo]);
    return;
  }
  if (el && !keeps(el)) swapOrQueue(jobs, u.id, el, memo);
  else jobs.push([u.id, memo.html, memo.parts]);
}

// Swaps a strip's changed parts in place, or queues it to be drawn whole where it is not
// as its recorded parts say.
function swapOrQueue(jobs, id, el, memo) {
  if (swapStripParts(el, el.__parts, memo.parts)) {
    el.__html = memo.html;
    el.__parts = memo.parts;
    state.board.unfit.add(el);
  } else {
    jobs.push([id, memo.html, memo.parts]);
  }
}

// New readings are written one row of strips a frame, the rows taking turns, oldest
// first; the others keep theirs to the next frames, and a frame that writes the
// summary's moved figures writes no readings. Without a graphics card WebKit repaints, in
// one piece, the smallest rectangle around everything a frame changed: readings written
// in strips all over a board of hundreds had it repaint the whole board (tens of
// milliseconds, the frame missed) where one row costs a row. A row of strips is one
// parent's strips at one height. Each strip's place is read just after the strip before
// it was written, which lays that strip out on its own: WebKit lays out one changed strip
// alone, but several changed at once as a whole page, and repaints what that moved.
function writeReadings(jobs) {
  const readings = state.draw.readings;
  if (!readings.length) return;
  state.draw.readings = [];
  let row = null;
  for (const [id, el, memo] of readings) {
    const top = el.offsetTop;
    if (row === null && !state.draw.figuresWritten) row = { parent: el.parentElement, top };
    if (row === null || el.parentElement !== row.parent || top !== row.top) {
      state.draw.pending.units.add(id);
      request();
      continue;
    }
    swapOrQueue(jobs, id, el, memo);
  }
}

// A strip is as tall as the least height of all strips, fixed, so what changes inside it
// is laid out and painted inside it alone (not its whole lane); the rare strip whose words
// need more room (a line of tags and a bottom row that wraps) grows to fit them. Strips
// are fitted once written and in sight: one layout reads them all, after every write.
function fitStrips() {
  const unfit = state.board.unfit;
  if (!unfit.size) return;
  const due = [];
  for (const el of unfit) {
    if (!el.isConnected) unfit.delete(el);
    else if (el.__near) {
      unfit.delete(el);
      due.push(el);
    }
  }
  for (const el of due) if (el.classList.contains("strip--grown")) el.classList.remove("strip--grown");
  const over = due.filter((el) => {
    const body = el.lastElementChild;
    return !!body && body.scrollHeight > body.clientHeight;
  });
  for (const el of over) el.classList.add("strip--grown");
}

// Parses the markup of all parts still wanted in one go and writes each over its old
// element (or makes it, for a new one).
function writeJobs(jobs) {
  if (!jobs.length) return;
  const parsed = [...parse(jobs.map(([, html]) => html).join("")).children];
  jobs.forEach(([id, html, parts], i) => {
    const old = state.board.nodes.get(id);
    const el = old ? renew(old, parsed[i]) : parsed[i];
    if (old && el !== old && old.isConnected) old.replaceWith(el);
    el.__html = html;
    el.__parts = parts;
    state.board.nodes.set(id, el);
    if (parts) state.board.unfit.add(el);
    if (el !== old) {
      if (old) forget(old);
      if (parts) sight.observe(el);
    }
  });
}

// Some units' changes drawn on the board alone; answers false when one of them is not on
// the board yet, which a whole redraw mends.
function drawUnits(ids) {
  const jobs = [];
  for (const id of ids) {
    const u = state.units.get(id);
    const el = state.board.nodes.get(id);
    if (!u || !el || !el.isConnected) {
      state.draw.readings = [];
      return false;
    }
    if (u.kind === "TX") wantTx(jobs, u);
    else wantStrip(jobs, u);
  }
  writeReadings(jobs);
  writeJobs(jobs);
  for (const id of ids) {
    const u = state.units.get(id);
    if (u.kind === "TX") lookOfLane(state.board.nodes.get(id).parentElement, u);
  }
  return true;
}

function lookOfLane(lane, tx) {
  setAttr(lane, "class", laneClass(tx));
  setAttr(lane, "style", laneStyle(tx));
}

// The summary's counts, kept as units change: a frame in which a few units changed
// would otherwise count all of them again. `tally` takes a view out of the counts (-1)
// or puts one in (+1); views are replaced, never changed, so a view taken out takes out
// what it put in.
function tally(u, sign) {
  if (!u) return;
  if (!u.demo) state.counts.real += sign;
  if (!u.online && !u.connecting) state.counts.silent += sign;
  if (isLowBattery(u)) state.counts.low += sign;
  if (isWeak(u)) state.counts.weak += sign;
  if (u.online && u.link === "linking") state.counts.linking += sign;
}

// Counts that only moved are throttled: written at most this often. On a board of
// hundreds they move many times a second as signals cross the weak line and back, and
// every write costs the engine a layout and a paint of the page; a pill that comes or
// goes, or a count that takes another digit, is written at once.
const SUMMARY_THROTTLE_MS = 250;

// Answers whether it wrote figures that only moved.
function renderSummary() {
  const summary = $("#summary");
  const pills = [];
  const pill = (text, warn, title) => pills.push({
    text, warn, html: `<span class="pill${warn ? " pill--warn" : ""}"${title ? ` title="${esc(title)}"` : ""}>${esc(text)}</span>`,
  });
  if (state.units.size) {
    const { silent, low, weak, linking } = state.counts;
    pill(plural(state.units.size, "unit", "units"));
    if (silent) pill(`${silent} not responding`, true);
    if (low) pill(plural(low, "low battery", "low batteries"), true);
    if (weak) pill(plural(weak, "weak signal", "weak signals"), true);
    for (const [ch, txs] of clashes()) {
      const times = txs.length === 2 ? "twice" : `${txs.length} times`;
      pill(`Channel ${ch} used ${times}`, true, `On channel ${ch}: ${names(txs)}`);
    }
    if (linking) pill(`${linking} in linking mode`);
  }
  state.summary.pills = pills;
  const parts = summaryParts();
  const html = parts.join("");
  if (summary.__html === html) return false;
  // The same pills with other figures. Figures are drawn in tabular digits, all of one
  // width, so such a change leaves every pill as wide as it was and the fit as it was.
  const moved = html.replace(/[0-9]/g, "0") === summary.__shape;
  const now = performance.now();
  if (moved && now - state.summary.written < SUMMARY_THROTTLE_MS) {
    state.summary.later ||= setTimeout(() => {
      state.summary.later = 0;
      state.draw.pending.summary = true;
      request();
    }, SUMMARY_THROTTLE_MS - (now - state.summary.written));
    return false;
  }
  state.summary.written = now;
  summary.__html = html;
  morphParts(summary, parts);
  if (moved) return true;
  fitSummary();
  return false;
}

// The markup of the pills that show, and of the pill that counts the folded rest (their
// words as its tooltip, and for a screen reader).
function summaryParts(shown = state.summary.shown) {
  const pills = state.summary.pills;
  if (shown >= pills.length) return pills.map((p) => p.html);
  const folded = pills.slice(shown);
  const words = esc(folded.map((p) => p.text).join(", "));
  return [...pills.slice(0, shown).map((p) => p.html),
    `<span class="pill pill--more${folded.some((p) => p.warn) ? " pill--warn" : ""}" title="${words}">` +
      `+${folded.length} more<span class="visually-hidden">: ${words}</span></span>`];
}

// The summary's place depends on the window's width alone, never on its pills, so the
// top bar keeps one height while pills come and go: beside the brand and the buttons
// where they leave it room for a few pills, in a row of its own under them where they
// don't, and beside the brand where the buttons take a row of their own. Pills that
// don't fit the place fold into the last one.
const SUMMARY_ROOM = 400;

function fitSummary() {
  const summary = $("#summary");
  const bar = summary.parentElement;
  const style = getComputedStyle(bar);
  const gap = parseFloat(style.columnGap) || 0;
  const inner = bar.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
  const brand = $(".brand").offsetWidth;
  const actions = $(".topbar__actions").offsetWidth;
  const beside = inner - brand - actions - 2 * gap;
  summary.classList.toggle("summary--row", beside >= 0 && beside < SUMMARY_ROOM);
  const pills = state.summary.pills;
  let shown = pills.length;
  if (pills.length > 1) {
    // Every pill, and the folding pill at its widest, measured in the place.
    morphParts(summary, [...summaryParts(Infinity), summaryParts(0).pop()]);
    const room = summary.clientWidth;
    const widths = [...summary.children].map((el) => el.getBoundingClientRect().width);
    const more = widths.pop();
    const pillGap = parseFloat(getComputedStyle(summary).columnGap) || 0;
    const across = (k) => widths.slice(0, k).reduce((sum, w) => sum + w + pillGap, 0);
    if (across(shown) - pillGap > room) {
      shown -= 1;
      while (shown > 1 && across(shown) + more > room) shown -= 1;
    }
  }
  state.summary.shown = shown;
  const parts = summaryParts();
  summary.__html = parts.join("");
  summary.__shape = summary.__html.replace(/[0-9]/g, "0");
  morphParts(summary, parts);
}

// ---- the drawer region ------------------------------------------------------------

function isTypingField(el) {
  if (el.tagName === "SELECT") return true;
  return el.tagName === "INPUT" && el.type !== "checkbox";
}

const signed = (n) => (n > 0 ? `+${n}` : `${n}`);
const known = (v) => v !== null && v !== undefined;
// A part of the drawer that is drawn only at times (a section, a note, a form) carries a
// key (`data-block`), so that its coming and going leaves the nodes of every other part
// as they are: a press held on one of them still becomes its click.
const section = (title, body) => `<section class="section" data-block="section:${title}"><h3 class="section__title">${title}</h3>${body}</section>`;
const noteHtml = (html, variant, block) =>
  `<p class="section__note${variant ? ` section__note--${variant}` : ""}"${block ? ` data-block="${block}"` : ""}>${html}</p>`;
const row = (name, hint, control) =>
  `<div class="row"><div><div class="row__label">${name}</div>${hint ? `<div class="row__hint">${hint}</div>` : ""}</div>${control}</div>`;
const stat = (name, valueHtml, wide, stale) =>
  `<div class="stat${wide ? " stat--wide" : ""}${stale ? " stat--stale" : ""}"><div class="stat__label">${name}</div><div class="stat__value">${valueHtml}</div></div>`;
// A reading of a unit that does not answer is the last one it gave, and says so, as its
// signal does: nothing in the drawer looks live while the unit is silent.
const readingStat = (u, name, valueHtml, wide) =>
  u.online ? stat(name, valueHtml, wide) : stat(name, `<span class="stat__aside">Last known</span> ${valueHtml}`, wide, true);
const openBtn = (tx, key) =>
  `<button class="link-btn" type="button" data-act="open" data-value="${esc(tx.id)}" data-key="${key}">${labelHtml(tx)}</button>`;
const currentEntry = (u) => (u.channels || []).find((c) => c.channel === u.channel);

function switchHtml(key, on) {
  return `<button class="switch" type="button" role="switch" data-act="toggle" data-key="${key}" data-field="${key}" aria-checked="${!!on}"></button>`;
}

// What the drawer region shows now: "unit:{id}", "panel:{name}", or null.
const drawerShowing = () => (state.selected !== null && state.units.has(state.selected) ? `unit:${state.selected}`
  : state.panel !== null ? `panel:${state.panel}` : null);
// The unit id in such a name, or null for a panel or nothing.
const shownId = (showing) => (showing?.startsWith("unit:") ? showing.slice(5) : null);

// A field's refusal is said beside the field, which is marked until it is typed in again
// or the drawer shows something else; a notice would say it twice. The drawer is redrawn
// for it at once, even while the field keeps the focus. `showing` is what the drawer
// showed when the field was sent: an answer that comes after the drawer moved on to
// something else has no field to stand beside, and is said in a notice.
function refuseField(key, text, showing = drawerShowing()) {
  if (showing !== drawerShowing()) {
    if (shownId(showing) !== null) tellOf(shownId(showing), text, true);
    else toast(text, true);
    return;
  }
  state.fieldError = { showing, key, text };
  state.draw.drawerAtOnce = true;
  render();
}

// Whether the drawer's control `key` lies within the part of the drawer on screen.
function inDrawerView(key) {
  const drawer = $("#drawer");
  const el = drawer.querySelector(`[data-key="${CSS.escape(key)}"]`);
  if (!el) return false;
  const r = el.getBoundingClientRect(), d = drawer.getBoundingClientRect();
  return r.bottom > Math.max(d.top, 0) && r.top < Math.min(d.bottom, innerHeight);
}

function clearFieldError(key) {
  if (!state.fieldError || (key !== undefined && state.fieldError.key !== key)) return;
  state.fieldError = null;
  state.draw.drawerAtOnce = true;
  render();
}

const fieldErrorOf = (key) => {
  const e = state.fieldError;
  return e && e.key === key && e.showing === drawerShowing() ? e : null;
};
// The attributes that mark a refused field, and the words beside it.
// A refusal that the unit has since made good is no longer a fault of the field: its words
// stay beside it, plain.
const invalidAttrs = (key) => {
  const e = fieldErrorOf(key);
  return e ? `${e.made ? "" : ` aria-invalid="true"`} aria-describedby="field-error"` : "";
};
const fieldErrorHtml = (key) => {
  const e = fieldErrorOf(key);
  return e ? `<p class="section__note${e.made ? "" : " section__note--warn"} field-error" id="field-error" data-key="field-error">${textHtml(e.text)}</p>` : "";
};

function confirmHtml(key, prompt, confirmLabel) {
  if (question()?.key !== key) return null;
  return `<div class="actions" data-block="ask:${key}"><span>${prompt}</span>` +
    `<button class="btn btn--confirm" type="button" data-act="confirm" data-key="${key}-yes">${confirmLabel}</button>` +
    `<button class="btn btn--quiet" type="button" data-act="cancel" data-key="${key}-no">Cancel</button></div>`;
}

function signalStat(u) {
  const s = signalOf(u);
  if (!s) return readingStat(u, "Signal", u.link === "linking" ? "Linking" : "No link", true);
  if (!u.online) return stat("Signal", `${meterHtml(0, false, true)} <span class="stat__aside">${lastKnown(u)}</span>`, true, true);
  const both = signalsOf(u);
  let html = `${meterHtml(s.level, isWeak(u), true)} ${esc(s.level)}`;
  if (both.rp) {
    html += `<span class="stat__aside">${s.via === "rp" ? `via repeater; direct ${esc(both.tx.level)}` : `direct; via repeater ${esc(both.rp.level)}`}</span>`;
  }
  if (s.loss !== "none") html += ` <span class="tag tag--warn">${esc(LOSS[s.loss])}</span>`;
  return stat("Signal", html, true);
}

function headHtml(u) {
  const kind = `${u.kind ? KIND[u.kind] : "Unit"}${u.demo ? ", simulated" : ""}`;
  const meta = esc(u.address) + (u.firmware ? `, firmware ${esc(u.firmware.hmi)}, radio ${esc(u.firmware.omvela)}` : "");
  let html = `<div class="drawer__head">` +
    `<button class="drawer__close" type="button" data-act="close" data-key="close" aria-label="Close">×</button>` +
    `<div class="drawer__kind">${esc(kind)}</div>` +
    `<input class="drawer__name" data-key="name" value="${esc(shownSetting(u, "name"))}" placeholder="${esc(u.address)}" aria-label="Name" spellcheck="false"${invalidAttrs("name")}>` +
    fieldErrorHtml("name") +
    `<div class="drawer__meta">${meta}</div>`;
  if (u.kind) {
    const stats = [known(u.channel) ? readingStat(u, "Channel", esc(u.channel)) : stat("Channel", "–")];
    if (isReceiver(u)) stats.push(signalStat(u));
    if (known(u.tpc)) stats.push(readingStat(u, "Transmit power", esc(signed(u.tpc))));
    if (u.battery) {
      const battery = batteryHtml(u.battery);
      stats.push(battery ? readingStat(u, "Battery", battery) : stat("Battery", "Unknown"));
    }
    if (u.temperature) {
      stats.push(readingStat(u, "Temperature", u.temperature.class === "normal" ? "Normal" : u.temperature.class === "hot" ? "Hot" : "Cold"));
    }
    const tx = isReceiver(u) ? txOf(u) : null;
    if (tx) stats.push(stat("Linked to", openBtn(tx, "open-tx")));
    html += `<div class="drawer__live">${stats.join("")}</div>`;
  }
  if (u.kind === "TX") {
    const mine = txColor(u);
    html += `<div class="swatches" role="group" aria-label="Colour for this transmitter and its receivers">` +
      COLORS.map((c) => `<button class="swatch" type="button" style="--swatch: var(--${c})" data-act="color" data-value="${c}" ` +
        `data-key="color-${c}" aria-label="${c[0].toUpperCase()}${c.slice(1)}" aria-pressed="${c === mine}"></button>`).join("") +
      `</div>`;
  }
  return `${html}</div>`;
}

function channelSection(u) {
  if (isReceiver(u) && u.link === "linked") {
    const tx = txOf(u);
    let text = `Receivers use their transmitter's channel, ${known(u.channel) ? esc(u.channel) : "–"}.`;
    if (tx) text += ` To change it, open ${openBtn(tx, "open-tx-2")}.`;
    return section("Channel", noteHtml(text));
  }
  const takenBy = new Map();
  if (u.kind === "TX") {
    for (const other of txList()) {
      if (other.id === u.id || !other.online || !known(other.channel)) continue;
      if (!takenBy.has(other.channel)) takenBy.set(other.channel, []);
      takenBy.get(other.channel).push(other);
    }
  }
  let anyTaken = false;
  const chips = (u.channels || []).map((entry) => {
    const taken = takenBy.get(entry.channel);
    if (taken) anyTaken = true;
    const tip = [entry.allowed ? entry.note : "Not allowed in this region", taken ? `In use by ${names(taken)}` : null].filter(Boolean).join(". ");
    return `<button class="chip${taken ? " chip--taken" : ""}" type="button" data-act="channel" data-value="${esc(entry.channel)}" ` +
      `data-key="ch-${esc(entry.channel)}" aria-pressed="${entry.channel === u.channel}"` +
      (taken ? ` aria-label="${esc(entry.channel)}, in use by ${esc(names(taken))}"` : "") +
      (tip ? ` title="${esc(tip)}"` : "") + (entry.allowed ? "" : " disabled") + `>${esc(entry.channel)}</button>`;
  });
  let body = `<div class="channels" role="group" aria-label="Channel">${chips.join("")}</div>`;
  const others = u.kind === "TX" ? sharing(u) : [];
  if (others.length) {
    body += noteHtml(`${textHtml(isoNames(others))} ${others.length === 1 ? "is" : "are"} also on channel ${esc(u.channel)}. ` +
      `Transmitters on the same channel interfere; choose a free one.`, "warn");
  }
  const entry = currentEntry(u);
  if (!u.zone || u.zone.value === 0) body += noteHtml("Set the region below to unlock the channels you may use.");
  else if (entry && entry.note) body += noteHtml(esc(entry.note));
  else if (u.kind === "TX") body += noteHtml("Linked receivers move with the transmitter.");
  if (anyTaken) body += noteHtml("A dot marks a channel another transmitter is using.");
  return section("Channel", body);
}

function powerSection(u) {
  if (!known(u.tpc)) return "";
  const entry = currentEntry(u);
  const pair = entry && Array.isArray(entry.tpc) ? entry.tpc : null;
  const [low, high] = pair || [-3, 10];
  const tpc = shownSetting(u, "tpc");
  const slider = `<div class="slider"><input type="range" data-key="tpc" data-field="tpc" aria-label="Transmit power" ` +
    `min="${esc(low)}" max="${esc(high)}" step="1" value="${esc(tpc)}"${pair ? "" : " disabled"}>` +
    `<span class="slider__value" id="tpc-value">${esc(signed(tpc))}</span></div>`;
  const channel = known(u.channel) ? esc(u.channel) : "–";
  const note = pair ? `From ${esc(low)} to ${esc(high)} on channel ${channel} in this region.` : `Fixed on channel ${channel} in this region.`;
  return section("Transmit power", slider + noteHtml(note));
}

function audioSection(u) {
  const parts = [];
  const features = u.features || {};
  if (features.mute) {
    parts.push(`<button class="mute" type="button" data-act="mute" data-key="mute" aria-pressed="${!!u.mute}">` +
      `${u.mute ? "Muted. Select to unmute" : "Mute audio"}</button>`);
  }
  if (isReceiver(u) && u.delay) {
    const unit = state.delayUnit;
    const d = u.delay;
    const hint = d.active && d.samples ? `Now ${esc(formatDelay(d.samples, unit))}` : "Off";
    parts.push(row("Delay", hint, switchHtml("delayActive", d.active)) +
      // A text field, not a number field: a number field reads any text it cannot parse as
      // empty, and empty means 0, so a typo would set the delay to nothing at all.
      `<form class="delay" data-form="delay" novalidate><input class="field" type="text" inputmode="decimal" data-key="delay" spellcheck="false" autocomplete="off" ` +
      `aria-label="Delay in ${unit}" value="${esc(delayInputValue(shownSetting(u, "delay"), unit))}"${invalidAttrs("delay")}>` +
      `<div class="segmented" role="group" aria-label="Delay unit">` +
      DELAY_UNITS.map((w) => `<button type="button" data-act="delay-unit" data-value="${w}" data-key="du-${w}" aria-pressed="${w === unit}">${w}</button>`).join("") +
      `</div><button class="btn btn--quiet" type="submit" data-key="delay-set">Set</button></form>` + fieldErrorHtml("delay"));
  }
  if (isReceiver(u) && features.rxAttenuator && known(u.rxAttenuator)) {
    parts.push(row("Input attenuator", "For units very close to their transmitter", switchHtml("rxAttenuator", u.rxAttenuator)));
  }
  return parts.length ? section("Audio", parts.join("")) : "";
}

function pickHint(c) {
  const tx = txOf(c);
  if (tx) return `On ${bidi(namedAs(tx))}`;
  if (c.link === "linked") return "Linked elsewhere";
  if (c.link === "linking") return "Linking mode";
  return "Not linked";
}

function linkingSection(u) {
  let body = row("Linking mode", "Same as the link button on the unit", switchHtml("linkingMode", u.link === "linking"));
  if (u.kind === "TX") {
    const flow = state.linking && state.linking.txId === u.id ? state.linking : null;
    const candidates = [...state.units.values()].filter((c) => c.online && isReceiver(c) && txOf(c) !== u);
    if (candidates.length) {
      const picked = flow ? flow.picked : new Set();
      const busy = !!(flow && flow.busy);
      body += `<h4 class="section__subtitle">Link receivers to this transmitter</h4><div class="picklist">` +
        candidates.map((c) => `<label class="pick"><input type="checkbox" data-act="pick" data-value="${esc(c.id)}" ` +
          `data-key="pick-${esc(c.id)}"${picked.has(c.id) ? " checked" : ""}${busy ? " disabled" : ""}>` +
          `<span>${bidi(namedAs(c))} <span class="pick__hint">${esc(c.kind)}</span></span>` +
          `<span class="pick__hint">${pickHint(c)}</span></label>`).join("") + `</div>`;
      const n = picked.size;
      const text = busy ? "Linking…" : n ? `Link ${n} ${n === 1 ? "unit" : "units"}` : "Link selected units";
      body += `<div class="actions"><button class="btn" type="button" data-act="link" data-key="link"${busy || !n ? " disabled" : ""}>${text}</button></div>`;
    }
    if (flow && flow.message) body += `<p class="section__note" data-key="link-note">${flow.message}</p>`;
  } else if (u.link === "linked") {
    const tx = txOf(u);
    body += `<div class="actions"><button class="btn btn--quiet" type="button" data-act="unlink" data-key="unlink">` +
      `Unlink from ${tx ? bidi(namedAs(tx)) : "its transmitter"}</button></div>`;
  }
  return section("Linking", body);
}

function unitSection(u) {
  const blinking = (state.identifying.get(u.id) || 0) > Date.now();
  let body = row("Identify", "Blinks the unit's lights for a few seconds",
    `<button class="btn btn--quiet" type="button" data-act="identify" data-key="identify"${blinking ? " disabled" : ""}>${blinking ? "Blinking…" : "Blink"}</button>`);
  const quenzo = confirmHtml("quenzo", `Turn Quenzo ${u.quenzo ? "off" : "on"} and restart?`, "Restart");
  body += row("Quenzo mode", "Changing it restarts the unit", quenzo ? "" : switchHtml("quenzo", u.quenzo)) + (quenzo || "");
  const features = u.features || {};
  if (features.autoReboot && known(u.autoReboot)) body += row("Automatic restart", "", switchHtml("autoReboot", u.autoReboot));
  if (features.zone && u.zone) {
    const zone = shownSetting(u, "zone");
    const select = `<select class="field" data-key="zone" data-field="zone" aria-label="Region">` +
      ZONES.map(([value, name]) => `<option value="${value}"${value === zone ? " selected" : ""}>${name}</option>`).join("") + `</select>`;
    body += row("Region", "Decides which channels are legal. Choose the one you are in.", select);
    const q = question();
    const chosen = q?.key === "zone" ? ZONES.find(([v]) => v === q.value) : null;
    body += confirmHtml("zone", `Change region to ${esc(chosen ? chosen[1] : "")}?`, "Change region") || "";
  }
  body += confirmHtml("reboot", "Restart the unit now? Audio stops briefly.", "Restart") ||
    `<div class="actions"><button class="btn btn--danger" type="button" data-act="ask" data-value="reboot" data-key="reboot">Restart unit</button>` +
    `<button class="btn btn--quiet" type="button" data-act="remove" data-key="remove">Remove from list</button></div>`;
  return section("Unit", body);
}

function detailsSection(u) {
  const facts = [];
  const fact = (name, value) => facts.push(`<div><dt>${name}</dt><dd>${esc(value)}</dd></div>`);
  fact("Address", u.address);
  if (u.interface) {
    const net = u.interface === "Dante" ? (u.interfaceConnected ? ", network connected" : ", network not connected") : "";
    fact("Audio interface", `${u.interface}${net}`);
  }
  if (u.linkMac) fact(u.kind === "TX" ? "Radio address" : "Transmitter address", u.linkMac);
  if (u.temperature) fact("Temperature reading", `${u.temperature.raw} (raw sensor value, no unit)`);
  if (u.firmware) fact("Firmware", `Controller ${u.firmware.hmi}, radio ${u.firmware.omvela}`);
  return section("Details", `<dl class="facts">${facts.join("")}</dl>`);
}

function drawerHtml(u) {
  const history = isReceiver(u) && state.history.has(u.id) ? historyHtml(u) : "";
  if (!u.online) {
    return headHtml(u) + section(u.connecting ? "Connecting" : "Not responding",
      noteHtml(u.error ? bidi(u.error) : "Trying to reach the unit.") +
      noteHtml("The app keeps trying every few seconds. Check the unit is switched on and on this network.") +
      `<div class="actions"><button class="btn btn--quiet" type="button" data-act="remove" data-key="remove">Remove from list</button></div>`) + history;
  }
  return headHtml(u) + history + channelSection(u) + powerSection(u) + audioSection(u) + linkingSection(u) +
    wifiSectionHtml(u) + unitSection(u) + detailsSection(u);
}

// The Wi-Fi section and the two panels are drawn by their own blocks below.
function panelHtml(name) {
  return name === "wifi" ? setupHtml() : kitsHtml();
}

// ---- drawer actions ------------------------------------------------------------------

async function runLink(tx) {
  const flow = state.linking;
  if (!flow || flow.txId !== tx.id || !flow.picked.size) return;
  const ids = [...flow.picked];
  for (const id of ids) changing(id, "link");
  flow.busy = true;
  expect([tx.id, ...ids]);
  flow.message = "Linking. This takes a few seconds; leave the units alone until it finishes.";
  render();
  const labelOf = (id) => iso(namedById(id));
  let said, failed, error;
  try {
    const results = await api.invoke("link_units", { tx: tx.id, receivers: ids });
    const linked = results.filter((r) => r.linked).map((r) => labelOf(r.id));
    failed = results.filter((r) => !r.linked).map((r) => r.id);
    const parts = [];
    if (linked.length) parts.push(`Linked ${linked.join(", ")}.`);
    if (failed.length) parts.push(`${failed.map(labelOf).join(", ")} did not link. Check they are switched on and within range, then try again.`);
    said = parts.join(" ");
    error = "did not link";
    flow.picked = new Set();
  } catch (err) {
    error = errorText(err);
    said = iso(error);
    failed = ids;
  }
  flow.busy = false;
  // The note under the list is read only where it is drawn and in sight: in the
  // transmitter's drawer, while the flow is this one (receivers ticked for another
  // transmitter start a flow of their own), not scrolled away. Anywhere else a notice,
  // naming the transmitter once its drawer is left, tells the outcome.
  const now = state.units.get(tx.id);
  const noted = state.linking === flow && drawerShowing() === `unit:${tx.id}` && !!now && now.online && inDrawerView("link");
  // Receivers that did not link and have since: the note and the notice say so after it.
  const telling = {};
  const told = () => {
    const since = (telling.entries ?? []).filter((e) => e.made).map((e) => labelOf(e.id));
    return since.length ? `${said} ${since.join(", ")} ${since.length === 1 ? "has" : "have"} reported the link made since.` : said;
  };
  let written = null;
  const write = () => {
    written = flow.message = textHtml(told());
    return true;
  };
  write();
  if (noted) {
    telling.note = {
      // Rewritten while it is this run's: ticking a receiver again starts afresh.
      update: () => state.linking === flow && flow.message === written && write(),
      inSight: () => drawerShowing() === `unit:${tx.id}` && inDrawerView("link-note"),
    };
  } else telling.notice = tellOf(tx.id, said, failed.length > 0);
  telling.renotice = () => tellOf(tx.id, told(), stillFailed(telling));
  const c = { type: "link", tx: { id: tx.id }, text: `Link to ${iso(label(tx))}` };
  for (const id of failed) toldFailed(id, c, error, telling);
  render();
}

async function identify(u) {
  const until = Date.now() + IDENTIFY_MS;
  state.identifying.set(u.id, until);
  render();
  setTimeout(render, IDENTIFY_MS + 50);
  // A unit that refused does not blink: its button says so at once (the notice says why).
  if (!(await apply(u.id, "identify")) && state.identifying.get(u.id) === until) {
    state.identifying.delete(u.id);
    render();
  }
}

function toggle(u, field, on) {
  if (field === "quenzo") {
    ask({ key: "quenzo", value: on });
    render();
    return;
  }
  if (field === "linkingMode") expect([u.id]);
  apply(u.id, field, on);
}

function chooseChannel(u, channel) {
  if (u.kind === "TX") expect([u.id, ...[...state.units.values()].filter((o) => o !== u && txOf(o) === u).map((o) => o.id)]);
  apply(u.id, "channel", channel);
}

// Answers the pending question, for the unit it was asked of.
async function confirmPending() {
  const pending = question();
  state.confirm = null;
  render();
  if (!pending) return;
  const u = state.units.get(shownId(pending.showing));
  if (onFeatureConfirm(pending, u) || !u) return;
  if (pending.key === "reboot") {
    expect([u.id]);
    if (await apply(u.id, "reboot")) toast(`${iso(namedAs(u))} is restarting`);
  } else if (pending.key === "quenzo") {
    expect([u.id]);
    if (await apply(u.id, "quenzo", pending.value)) toast(`${iso(namedAs(u))} is restarting with Quenzo ${pending.value ? "on" : "off"}`);
  } else if (pending.key === "zone") {
    expect([u.id]);
    setTo(u, "zone", pending.value);
  }
}

function removeUnit(u) {
  state.known = state.known.filter((a) => a !== u.address);
  state.knownSet = new Set(state.known);
  save("omvela.units", state.known);
  api.invoke("remove_unit", { id: u.id }).catch((err) => toast(errorText(err), true));
}

// Why a typed delay is no number. A decimal comma is the usual slip: the field takes a point.
function delayFault(text) {
  const typed = String(text).trim();
  const pointed = typed.replace(",", ".");
  if (/^\d*,\d+$/.test(typed) && toSamples(pointed, "samples") !== null) {
    return `Use a point for the decimals: ${pointed}, not ${typed}.`;
  }
  return "Enter the delay as a number.";
}

function setDelay(u, input) {
  const samples = toSamples(input.value, state.delayUnit);
  if (samples === null) {
    refuseField("delay", delayFault(input.value));
    return;
  }
  if (samples > MAX_DELAY) {
    refuseField("delay", "The longest delay is 3 seconds (3000 ms).");
    return;
  }
  clearFieldError("delay");
  input.blur();
  setTo(u, "delay", samples).then((ok) => {
    if (ok) tellOf(u.id, `Delay set to ${formatDelay(samples, state.delayUnit)}`);
  });
}

// The field shows the name being set, then the unit's: a refused name gives way to the
// unit's own, with the refusal beside it.
function rename(u, input) {
  const name = input.value.trim();
  if (!name || name === (u.name || "")) return;
  const showing = drawerShowing();
  changing(u.id, "rename");
  setTo(u, "name", name, async () => {
    try {
      await api.invoke("rename_unit", { id: u.id, name });
      if (fieldErrorOf("name")?.showing === showing) clearFieldError("name");
      return true;
    } catch (err) {
      const text = errorText(err);
      // Said beside the field where the user sees it; once its drawer shows another unit,
      // or the drawer has been scrolled on past it, a notice says which unit kept its name.
      const beside = showing === drawerShowing();
      const notice = !beside || !inDrawerView("name") ? toastNaming(u, text, true) : null;
      if (beside) refuseField("name", text, showing);
      toldFailed(u.id, changeOf(u, "rename", name), text, { notice, field: beside ? state.fieldError : null });
      return false;
    }
  });
}

function pick(tx, id, on) {
  if (!state.linking || state.linking.txId !== tx.id) state.linking = { txId: tx.id, picked: new Set(), busy: false, message: null };
  if (on) state.linking.picked.add(id);
  else state.linking.picked.delete(id);
  state.linking.message = null;
  render();
}

// Whether a focused drawer control holds nothing of the user's that a redraw would
// overwrite. The name and delay fields, unless typed in since the page last wrote them:
// text sent (Enter, Set) or never typed is the page's, and the field follows the unit,
// showing the value being set, then the unit's (a refusal brings the unit's back). The
// region menu and the power slider, while they read what the drawer drew into them last
// or draws now: a choice made and sent (a question answered, a slider let go or keyed to
// rest) is no longer the user's to protect either. Moved to another value and not yet
// sent, they hold the user's choice.
function holdsNothing(el, u) {
  if (el.dataset.key === "name" || el.dataset.key === "delay") return state.input.typed !== el;
  const field = el.dataset.field;
  if (field !== "zone" && field !== "tpc") return false;
  const drawn = el.tagName === "SELECT" ? el.querySelector("option[selected]")?.value : el.getAttribute("value");
  return el.value === drawn || el.value === String(shownSetting(u, field));
}

function renderDrawer() {
  const drawer = $("#drawer");
  const unit = state.selected !== null ? state.units.get(state.selected) : undefined;
  const panel = unit ? null : state.panel;
  if (!unit && !panel) {
    show(drawer, false);
    morphInto(drawer, "");
    delete drawer.dataset.showing;
    return;
  }
  const active = document.activeElement;
  const inside = drawer.contains(active) && active !== drawer;
  const atOnce = state.draw.drawerAtOnce;
  state.draw.drawerAtOnce = false;
  const settled = inside && unit && holdsNothing(active, unit);
  if (inside && isTypingField(active) && !atOnce && !settled) {
    state.draw.drawerDirty = true;
    return;
  }
  const noted = inside ? active.getAttribute("data-key") : null;
  const drawn = inside || state.draw.focusKey !== null || state.draw.focusWait !== null ? focusOrder(drawer) : null;
  const showing = panel ? `panel:${panel}` : `unit:${unit.id}`;
  const other = drawer.dataset.showing !== showing;
  drawer.dataset.showing = showing;
  const color = unit ? colorOf(unit) : null;
  const code = color ? `var(--${color})` : "var(--faint)";
  if (drawer.style.getPropertyValue("--code") !== code) drawer.style.setProperty("--code", code);
  setAttr(drawer, "aria-label", panel === "wifi" ? "Wi-Fi setup" : panel === "kits" ? "Setups" : "Unit settings");
  // Another unit or panel starts afresh at the top; the same one keeps its nodes, so
  // its scroll position, and the control under a held press, stay.
  if (other) {
    drawer.textContent = "";
    drawer.__html = undefined;
  }
  const view = other ? null : keepInView(drawer);
  morphInto(drawer, unit ? drawerHtml(unit) : panelHtml(panel));
  for (const el of drawer.querySelectorAll("input, select")) syncControl(el);
  if (settled) syncControl(active, true);
  // Before anything is revealed or focused, which may scroll on purpose.
  view?.();
  show(drawer, true);
  if (other) drawer.scrollTop = 0;
  if (state.draw.revealInDrawer !== null) {
    drawer.querySelector(state.draw.revealInDrawer)?.scrollIntoView({ block: "nearest" });
    state.draw.revealInDrawer = null;
  }
  placeFocus(drawer, showing, other, { noted, active, drawn });
}

// ---- the focus in the drawer ------------------------------------------------------------
//
// The drawer is redrawn under the user's keys. The focus stays on the control that had it
// (found again by its `data-key`), goes to a control the page asks for (`focusSoon`: a
// question's answer, the control that asked once it is answered, a form's first field),
// and never falls to the page, where the keys would start again from its top. A control
// that cannot take it (gone: the unit stopped answering, the question was answered, the
// password removed; or disabled while it works: "Blinking…", "Restoring…") gives it to the
// nearest part of the drawer that can, the next in the order they were drawn before the
// one before it; one that is still drawn gets it back once it can, while the focus stays
// where the page put it. Neither a field nor "Remove from list" ever stands in: keys meant
// for the control that went would type into the field (and the drawer is held still while
// a field has the focus), or remove the unit. The page gives the focus only where the
// user has not moved it since: a control the user went to keeps it.

// The keys of the drawer's parts that can hold the focus, disabled ones too, in order.
const focusOrder = (root) => [...root.querySelectorAll("[data-key]")]
  .filter((el) => el.matches("button, input, select, textarea, [tabindex]")).map((el) => el.dataset.key);
const keyedEl = (root, key) => root.querySelector(`[data-key="${CSS.escape(key)}"]`);
const takes = (el) => !!el && el.isConnected && !el.disabled && el.getClientRects().length > 0;

// Whether the focus is still where it was when the page asked to move it (or on nothing).
function unmoved(from, drawer) {
  const a = document.activeElement;
  return !a || a === from || a === document.body || a === drawer;
}

// The part of the drawer nearest to `ref` in `order` that can take the focus.
function standIn(drawer, order, ref) {
  const i = order.indexOf(ref);
  if (i < 0) return null;
  for (let d = 1; d < order.length; d++) {
    for (const j of [i + d, i - d]) {
      const el = j >= 0 && j < order.length ? keyedEl(drawer, order[j]) : null;
      if (takes(el) && !isTypingField(el) && el.dataset.act !== "remove") return el;
    }
  }
  return null;
}

// After a drawer redraw: `noted` is the key that had the focus before it (`active`, the
// element), `drawn` the order of the parts before it.
function placeFocus(drawer, showing, other, { noted, active, drawn }) {
  const asked = state.draw.focusKey, wait = state.draw.focusWait;
  state.draw.focusKey = state.draw.focusWait = null;
  let want;
  if (asked && unmoved(asked.from, drawer)) {
    want = { key: asked.key, scroll: true, waits: true, ref: drawn?.includes(asked.key) ? asked.key : noted, order: drawn };
  } else if (wait && wait.showing === showing && unmoved(wait.from, drawer)) {
    want = { ...wait, scroll: false, waits: true };
  } else if (noted !== null && (document.activeElement !== active || !takes(active))) {
    // Another unit or panel in its place: the keys go on from the top of it.
    if (other) {
      drawer.focus({ preventScroll: true });
      return;
    }
    want = { key: noted, scroll: false, waits: false, ref: noted, order: drawn };
  } else return;
  const el = keyedEl(drawer, want.key);
  if (takes(el)) {
    el.focus({ preventScroll: !want.scroll });
    return;
  }
  // Still drawn, the control is measured from where it is now; gone, from where it was.
  const order = el ? focusOrder(drawer) : want.order;
  const ref = el ? want.key : want.ref;
  const to = (order && ref !== null ? standIn(drawer, order, ref) : null) ?? drawer;
  to.focus({ preventScroll: true });
  if (want.waits || el) state.draw.focusWait = { key: want.key, showing, from: document.activeElement, ref, order };
}

// ---- signal history --------------------------------------------------------------------

const RANK = { ok: 0, linking: 1, unlinked: 2, offline: 3 };
const LOSS_RANK = { none: 0, medium: 1, high: 2 };
const PLOT_H = 55;
const RUG_H = 8;
const CHART_H = PLOT_H + RUG_H;

function span(s) {
  if (s < 60) return `${s} s`;
  const m = Math.floor(s / 60);
  const r = s % 60;
  return r ? `${m} min ${r} s` : `${m} min`;
}

const times = (n) => (n === 1 ? "once" : n === 2 ? "twice" : `${n} times`);
const hm = (ms) => new Date(ms).toLocaleTimeString([], { hour: "2-digit", minute: "2-digit" });
const clock = (ms) => new Date(ms).toLocaleTimeString([], { hour: "2-digit", minute: "2-digit", second: "2-digit" });
const nowS = () => Math.floor(Date.now() / 1000);

function sampleOf(u, t) {
  const st = !u.online ? "offline" : u.link === "linked" ? "ok" : u.link === "linking" ? "linking" : "unlinked";
  const s = st === "ok" ? signalOf(u) : null;
  return { t, st, level: s ? s.level : null, loss: s ? s.loss : "none", via: s ? s.via : null };
}

function note(u) {
  if (!isReceiver(u)) return;
  const t = nowS();
  const sample = sampleOf(u, t);
  let h = state.history.get(u.id);
  if (!h) state.history.set(u.id, (h = []));
  const last = h[h.length - 1];
  if (!last || last.t !== t) {
    h.push(sample);
  } else if (RANK[sample.st] > RANK[last.st]) {
    h[h.length - 1] = sample;
  } else if (sample.st === "ok" && last.st === "ok") {
    // Within one second the worse reading wins, whatever order the views came in.
    if (sample.level !== null && (last.level === null || sample.level < last.level)) {
      last.level = sample.level;
      last.via = sample.via;
    }
    if (LOSS_RANK[sample.loss] > LOSS_RANK[last.loss]) last.loss = sample.loss;
  }
  while (h.length && h[0].t <= t - HISTORY_S) h.shift();
}

function troubles(h) {
  const runs = [];
  let open = null;
  let prev = null;
  for (const s of h) {
    const kind = s.st === "ok" ? (s.loss !== "none" ? "loss" : null) : s.st === "offline" ? "offline" : "link";
    if (open && (kind !== open.kind || s.t - open.end > 3)) open = null;
    if (kind && !open) {
      open = { kind, start: s.t, end: s.t, worst: s.loss, dropped: !!prev && prev.st === "ok" && s.t - prev.t <= 3 };
      runs.push(open);
    } else if (kind) {
      open.end = s.t;
      if (LOSS_RANK[s.loss] > LOSS_RANK[open.worst]) open.worst = s.loss;
    }
    prev = s;
  }
  return runs;
}

function sparkPaths(h, start) {
  let line = "", area = "", points = [], prevT = null;
  const flush = () => {
    if (!points.length) return;
    if (points.length === 1) points.unshift([points[0][0] - 1, points[0][1]]);
    const text = points.map(([x, y]) => `${x} ${y}`).join("L");
    line += `M${text}`;
    area += `M${points[0][0]} ${PLOT_H}L${text}L${points[points.length - 1][0]} ${PLOT_H}Z`;
    points = [];
  };
  for (const s of h) {
    const plotted = s.st === "ok" && s.level !== null;
    if (!plotted || (prevT !== null && s.t - prevT > 3)) flush();
    if (plotted) points.push([s.t - start, PLOT_H - s.level]);
    prevT = s.t;
  }
  flush();
  return { line, area };
}

function readoutHtml(u, h, start, now) {
  const frac = state.spark.frac;
  const t = Math.round(start + frac * HISTORY_S);
  const sample = h.find((s) => s.t === t) || h.find((s) => Math.abs(s.t - t) <= 1);
  let value = "No reading", detail = [];
  if (sample && sample.level !== null) {
    value = `${sample.level} of 55`;
    const everRp = h.some((s) => s.via === "rp") || !!(signalsOf(u) && signalsOf(u).rp);
    if (sample.via === "rp") detail.push("via repeater");
    else if (everRp) detail.push("direct");
    if (LOSS[sample.loss]) detail.push(LOSS[sample.loss]);
  } else if (sample) {
    value = { offline: "Not responding", unlinked: "Not linked", linking: "Linking mode" }[sample.st] || "No reading";
  }
  const pct = (x) => `${(x * 100).toFixed(2)}%`;
  const when = t >= now ? clock(t * 1000) : `${span(now - t)} ago, ${clock(t * 1000)}`;
  const left = frac > 0.6 ? `right: ${pct(1 - frac)}` : `left: ${pct(frac)}`;
  return `<span class="spark__cross" style="left: ${pct(frac)}"></span>` +
    (sample && sample.level !== null ? `<span class="spark__dot" style="left: ${pct(frac)}; top: ${pct((PLOT_H - sample.level) / CHART_H)}"></span>` : "") +
    `<span class="spark__tip${frac > 0.6 ? " spark__tip--left" : ""}" style="${left}"><b>${esc(value)}</b>` +
    (detail.length ? `<span>${esc(detail.join(", "))}</span>` : "") + `<span class="spark__when">${esc(when)}</span></span>`;
}

function historyHtml(u) {
  const h = state.history.get(u.id) || [];
  const now = nowS();
  const start = now - HISTORY_S;
  const hint = h.length && h[0].t > start + 5 ? `Since ${hm(h[0].t * 1000)}` : `Last ${HISTORY_S / 60} minutes`;
  const head = `<div class="section__head"><h3 class="section__title">Signal history</h3><span class="section__hint">${esc(hint)}</span></div>`;
  const readings = h.filter((s) => s.st === "ok" && s.level !== null);
  const runs = troubles(h);
  const lowest = readings.length ? Math.min(...readings.map((s) => s.level)) : 0;
  const lost = runs.filter((r) => r.kind === "link" && r.dropped).length;
  const silent = runs.filter((r) => r.kind === "offline" && r.dropped).length;
  const lossSeconds = h.filter((s) => s.st === "ok" && s.loss !== "none").length;
  let facts = `<div><dt>Lowest</dt><dd>${lowest} <span class="spark__unit">of 55</span></dd></div>` +
    `<div><dt>Link lost</dt><dd>${lost ? times(lost) : "Never"}</dd></div>` +
    `<div><dt>Packet loss</dt><dd>${lossSeconds ? span(lossSeconds) : "None"}</dd></div>`;
  if (silent) facts += `<div><dt>Not responding</dt><dd>${times(silent)}</dd></div>`;
  let events = "";
  if (runs.length) {
    const lastT = h[h.length - 1].t;
    events = `<ol class="events" aria-label="Recent trouble">` + runs.slice(-4).reverse().map((r) => {
      const what = r.kind === "loss" ? LOSS[r.worst] : r.kind === "offline" ? "Not responding" : r.dropped ? "Link lost" : "No link";
      const ongoing = now - r.end <= 2 && now - lastT <= 2;
      return `<li><span class="events__time">${esc(clock(r.start * 1000))}</span> ${esc(what)} for ${span(r.end - r.start + 1)}${ongoing ? " so far" : ""}</li>`;
    }).join("") + `</ol>`;
  }
  const below = `<div class="spark__axis"><span>${HISTORY_S / 60} min ago</span><span>Now</span></div>` +
    `<div class="spark__key"><span class="key key--loss">Packet loss</span><span class="key key--gap">No link</span></div>` +
    `<dl class="spark__facts">${facts}</dl>${events}`;
  if (!readings.length) {
    // The note stands in the place the chart and what goes with it will take, laid out
    // unseen beneath it from the same record: the first reading (after a stretch without
    // a link, too), or the last one ageing out, moves nothing below the section.
    return `<section class="section" data-block="section:history">${head}<div class="spark__wait">` +
      `<div class="spark__place" aria-hidden="true"><div class="spark"></div>${below}</div>` +
      `${noteHtml("No readings yet. The chart starts once the unit is linked to a transmitter.", "tight")}</div></section>`;
  }
  const wide = (r) => Math.max(r.end - r.start + 1, 4);
  let svg = "";
  for (const r of runs) if (r.kind !== "loss") svg += `<rect class="spark__gap" x="${r.start - start - 1}" y="0" width="${wide(r)}" height="${PLOT_H}"/>`;
  svg += `<line class="spark__weak" x1="0" x2="${HISTORY_S}" y1="${PLOT_H - WEAK_SIGNAL}" y2="${PLOT_H - WEAK_SIGNAL}"/>`;
  svg += `<line class="spark__base" x1="0" x2="${HISTORY_S}" y1="${PLOT_H}" y2="${PLOT_H}"/>`;
  const { line, area } = sparkPaths(h, start);
  svg += `<path class="spark__area" d="${area}"/><path class="spark__line" d="${line}"/>`;
  for (const r of runs) if (r.kind === "loss") svg += `<rect class="spark__loss" x="${r.start - start - 1}" y="${PLOT_H + 3}" width="${wide(r)}" height="5"/>`;
  const summary = `Signal history, ${hint.toLowerCase()}: lowest ${lowest} of 55, link lost ${lost ? times(lost) : "never"}, ` +
    `packet loss ${lossSeconds ? `for ${span(lossSeconds)}` : "none"}.`;
  const readout = state.spark && state.spark.id === u.id ? readoutHtml(u, h, start, now) : "";
  const chart = `<div class="spark" data-spark="${esc(u.id)}" data-key="spark" tabindex="0" role="img" aria-label="${esc(summary)}">` +
    `<svg class="spark__svg" viewBox="0 0 ${HISTORY_S} ${CHART_H}" preserveAspectRatio="none" aria-hidden="true">${svg}</svg>` +
    `<span class="spark__label spark__label--top">55</span><span class="spark__label spark__label--weak">Weak</span>${readout}</div>`;
  return `<section class="section" data-block="section:history">${head}${chart}${below}</section>`;
}

function onSparkPointer(e) {
  const chart = e.target instanceof Element ? e.target.closest("[data-spark]") : null;
  if (chart) {
    const box = chart.getBoundingClientRect();
    const frac = Math.min(1, Math.max(0, (e.clientX - box.left) / box.width));
    const s = state.spark;
    if (!s || s.id !== chart.dataset.spark || Math.abs((s.x ?? -Infinity) - e.clientX) >= 1) {
      state.spark = { id: chart.dataset.spark, frac, keys: false, x: e.clientX };
      renderDrawerSoon();
    }
  } else if (state.spark && !state.spark.keys) {
    state.spark = null;
    renderDrawerSoon();
  }
}

// Answers true when the key was the chart's own.
function onSparkKey(e) {
  const chart = e.target instanceof Element ? e.target.closest("[data-spark]") : null;
  if (!chart) return false;
  const id = chart.dataset.spark;
  if (e.key === "Escape") {
    if (!state.spark) return false;
    state.spark = null;
    renderDrawerSoon();
    return true;
  }
  const at = state.spark && state.spark.id === id ? state.spark.frac : 1;
  const step = 10 / HISTORY_S;
  const to = { ArrowLeft: at - step, ArrowRight: at + step, Home: 0, End: 1 }[e.key];
  if (to === undefined) return false;
  e.preventDefault();
  state.spark = { id, frac: Math.min(1, Math.max(0, to)), keys: true };
  renderDrawerSoon();
  return true;
}

function onSparkFocusout() {
  if (!state.spark || !state.spark.keys) return;
  setTimeout(() => {
    const active = document.activeElement;
    if (state.spark && state.spark.keys && !(active && active.closest && active.closest("[data-spark]"))) {
      state.spark = null;
      renderDrawerSoon();
    }
  }, 0);
}

// ---- alerts ------------------------------------------------------------------------

const JOIN_MS = 5000;

function expect(ids) {
  const until = Date.now() + EXPECTED_MS;
  for (const id of ids) state.expected.set(id, until);
}

function watch(prev, u) {
  const expected = (state.expected.get(u.id) || 0) > Date.now();
  const b = u.battery;
  if (u.online && b && !b.external && known(b.percent)) {
    const low = b.percent < LOW_BATTERY && !b.charging;
    if (!state.battery.has(u.id)) {
      state.battery.set(u.id, !low);
    } else if (state.battery.get(u.id) && low) {
      state.battery.set(u.id, false);
      raise("battery", u, `${b.percent}%`);
    } else if (!state.battery.get(u.id) && (b.charging || b.percent >= BATTERY_OK)) {
      state.battery.set(u.id, true);
      settle("battery", u, b.charging ? "charging" : `${b.percent}%`);
    }
  }
  if (!prev) return;
  if (prev.online && !u.online && !expected) raise("offline", u);
  if (u.online && !prev.online) settle("offline", u);
  if (isReceiver(u) && prev.online && prev.link === "linked" && u.online && u.link === "none" && !expected) {
    const tx = txOf(prev);
    raise("link", u, tx ? namedAs(tx) : null);
  }
  if (u.online && u.link === "linked") settle("link", u);
}

function raise(kind, u, detail = null) {
  const now = Date.now();
  if (kind === "offline") {
    const open = state.alerts.find((a) => a.kind === "offline" && a.over === null && now - a.at < JOIN_MS);
    if (open) {
      if (!open.ids.includes(u.id)) {
        open.ids.push(u.id);
        open.names[u.id] = namedAs(u);
      }
      // A unit that drops again while the joined alert is open is down again, not back.
      open.back = open.back.filter((id) => id !== u.id);
      render();
      return;
    }
  }
  const old = state.alerts.find((a) => a.kind === kind && a.ids.length === 1 && a.ids[0] === u.id);
  state.alerts = state.alerts.filter((a) => a !== old);
  state.alerts.unshift({
    n: ++state.alertSeq, kind, ids: [u.id], names: { [u.id]: namedAs(u) }, detail, at: now,
    first: old ? old.first : now, count: old ? old.count + 1 : 1, back: [], backDetail: null, over: null,
  });
  state.alerts.length = Math.min(state.alerts.length, MAX_ALERTS);
  chime(kind);
  attention(kind);
  render();
}

function settle(kind, u, detail = null) {
  let changed = false;
  for (const a of state.alerts) {
    if (a.kind !== kind || a.over !== null || !a.ids.includes(u.id) || a.back.includes(u.id)) continue;
    a.back.push(u.id);
    a.backDetail = detail;
    if (a.back.length === a.ids.length) a.over = Date.now();
    changed = true;
  }
  if (changed) render();
}

// `mark` wraps each outside piece: plain by default, `iso` where the text is shown.
function alertText(a, mark = (s) => s) {
  const name = mark(a.names[a.ids[0]]);
  const again = a.count > 1 ? `, ${times(a.count)} since ${clock(a.first)}` : "";
  if (a.kind === "offline" && a.ids.length > 1) {
    const all = a.ids.map((id) => mark(a.names[id])).join(", ");
    const tail = a.over !== null ? ` All back at ${clock(a.over)}.`
      : a.back.length ? ` ${a.back.length} back so far.`
      : " If they dropped at once, check this computer's network connection.";
    return `${a.ids.length} units stopped responding together: ${all}.${tail}`;
  }
  if (a.kind === "offline") return `${name} stopped responding${again}.${a.over !== null ? ` Back at ${clock(a.over)}.` : ""}`;
  if (a.kind === "link") {
    return `${name} lost its link${a.detail ? ` to ${mark(a.detail)}` : ""}${again}.${a.over !== null ? ` Linked again at ${clock(a.over)}.` : ""}`;
  }
  const state_ = a.backDetail === "charging" ? "Charging" : `Back to ${a.backDetail}`;
  return `${name}: battery low, ${a.detail}${again}.${a.over !== null ? ` ${state_} at ${clock(a.over)}.` : ""}`;
}

// An alert text longer than this shows its first lines, with a button for the rest: a
// whole system dropping out names every unit in one alert, thousands of words, and its
// mark, time and dismiss button must stay in view beside them.
const LONG_ALERT = 240;

function renderAlerts() {
  const shown = state.alertsOpen ? state.alerts : state.alerts.slice(0, 3);
  let html = shown.map((a) => {
    const one = a.ids.length === 1 && state.units.has(a.ids[0]);
    const text = alertText(a, iso);
    const long = text.length > LONG_ALERT;
    const whole = long && state.alertsWhole.has(a.n);
    const more = a.ids.length > 1 ? `Show all ${a.ids.length} names` : "Show all of it";
    // Keyed, so that each alert keeps its element as newer ones come above it.
    return `<div class="alert${a.over !== null ? " alert--over" : ""}${long ? " alert--long" : ""}${whole ? " alert--whole" : ""}" data-block="alert:${a.n}">` +
      `<span class="alert__mark" aria-hidden="true">${a.over !== null ? "✓" : "!"}</span>` +
      `<span class="alert__time">${esc(clock(a.at))}</span>` +
      // The whole text scrolls in a box of its own, which the keys can scroll too.
      `<span class="alert__text"${whole ? ` tabindex="0"` : ""}>${textHtml(text)}</span>` +
      (long ? `<button class="link-btn link-btn--quiet" type="button" data-act="alert-whole" data-value="${a.n}" ` +
        `aria-expanded="${whole}">${whole ? "Show less" : more}</button>` : "") +
      (one ? `<button class="link-btn" type="button" data-act="open" data-value="${esc(a.ids[0])}">Show</button>` : "") +
      `<button class="icon-btn icon-btn--small" type="button" data-act="alert-dismiss" data-value="${a.n}" aria-label="Dismiss">×</button></div>`;
  }).join("");
  if (state.alerts.length >= 2) {
    html += `<div class="alerts__more">` +
      (state.alerts.length > 3 ? `<button class="link-btn link-btn--quiet" type="button" data-act="alerts-more">` +
        `${state.alertsOpen ? "Show fewer" : `Show all ${state.alerts.length}`}</button>` : "") +
      `<button class="link-btn link-btn--quiet" type="button" data-act="alerts-clear">Clear all</button></div>`;
  }
  const region = $("#alerts");
  morphInto(region, html);
  show(region, state.alerts.length > 0);
}

function unlockAudio() {
  try {
    if (!state.audio) state.audio = new AudioContext();
    if (state.audio.state !== "running") state.audio.resume().catch(() => {});
  } catch {
    // No audio here: the alerts still show.
  }
}

function chime(kind) {
  if (!state.sound) return;
  try {
    unlockAudio();
    if (!state.audio) return;
    const tones = kind === "battery" ? [587] : [880, 659];
    tones.forEach((freq, i) => {
      const t0 = state.audio.currentTime + 0.05 + i * 0.2;
      const osc = state.audio.createOscillator();
      const gain = state.audio.createGain();
      osc.type = "sine";
      osc.frequency.value = freq;
      gain.gain.setValueAtTime(0.0001, t0);
      gain.gain.exponentialRampToValueAtTime(0.3, t0 + 0.02);
      gain.gain.exponentialRampToValueAtTime(0.0001, t0 + 0.18);
      osc.connect(gain).connect(state.audio.destination);
      osc.start(t0);
      osc.stop(t0 + 0.2);
    });
  } catch {
    // No audio device: the alert shows all the same.
  }
}

function attention(kind) {
  if (!bridge || document.hasFocus() || typeof bridge.requestUserAttention !== "function") return;
  try {
    Promise.resolve(bridge.requestUserAttention(kind === "battery" ? 2 : 1)).catch(() => {});
  } catch {
    // An older shell without the request: nothing to do.
  }
}

// `focused`: the button pressed had the focus. When it goes with what it dismissed, the
// focus moves on to the next alert's dismiss button, or to the board when none is left.
function onAlertAct(act, value, focused) {
  if (act === "alert-dismiss") {
    const at = state.alerts.findIndex((a) => String(a.n) === value);
    state.alerts = state.alerts.filter((a) => String(a.n) !== value);
    state.alertsWhole.delete(Number(value));
    const next = state.alerts[Math.min(at, state.alerts.length - 1)];
    if (focused) state.draw.focusNext = next ? `#alerts [data-act=alert-dismiss][data-value="${next.n}"]` : "#board";
  } else if (act === "alerts-more") {
    state.alertsOpen = !state.alertsOpen;
  } else if (act === "alert-whole") {
    const n = Number(value);
    if (state.alertsWhole.has(n)) state.alertsWhole.delete(n);
    else state.alertsWhole.add(n);
  } else if (act === "alerts-clear") {
    state.alerts = [];
    state.alertsOpen = false;
    state.alertsWhole.clear();
    if (focused) state.draw.focusNext = "#board";
  }
  render();
}

// ---- the Wi-Fi section ----------------------------------------------------------------

// A count with its noun, and a phrase made into a sentence.
function sentence(s) {
  if (!s) return "";
  const text = s[0].toUpperCase() + s.slice(1);
  return /[.?!]$/.test(text) ? text : `${text}.`;
}

// The form record of a unit's Wi-Fi section. Each unit has its own: a change on its way
// to a module, and what came of it, stay with that unit whichever drawer is shown
// meanwhile. `unseen`: an answer came since the section was last drawn.
function wform(id) {
  let f = state.wf.get(id);
  if (!f) {
    f = {
      id, mode: null, ssid: "", pass: "", open: false, apPass: "",
      busy: false, note: null, noteError: false, nearby: null, scanning: false, unseen: false,
    };
    state.wf.set(id, f);
  }
  return f;
}

// Drawing a unit's section drops what was typed in every other section that waits for
// nothing and has nothing new to show, so typed passwords never follow the user from one
// unit to the next.
function dropIdleForms(id) {
  for (const [other, f] of state.wf) {
    if (other !== id && !f.busy && !f.scanning && !f.unseen) state.wf.delete(other);
  }
}

// Whether the unit's Wi-Fi section is on screen: its drawer is open and it answers.
const wifiShown = (id) => state.selected === id && !!state.units.get(id)?.online;

// An answer for a unit's section. The section shows it when next drawn; when it is not
// on screen now, a notice names the unit and says `text` (nothing without a text).
function tellWifi(u, f, text, error) {
  f.unseen = true;
  if (!text || wifiShown(u.id)) return;
  toastNaming(u, text, error);
}

// Reads the unit's module; answers why the read failed, or null.
async function loadWifi(id) {
  const before = state.wifi.get(id) || { loading: false, view: null, error: null, restarting: false };
  state.wifi.set(id, { ...before, loading: true });
  render();
  try {
    const view = await api.invoke("wifi_status", { id });
    state.wifi.set(id, { loading: false, view, error: null, restarting: false });
  } catch (err) {
    const now = state.wifi.get(id) || before;
    state.wifi.set(id, { loading: false, view: now.view || null, error: errorText(err), restarting: false });
  }
  render();
  return state.wifi.get(id).error;
}

// The user's Refresh: a read that fails while the section is not on screen is told.
async function refreshWifi(u) {
  const error = await loadWifi(u.id);
  if (error !== null) tellWifi(u, wform(u.id), iso(error), true);
}

// `mark` wraps each outside piece (network names, the module's error), as in `alertText`.
function outcomeText(o, plan, mark = (s) => s) {
  if (o.error) return mark(o.error);
  const parts = [];
  if (plan.add) parts.push(`saved ${mark(plan.add.ssid.trim())}`);
  const forgot = plan.forget !== undefined && plan.forget !== null;
  if (forgot) parts.push(o.leaving === plan.forget ? `forgot ${mark(plan.forget)}, the network it was on` : `forgot ${mark(plan.forget)}`);
  if (plan.networks && o.saved) parts.push(`networks: ${o.saved.map(mark).join(", ")}`);
  if (plan.apPassphrase !== undefined) {
    // Cut off as the module took it: sent, and nothing could be read back.
    parts.push(o.disconnected ? "access point password sent; this computer should now be disconnected" : "access point password set");
  }
  if (plan.apOpen) parts.push("access point password removed");
  if (o.leaving && !(forgot && o.leaving === plan.forget)) parts.push(`it will leave ${mark(o.leaving)}`);
  if (o.restart === "restarted") parts.push("Wi-Fi restarting");
  else if (o.restart === "needsManual") {
    parts.push("rejoin its access point with the new password, then restart its Wi-Fi module (or switch the unit off and on)");
  } else if (o.restart === "failed") {
    parts.push(`the Wi-Fi module did not restart (${mark(o.restartError)}); if the unit does not join the network, switch it off and on`);
  } else if (o.restart === "unconfirmed") {
    parts.push(`${mark(o.restartError)}; if the unit does not join the network, switch it off and on`);
  }
  return sentence(parts.join("; "));
}

async function wifiChange(u, plan, onSuccess) {
  const f = wform(u.id);
  f.busy = true;
  f.note = null;
  state.confirm = null;
  // The app reaches the unit over its Wi-Fi, so the coming dropout is ours.
  expect([u.id]);
  render();
  try {
    const [o] = await api.invoke("wifi_apply", { ids: [u.id], plan });
    f.note = outcomeText(o, plan, iso);
    f.noteError = !!o.error;
    f.busy = false;
    tellWifi(u, f, f.note, f.noteError);
    if (!o.error) {
      if (onSuccess) onSuccess(f);
      const rec = state.wifi.get(u.id);
      if (rec && rec.view && o.saved) rec.view = { ...rec.view, saved: o.saved };
      refreshWifiAfter(u, o.restart === "restarted", o.disconnected);
    }
  } catch (err) {
    f.note = errorText(err);
    f.noteError = true;
    f.busy = false;
    tellWifi(u, f, iso(f.note), true);
  }
  render();
}

function refreshWifiAfter(u, restarted, disconnected) {
  // Cut off from the unit's access point: there is nothing to read it through.
  if (disconnected) return;
  if (!restarted) {
    loadWifi(u.id);
    return;
  }
  const rec = state.wifi.get(u.id);
  if (rec) rec.restarting = true;
  const f = state.wf.get(u.id) || null;
  const said = f ? f.note : null;
  setTimeout(async () => {
    await loadWifi(u.id);
    // "Restarting" is out of date once the settings were read again.
    const now = state.wifi.get(u.id);
    if (f && said !== null && state.wf.get(u.id) === f && f.note === said && now && !now.error) {
      f.note = null;
      render();
    }
  }, u.demo ? 400 : WIFI_RESTART_MS);
}

async function scanWifi(u) {
  const f = wform(u.id);
  f.scanning = true;
  render();
  try {
    f.nearby = await api.invoke("wifi_scan", { id: u.id });
    f.scanning = false;
    tellWifi(u, f, null);
  } catch (err) {
    f.note = errorText(err);
    f.noteError = true;
    f.scanning = false;
    tellWifi(u, f, iso(f.note), true);
  }
  render();
}

// While the module is asked to restart, the section waits as it does for a change.
async function restartWifi(u) {
  const f = wform(u.id);
  f.busy = true;
  f.note = null;
  expect([u.id]);
  render();
  try {
    await api.invoke("wifi_restart", { id: u.id });
    f.busy = false;
    f.unseen = true;
    toastNaming(u, "Wi-Fi module restarting");
    refreshWifiAfter(u, true, false);
  } catch (err) {
    f.busy = false;
    // Told where the user is: by a notice in the unit's section, by one naming the unit
    // (and in its section) elsewhere.
    if (wifiShown(u.id)) toast(errorText(err), true);
    else {
      f.note = errorText(err);
      f.noteError = true;
      tellWifi(u, f, iso(f.note), true);
    }
  }
  render();
}

const disabledIf = (on) => (on ? " disabled" : "");

function nearbyHtml(f) {
  if (!f.nearby.length) return noteHtml("The unit sees no networks.");
  return `<div class="nearby">` + f.nearby.map((n) => {
    const meta = [];
    if (!n.secured) meta.push("open");
    if (known(n.rssi)) meta.push(`${n.rssi} dBm`);
    if (known(n.channel) && n.channel !== 0) meta.push(`channel ${n.channel}`);
    return `<button type="button" data-act="wifi-pick-net" data-value="${esc(n.ssid)}" data-secured="${!!n.secured}" ` +
      `data-key="wifi-near-${esc(n.ssid)}">${bidi(n.ssid)}` +
      (meta.length ? ` <span class="nearby__meta">${esc(meta.join(", "))}</span>` : "") + `</button>`;
  }).join("") + `</div>`;
}

function wifiAddForm(f) {
  return `<form class="wifi-form" data-form="wifi-add" data-block="wifi-add-form" autocomplete="off">` +
    `<div class="field-row"><input class="field" data-wf="ssid" data-key="wifi-ssid" value="${esc(f.ssid)}" placeholder="Network name" ` +
    `aria-label="Network name" maxlength="32" spellcheck="false"${invalidAttrs("wifi-ssid")}>` +
    `<button class="btn btn--quiet" type="button" data-act="wifi-scan" data-key="wifi-scan"${disabledIf(f.scanning || f.busy)}>` +
    `${f.scanning ? "Scanning…" : "Scan"}</button></div>` + fieldErrorHtml("wifi-ssid") +
    (f.nearby ? nearbyHtml(f) : "") +
    `<input class="field" type="password" data-wf="pass" data-key="wifi-pass" value="${esc(f.pass)}" ` +
    `placeholder="${f.open ? "No password" : "Password"}" aria-label="Network password" maxlength="63" ` +
    `autocomplete="new-password"${disabledIf(f.open)}${invalidAttrs("wifi-pass")}>` + fieldErrorHtml("wifi-pass") +
    `<label class="check"><input type="checkbox" data-act="wifi-open-net" data-key="wifi-open-net"${f.open ? " checked" : ""}> Open network, no password</label>` +
    `<div class="actions"><button class="btn" type="submit" data-key="wifi-add-save"${disabledIf(f.busy)}>${f.busy ? "Saving…" : "Save and restart Wi-Fi"}</button>` +
    `<button class="btn btn--quiet" type="button" data-act="wifi-cancel" data-key="wifi-add-cancel"${disabledIf(f.busy)}>Cancel</button></div></form>`;
}

function wifiApForm(f, v) {
  const name = v.apSsid === null || v.apSsid === undefined ? "the access point" : v.apSsid;
  const rejoin = v.viaOwnAp ? " This computer is joined to this access point, so it will be disconnected; rejoin with the new password." : "";
  return `<form class="wifi-form" data-form="wifi-ap" data-block="wifi-ap-form" autocomplete="off">` +
    `<label class="wifi-form__label" for="wifi-ap-pass">New password for ${bidi(name)}</label>` +
    `<input class="field" id="wifi-ap-pass" type="password" data-wf="apPass" data-key="wifi-ap-pass" value="${esc(f.apPass)}" ` +
    `maxlength="63" autocomplete="new-password" spellcheck="false"${invalidAttrs("wifi-ap-pass")}>` + fieldErrorHtml("wifi-ap-pass") +
    noteHtml(`8 to 63 characters. It takes effect at once. Keep it safe: without it, the unit can only be reached through one of its saved networks.${rejoin}`) +
    `<div class="actions"><button class="btn" type="submit" data-key="wifi-ap-save"${disabledIf(f.busy)}>${f.busy ? "Saving…" : "Set password"}</button>` +
    `<button class="btn btn--quiet" type="button" data-act="wifi-cancel" data-key="wifi-ap-cancel"${disabledIf(f.busy)}>Cancel</button></div></form>`;
}

function savedHtml(f, v) {
  if (!v.saved.length) return noteHtml("None. The unit only offers its own access point.", "tight", "wifi-saved-none");
  const asking = state.confirm && state.confirm.key === "wifi-forget" ? state.confirm.value : null;
  return `<ul class="netlist" data-block="wifi-saved">` + v.saved.map((name) => {
    const controls = asking === name
      ? `<button class="btn btn--small btn--confirm" type="button" data-act="confirm" data-key="wifi-forget-yes">Forget</button>` +
        `<button class="btn btn--small btn--quiet" type="button" data-act="cancel" data-key="wifi-forget-no">Cancel</button>`
      : `<button class="btn btn--small btn--quiet" type="button" data-act="wifi-forget" data-value="${esc(name)}" ` +
        `data-key="wifi-forget-${esc(name)}"${disabledIf(f.busy)}>Forget</button>`;
    return `<li class="netlist__item"><span class="netlist__name">${bidi(name)}` +
      (name === v.connectedTo ? ` <span class="netlist__hint">Connected</span>` : "") +
      `</span><span class="actions">${controls}</span></li>`;
  }).join("") + `</ul>`;
}

function wifiSectionHtml(u) {
  if (!state.wifi.has(u.id)) {
    state.wifi.set(u.id, { loading: true, view: null, error: null, restarting: false });
    queueMicrotask(() => loadWifi(u.id));
  }
  const rec = state.wifi.get(u.id);
  const f = wform(u.id);
  f.unseen = false;
  dropIdleForms(u.id);
  const head = `<div class="section__head"><h3 class="section__title">Wi-Fi</h3>` +
    `<button class="link-btn link-btn--quiet" type="button" data-act="wifi-refresh" data-key="wifi-refresh"${disabledIf(rec.loading || f.busy)}>` +
    `${rec.loading ? "Reading…" : "Refresh"}</button></div>`;
  const status = rec.restarting
    ? noteHtml("The Wi-Fi module is restarting. Its settings are read again in about 20 seconds.", null, "wifi-status")
    : rec.error ? noteHtml(bidi(rec.error), "warn", "wifi-status") : "";
  const v = rec.view;
  const open = `<section class="section" data-block="section:wifi" data-unit="${esc(u.id)}">`;
  if (!v) return `${open}${head}${status || noteHtml("Reading the unit's Wi-Fi module…", null, "wifi-reading")}</section>`;

  const secured = v.apSecured;
  const apName = v.apSsid === null || v.apSsid === undefined ? null : v.apSsid;
  const apHint = `${apName === null ? "Name unknown" : bidi(apName)}${v.apVisible === false ? ", hidden" : ""}`;
  const apValue = secured === true ? "Password protected" : secured === false ? "Open, no password" : "Security unknown";
  let body = row("Own access point", apHint, `<div class="row__value">${apValue}</div>`);
  body += confirmHtml("wifi-open", textHtml(`Remove the password from ${apName === null ? "this access point" : iso(apName)}?`), "Remove password") ||
    (f.mode === "ap" ? wifiApForm(f, v)
      : `<div class="actions" data-block="wifi-ap-row"><button class="btn btn--quiet" type="button" data-act="wifi-ap" data-key="wifi-ap"${disabledIf(f.busy)}>` +
        `${secured === true ? "Change password" : "Set a password"}</button>` +
        (secured === true ? `<button class="btn btn--quiet" type="button" data-act="ask" data-value="wifi-open" data-key="wifi-open"${disabledIf(f.busy)}>Remove password</button>` : "") +
        `</div>`);
  body += `<div class="row row--ruled"><div><div class="row__label">Network</div><div class="row__hint">The Wi-Fi network the unit has joined</div></div>` +
    `<div class="row__value">${v.connectedTo ? bidi(v.connectedTo) : "Not connected"}</div></div>`;
  body += `<div class="section__head"><h4 class="section__subtitle">Saved networks</h4>` +
    `<span class="section__hint">${v.saved.length} of ${esc(v.maxSaved)}</span></div>` + savedHtml(f, v);
  const full = v.saved.length >= v.maxSaved;
  if (f.mode === "add") body += wifiAddForm(f);
  else {
    body += `<div class="actions" data-block="wifi-add-row"><button class="btn btn--quiet" type="button" data-act="wifi-add" data-key="wifi-add"${disabledIf(full || f.busy)}>Add a network</button></div>`;
    if (full) body += noteHtml(`A unit keeps at most ${esc(v.maxSaved)} networks. Forget one to add another.`, null, "wifi-full");
  }
  body += noteHtml("The unit joins the first saved network it finds; there is no order of preference. Its Wi-Fi works on 2.4 GHz only.");
  if (f.busy) body += noteHtml("Waiting for the unit's Wi-Fi module…", null, "wifi-note");
  else if (f.note) body += noteHtml(textHtml(f.note), f.noteError ? "warn" : null, "wifi-note");
  body += `<div class="section__end">` + (confirmHtml("wifi-restart", "Restart the Wi-Fi module? The app loses contact for about 20 seconds.", "Restart Wi-Fi") ||
    `<div class="actions"><button class="btn btn--quiet" type="button" data-act="ask" data-value="wifi-restart" data-key="wifi-restart"${disabledIf(f.busy)}>Restart Wi-Fi module</button></div>`) +
    `</div>`;
  return `${open}${head}${status}${body}</section>`;
}

function submitWifiAdd(u) {
  const f = wform(u.id);
  if (!f.ssid.trim()) {
    refuseField("wifi-ssid", "Enter the network's name.");
    return;
  }
  if (!f.open && !f.pass) {
    refuseField("wifi-pass", "Enter the network's password, or mark it as open.");
    return;
  }
  clearFieldError();
  const add = f.open ? { ssid: f.ssid, open: true } : { ssid: f.ssid, passphrase: f.pass };
  blurFocus();
  wifiChange(u, { add }, (g) => Object.assign(g, { mode: null, ssid: "", pass: "", open: false, nearby: null }));
}

function submitWifiAp(u) {
  const f = wform(u.id);
  if (f.apPass.length < 8 || f.apPass.length > 63) {
    refuseField("wifi-ap-pass", "The password must be 8 to 63 characters.");
    return;
  }
  clearFieldError();
  blurFocus();
  wifiChange(u, { apPassphrase: f.apPass }, (g) => Object.assign(g, { mode: null, apPass: "" }));
}

function blurFocus() {
  if (document.activeElement && document.activeElement !== document.body) document.activeElement.blur();
}

// Clicks of the Wi-Fi section; answers true when the action was one of its own.
function onWifiAct(act, value, actor, u) {
  if (!act.startsWith("wifi-") || !u) return false;
  const f = wform(u.id);
  switch (act) {
    case "wifi-refresh": refreshWifi(u); break;
    case "wifi-add": case "wifi-ap":
      f.mode = act === "wifi-add" ? "add" : "ap";
      f.note = null;
      state.fieldError = null;
      focusSoon(act === "wifi-add" ? "wifi-ssid" : "wifi-ap-pass");
      render();
      break;
    case "wifi-cancel":
      Object.assign(f, { mode: null, ssid: "", pass: "", apPass: "", open: false, nearby: null });
      state.fieldError = null;
      render();
      break;
    case "wifi-scan": scanWifi(u); break;
    case "wifi-pick-net":
      f.ssid = value;
      f.open = actor.dataset.secured !== "true";
      if (f.open) f.pass = "";
      focusSoon(f.open ? "wifi-add-save" : "wifi-pass");
      render();
      break;
    case "wifi-forget":
      ask({ key: "wifi-forget", value });
      render();
      break;
    default: return false;
  }
  return true;
}

// ---- the Wi-Fi setup panel ------------------------------------------------------------

const setupUnits = () => [...state.units.values()].filter((u) => u.online);

function setupPlan() {
  const s = state.setup;
  const rows = s.networks.filter((r) => r.ssid.trim() !== "" || r.pass !== "");
  if (rows.some((r) => r.ssid.trim() === "")) return { error: "A network has a password but no name." };
  const plan = {};
  if (rows.length) plan.networks = rows.map((r) => (r.open ? { ssid: r.ssid, open: true } : { ssid: r.ssid, passphrase: r.pass }));
  if (s.ap === "set") {
    if (s.apPass.length < 8 || s.apPass.length > 63) return { error: "The access point password must be 8 to 63 characters." };
    plan.apPassphrase = s.apPass;
  }
  if (s.ap === "open") plan.apOpen = true;
  if (!plan.networks && s.ap === "keep") return { error: "Enter at least one network, or choose a change to the access point password." };
  return { plan };
}

function setupPrompt(n) {
  const { plan } = setupPlan();
  if (!plan) return "";
  const parts = [];
  if (plan.networks) parts.push("replace the saved networks");
  if (plan.apPassphrase !== undefined) parts.push("set the access point password");
  if (plan.apOpen) parts.push("remove the access point password");
  const text = parts.join(" and ");
  return `${text[0].toUpperCase()}${text.slice(1)} on ${plural(n, "unit", "units")}${plan.networks ? ", then restart their Wi-Fi" : ""}?`;
}

const resultsHtml = (results) => `<div class="results">` + results.map((r) =>
  `<div class="result${r.ok ? "" : " result--failed"}"><div class="result__name">${bidi(r.name)}${r.failedName || ""}</div>` +
  `<div class="result__text">${textHtml(r.text)}</div></div>`).join("") + `</div>`;

const panelHead = (title, line, busy) =>
  `<div class="drawer__head"><button class="drawer__close" type="button" data-act="close" data-key="close" aria-label="Close"${disabledIf(busy)}>×</button>` +
  `<div class="drawer__kind">Several units at once</div><h2 class="drawer__title">${title}</h2><div class="drawer__meta">${line}</div></div>`;

function setupHtml() {
  const s = state.setup;
  s.unseen = false;
  const units = setupUnits().sort(byLabel);
  if (s.picked === null) s.picked = new Set(units.map((u) => u.id));
  const n = units.filter((u) => s.picked.has(u.id)).length;
  const off = disabledIf(s.busy);
  const rows = s.networks.map((r, i) =>
    `<div class="netrow"><input class="field" data-setup="ssid" data-index="${i}" data-key="setup-ssid-${i}" value="${esc(r.ssid)}" ` +
    `placeholder="Network name" aria-label="Network ${i + 1} name" maxlength="32" spellcheck="false"${off}>` +
    `<input class="field" type="password" data-setup="pass" data-index="${i}" data-key="setup-pass-${i}" value="${esc(r.pass)}" ` +
    `placeholder="${r.open ? "No password" : "Password"}" aria-label="Network ${i + 1} password" maxlength="63" autocomplete="new-password"${disabledIf(s.busy || r.open)}>` +
    `<label class="check" title="Open network, no password"><input type="checkbox" data-setup="open" data-index="${i}" data-key="setup-open-${i}"${r.open ? " checked" : ""}${off}> Open</label>` +
    `<button class="icon-btn" type="button" data-act="setup-remove" data-value="${i}" data-key="setup-remove-${i}" aria-label="Remove network ${i + 1}"${disabledIf(s.busy || s.networks.length === 1)}>×</button></div>`).join("");
  let html = panelHead("Wi-Fi setup", "The same networks to join, and the same password on each unit's own access point.", s.busy);
  html += `<section class="section"><h3 class="section__title">Networks to join</h3><div class="netrows">${rows}</div>` +
    (s.networks.length < MAX_NETWORKS ? `<div class="actions"><button class="btn btn--quiet" type="button" data-act="setup-add-net" data-key="setup-add-net"${off}>Add another network</button></div>` : "") +
    noteHtml(`Up to ${MAX_NETWORKS}. They replace each unit's saved networks, and a unit joins the first one it finds. 2.4 GHz only. Leave the names empty to keep the networks the units have.`) +
    `</section>`;
  const choice = (value, text) =>
    `<button type="button" data-act="setup-ap" data-value="${value}" data-key="setup-ap-${value}" aria-pressed="${s.ap === value}"${off}>${text}</button>`;
  html += `<section class="section"><h3 class="section__title">Password on the units' own access points</h3>` +
    `<div class="segmented segmented--full" role="group" aria-label="Access point password">` +
    choice("keep", "Unchanged") + choice("set", "Set password") + choice("open", "No password") + `</div>`;
  if (s.ap === "set") {
    html += `<input class="field field--spaced" type="password" data-key="setup-ap-pass" value="${esc(s.apPass)}" placeholder="8 to 63 characters" ` +
      `aria-label="Access point password" maxlength="63" autocomplete="new-password"${off}>` +
      noteHtml("Every selected unit gets this password on its own access point. Keep it safe: without it, a unit can only be reached through one of its saved networks.");
  } else if (s.ap === "open") {
    html += noteHtml("Anyone in range will be able to join the units' own access points, as when they shipped.");
  }
  html += `</section>`;
  html += `<section class="section"><div class="section__head"><h3 class="section__title">Units</h3>` +
    (units.length > 1 ? `<span class="actions"><button class="link-btn link-btn--quiet" type="button" data-act="setup-all" data-key="setup-all"${off}>All</button>` +
      `<button class="link-btn link-btn--quiet" type="button" data-act="setup-none" data-key="setup-none"${off}>None</button></span>` : "") + `</div>`;
  html += units.length
    ? `<div class="picklist">` + units.map((u) =>
      `<label class="pick"><input type="checkbox" data-act="setup-pick" data-value="${esc(u.id)}" data-key="setup-pick-${esc(u.id)}"${s.picked.has(u.id) ? " checked" : ""}${off}>` +
      `<span>${bidi(label(u))} <span class="row__hint">${esc(u.kind || "")}</span></span>` +
      `<span class="pick__hint">${esc(u.address)}${u.demo ? ", simulated" : ""}</span></label>`).join("") + `</div>`
    : noteHtml("No units are responding. Find or add units first.");
  if (s.error) html += noteHtml(bidi(s.error), "warn");
  html += confirmHtml("setup", esc(setupPrompt(n)), "Apply") ||
    `<div class="actions"><button class="btn" type="button" data-act="setup-ask" data-key="setup-apply"${disabledIf(s.busy || n === 0)}>` +
    `${s.busy ? "Applying…" : `Apply to ${plural(n, "unit", "units")}`}</button></div>`;
  if (s.results) {
    html += resultsHtml(s.results.map((r) => ({ ...r, failedName: r.ok ? "" : ": not changed" })));
    if (s.restarted) {
      html += noteHtml("The Wi-Fi modules are restarting, which takes about 20 seconds. A unit that joined another network shows as not responding here: " +
        "connect this computer to that network and select Find units.");
    }
  }
  return `${html}</section>`;
}

async function runSetup() {
  const s = state.setup;
  const { plan, error } = setupPlan();
  const ids = setupUnits().filter((u) => s.picked && s.picked.has(u.id)).map((u) => u.id);
  if (error || !ids.length) {
    s.error = error || "Choose at least one unit.";
    render();
    return;
  }
  s.busy = true;
  s.error = null;
  s.results = null;
  expect(ids);
  render();
  try {
    const outcomes = await api.invoke("wifi_apply", { ids, plan });
    s.results = outcomes.map((o) => ({
      name: namedById(o.id),
      ok: !o.error,
      text: outcomeText(o, plan, iso),
    }));
    s.restarted = outcomes.some((o) => o.restart === "restarted");
    // Each unit reached reads its module afresh the next time its section is drawn.
    for (const o of outcomes) state.wifi.delete(o.id);
    const failed = outcomes.filter((o) => o.error);
    const k = failed.length;
    if (k && setupShown()) toast(`${plural(k, "unit was", "units were")} not changed`, true);
    else if (k) {
      // The panel's results are not on screen: the notice says what and which.
      const which = failed.map((o) => iso(namedById(o.id))).join(", ");
      toast(`Wi-Fi setup: ${which} ${k === 1 ? "was" : "were"} not changed`, true);
    } else toast(`Wi-Fi settings applied to ${plural(outcomes.length, "unit", "units")}`);
  } catch (err) {
    s.error = errorText(err);
    // The panel says why when it shows; elsewhere a notice does.
    if (!setupShown()) toast(`Wi-Fi setup: ${iso(s.error)}`, true);
  }
  s.busy = false;
  // Kept until the panel has shown them (see `unseen`).
  s.unseen = true;
  render();
}

// Whether the Wi-Fi setup panel is on screen: a unit's drawer takes its place.
const setupShown = () => state.panel === "wifi" && !(state.selected !== null && state.units.has(state.selected));

function onSetupAct(act, value) {
  const s = state.setup;
  switch (act) {
    case "setup-add-net":
      if (s.networks.length >= MAX_NETWORKS) return true;
      s.networks.push({ ssid: "", pass: "", open: false });
      focusSoon(`setup-ssid-${s.networks.length - 1}`);
      break;
    case "setup-remove":
      if (s.networks.length > 1) s.networks.splice(Number(value), 1);
      break;
    case "setup-ap":
      if (!["keep", "set", "open"].includes(value)) return true;
      s.ap = value;
      state.confirm = null;
      if (value === "set") focusSoon("setup-ap-pass");
      break;
    case "setup-all": case "setup-none":
      s.picked = new Set(act === "setup-all" ? setupUnits().map((u) => u.id) : []);
      state.confirm = null;
      break;
    case "setup-ask": {
      const { error } = setupPlan();
      s.error = error || null;
      s.results = null;
      if (!error) ask({ key: "setup" });
      break;
    }
    default: return false;
  }
  render();
  return true;
}

// ---- saved setups -----------------------------------------------------------------------

const when = (ms) => new Date(ms).toLocaleString([], { day: "numeric", month: "short", hour: "2-digit", minute: "2-digit" });
const liveUnits = () => [...state.units.values()].filter((u) => u.online && u.kind);
const onOff = (on) => (on ? "on" : "off");

function snapshotOf(u) {
  const s = { kind: u.kind, name: u.name || null, address: u.address };
  if (u.kind === "TX") {
    s.radio = u.linkMac || null;
    s.channel = known(u.channel) ? u.channel : null;
  }
  if (known(u.tpc)) s.tpc = u.tpc;
  if (u.features && u.features.mute && known(u.mute)) s.mute = u.mute;
  if (isReceiver(u)) {
    const tx = txOf(u);
    s.link = u.link === "linked" && u.linkMac ? { radio: u.linkMac, name: tx ? label(tx) : null } : null;
    if (u.delay) s.delay = { samples: u.delay.samples, active: u.delay.active };
    if (u.features && u.features.rxAttenuator && known(u.rxAttenuator)) s.rxAttenuator = u.rxAttenuator;
  }
  return s;
}

const snapshot = () => liveUnits().map(snapshotOf);
const shownChanges = (row) => row.changes.filter((c) => !c.quiet);
const toMake = (row) => row.changes.filter((c) => !c.skip);

// `txFor` finds the transmitter of a saved link (see `matchKit`); `named` names units as
// the rest of the restore view does.
function changesFor(s, u, txFor, named = namedAs) {
  const out = [];
  const skip = (text) => out.push({ skip: true, text });
  // Told in the words every change of the setting is told in.
  const change = (type, value, more) => out.push({ ...changeOf(u, type, value), ...more });
  if (s.name && s.name !== (u.name || "")) change("rename", s.name);
  let ch = u.channel;
  const entry = (channel) => (u.channels || []).find((c) => c.channel === channel);
  if (u.kind === "TX" && known(s.channel) && s.channel !== u.channel) {
    const e = entry(s.channel);
    if (e && e.allowed) {
      change("channel", s.channel);
      ch = s.channel;
    } else {
      skip(`Channel ${s.channel} is not allowed in this unit's region${u.zone ? ` (${u.zone.name})` : ""}`);
    }
  }
  if (known(s.tpc) && known(u.tpc) && s.tpc !== u.tpc) {
    const e = entry(ch);
    const range = e && e.tpc;
    if (range && s.tpc >= range[0] && s.tpc <= range[1]) {
      change("tpc", s.tpc);
    } else {
      skip(`Power ${signed(s.tpc)} is not available on channel ${ch} here`);
    }
  }
  if (isReceiver(u)) {
    if (s.link) {
      const found = txFor(s.link);
      const tx = found && found.unit;
      if (found && found.unsure) {
        skip(`Cannot tell which of the ${plural(found.unsure.length, "transmitter", "transmitters")} named ${iso(label(found.unsure[0]))} is its transmitter`);
      } else if (!tx) skip(`Its transmitter${s.link.name ? `, ${iso(s.link.name)},` : ""} is not here`);
      else if (!(u.link === "linked" && u.linkMac === tx.linkMac)) {
        if (tx.online) out.push({ type: "link", tx, text: `Link to ${iso(named(tx))}` });
        else skip(`Its transmitter, ${iso(named(tx))}, is not responding`);
      }
    } else if (u.link === "linked") {
      const tx = txOf(u);
      out.push({ type: "unlink", text: tx ? `Unlink from ${iso(named(tx))}` : "Unlink" });
    }
    if (s.delay && u.delay) {
      const moved = s.delay.samples !== u.delay.samples;
      if (moved) change("delay", s.delay.samples);
      // Setting a delay may switch it on, so the saved on/off state follows every change.
      if (moved || s.delay.active !== u.delay.active) {
        change("delayActive", s.delay.active, { quiet: s.delay.active === u.delay.active });
      }
    }
    if (known(s.rxAttenuator) && known(u.rxAttenuator) && s.rxAttenuator !== u.rxAttenuator) {
      change("rxAttenuator", s.rxAttenuator);
    }
  }
  if (known(s.mute) && u.features && u.features.mute && known(u.mute) && s.mute !== u.mute) {
    change("mute", s.mute);
  }
  return out;
}

// Pairs the setup's snapshots with the units the app knows (`matchKit`) and works out what
// would change on those that answer. Every line of the restore view names units one way
// (`named`): among the units listed and the saved units no unit stands for, so a saved
// "Wedge" not found and a "Wedge" here read apart.
function kitPlan(kit) {
  const { rows, claimed, txFor } = matchKit(kit, [...state.units.values()]);
  // A saved unit no unit stands for is named as it was saved.
  const saved = new Map(rows.filter((r) => !r.u).map((r, i) => [r, { id: `saved:${i}`, name: r.s.name || null, address: r.s.address }]));
  const named = namingAmong([...state.units.values(), ...saved.values()]);
  for (const r of rows) {
    r.title = named(r.u || saved.get(r));
    r.changes = r.u && r.u.online ? changesFor(r.s, r.u, txFor, named) : [];
  }
  return { rows, others: liveUnits().filter((u) => !claimed.has(u.id)), named };
}

function saveKit(replace) {
  const k = state.kit;
  const name = k.name.trim();
  if (!name) {
    refuseField("kit-name", "Give the setup a name.");
    return;
  }
  clearFieldError("kit-name");
  const units = snapshot();
  if (!units.length) {
    toast("No units are responding, so there is nothing to save.", true);
    return;
  }
  const at = state.kits.findIndex((kit) => kit.name === name);
  if (at >= 0 && !replace) {
    ask({ key: "kit-replace" });
    render();
    return;
  }
  const kit = { name, at: Date.now(), units };
  if (at >= 0) state.kits[at] = kit;
  else state.kits.unshift(kit);
  save("omvela.kits", state.kits);
  Object.assign(k, { name: "", open: null, results: null });
  state.confirm = null;
  toast(`Saved “${iso(name)}” with ${plural(units.length, "unit", "units")}`);
  render();
}

async function runKit(kit) {
  const k = state.kit;
  const work = kitPlan(kit).rows.filter((r) => r.u && toMake(r).length);
  if (!work.length) return;
  k.busy = true;
  k.results = null;
  render();
  const ids = new Set(work.map((r) => r.u.id));
  for (const r of work) {
    for (const c of toMake(r)) {
      // Receivers follow their transmitter to a new channel; linking takes the transmitter off the air.
      if (c.type === "channel") for (const x of state.units.values()) if (txOf(x) && txOf(x).id === r.u.id) ids.add(x.id);
      if (c.type === "link") ids.add(c.tx.id);
    }
  }
  expect([...ids]);
  // Named as the restore view named them as it started, before any rename.
  const records = work.map((r) => ({ id: r.u.id, name: r.title, ok: [], failed: [] }));
  const note = (i, c, err) => {
    if (err !== null) records[i].failed.push({ c, error: err, text: `${c.text}: ${iso(err)}` });
    else if (!c.quiet) records[i].ok.push(c.text);
  };
  const send = async (i, c, call) => {
    changing(work[i].u.id, c.type);
    try {
      await call();
      note(i, c, null);
    } catch (err) {
      note(i, c, errorText(err));
    }
  };
  const pass = async (types, call) => {
    for (const [i, r] of work.entries()) {
      for (const c of toMake(r)) if (types.includes(c.type)) await send(i, c, () => call(r, c));
    }
  };
  const act = (r, c) => api.invoke("apply", { id: r.u.id, action: c.type === "unlink" ? { type: "unlink" } : { type: c.type, value: c.value } });
  await pass(["rename"], (r, c) => api.invoke("rename_unit", { id: r.u.id, name: c.value }));
  await pass(["channel", "tpc", "unlink"], act);
  const groups = new Map();
  for (const [i, r] of work.entries()) {
    for (const c of toMake(r)) {
      if (c.type !== "link") continue;
      if (!groups.has(c.tx.id)) groups.set(c.tx.id, []);
      groups.get(c.tx.id).push({ i, r, c });
    }
  }
  for (const [tx, entries] of groups) {
    try {
      const answer = await api.invoke("link_units", { tx, receivers: entries.map((e) => e.r.u.id) });
      for (const e of entries) {
        const linked = Array.isArray(answer) && answer.some((a) => a && a.id === e.r.u.id && a.linked === true);
        note(e.i, e.c, linked ? null : "did not link; check it is switched on and in range");
      }
    } catch (err) {
      for (const e of entries) note(e.i, e.c, errorText(err));
    }
  }
  await pass(["delay", "delayActive", "rxAttenuator", "mute"], act);
  k.results = records;
  k.busy = false;
  // Kept until the panel has shown them. Shown now, they come into view below the plan,
  // as they do when the panel opens for them.
  k.unseen = true;
  if (drawerShowing() === "panel:kits") state.draw.revealInDrawer = "[data-key=kit-results]";
  const failed = records.filter((rec) => rec.failed.length);
  if (failed.length) {
    const telling = { notice: toast(`${notRestored(failed)} not fully restored`, true), restore: { name: kit.name, records } };
    telling.renotice = () => toast(restoreNotice(telling), stillFailed(telling));
    for (const rec of failed) for (const f of rec.failed) f.told = toldFailed(rec.id, f.c, f.error, telling);
  } else toast(`Restored “${iso(kit.name)}”`);
  render();
}

function notRestored(failed) {
  const names = failed.map((rec) => iso(rec.name));
  return names.length <= 3 ? names.join(", ") : `${names.slice(0, 2).join(", ")} and ${names.length - 2} more units`;
}

// The results as the units now report them.
function kitResults(records) {
  return records.map((rec) => {
    const texts = rec.failed.map((f) => (f.told.made ? `${f.text}, yet the unit has reported it made since` : f.text));
    return { name: rec.name, ok: rec.failed.every((f) => f.told.made), text: sentence([...rec.ok, ...texts].join("; ")) };
  });
}

function restoreHtml(kit) {
  const k = state.kit;
  const { rows, others, named } = kitPlan(kit);
  let html = `<section class="section"><div class="section__head"><h3 class="section__title">Restore “${bidi(kit.name)}”</h3>` +
    `<button class="link-btn link-btn--quiet" type="button" data-act="kit-close" data-key="kit-close"${disabledIf(k.busy)}>Close</button></div><div class="kitrows">`;
  for (const r of rows) {
    const shown = shownChanges(r);
    const variant = !r.u || !r.u.online ? " kitrow--missing" : shown.length ? "" : " kitrow--same";
    html += `<div class="kitrow${variant}"><div class="kitrow__name">${bidi(r.title)} <span class="row__hint">${esc(r.s.kind)}</span></div>`;
    if (r.unsure) {
      const could = r.unsure.map((u) => iso(named(u)));
      const said = could.length > 1
        ? `Cannot tell which of ${could.slice(0, -1).join(", ")} and ${could.at(-1)} this is; none of them is changed.`
        : `Cannot tell whether ${could[0]} is this one; it is not changed.`;
      html += `<p class="kitrow__note">${textHtml(said)}</p>`;
    } else if (!r.u) html += `<p class="kitrow__note">Not found: not responding, or not on this network.</p>`;
    else if (!r.u.online) html += `<p class="kitrow__note">Not responding, so it is not changed.</p>`;
    else if (!shown.length) html += `<p class="kitrow__note">Already matches.</p>`;
    else {
      html += `<ul class="kitrow__changes">` + shown.map((c) =>
        c.skip ? `<li class="kitrow__skip">${textHtml(c.text)}; left as it is</li>` : `<li>${textHtml(c.text)}</li>`).join("") + `</ul>`;
    }
    html += `</div>`;
  }
  html += `</div>`;
  if (others.length) html += noteHtml(`Not in this setup, left as they are: ${textHtml(isoNames(others, named))}.`, null, "kit-others");
  // Where each transmitter would end up, to warn of two on one channel.
  const byChannel = new Map();
  for (const tx of txList()) {
    if (!tx.online || !known(tx.channel)) continue;
    const row = rows.find((r) => r.u && r.u.id === tx.id);
    const change = row && toMake(row).find((c) => c.type === "channel");
    const ch = change ? change.value : tx.channel;
    if (!byChannel.has(ch)) byChannel.set(ch, []);
    byChannel.get(ch).push(tx);
  }
  for (const [ch, list] of byChannel) {
    if (list.length > 1) html += noteHtml(`${textHtml(isoNames(list, named))} would share channel ${esc(ch)}.`, "warn", `kit-shared-${esc(ch)}`);
  }
  const n = rows.reduce((sum, r) => sum + toMake(r).filter((c) => !c.quiet).length, 0);
  html += confirmHtml("kit-apply", `Make ${plural(n, "change", "changes")}? Linking takes the receivers involved off the air for a few seconds.`, "Restore") ||
    `<div class="actions"><button class="btn" type="button" data-act="ask" data-value="kit-apply" data-key="kit-apply"${disabledIf(n === 0 || k.busy)}>` +
    `${k.busy ? "Restoring…" : n ? `Make ${plural(n, "change", "changes")}` : "Nothing to change"}</button></div>`;
  if (k.results) html += `<div data-key="kit-results" tabindex="-1">${resultsHtml(kitResults(k.results))}</div>`;
  return `${html}</section>`;
}

function kitsHtml() {
  const k = state.kit;
  k.unseen = false;
  const live = liveUnits().length;
  const off = disabledIf(k.busy);
  let html = panelHead("Setups", "Save how the system is set up now, and put it back later.");
  html += `<section class="section"><h3 class="section__title">Save this setup</h3>` +
    `<form class="field-row" data-form="kit-save" autocomplete="off"><input class="field" data-key="kit-name" value="${esc(k.name)}" ` +
    `placeholder="Name, such as Main hall" aria-label="Setup name" maxlength="60" spellcheck="false"${off}${invalidAttrs("kit-name")}>` +
    `<button class="btn" type="submit" data-key="kit-save"${disabledIf(!live || k.busy)}>Save</button></form>` + fieldErrorHtml("kit-name") +
    (confirmHtml("kit-replace", textHtml(`Replace the saved setup “${iso(k.name.trim())}”?`), "Replace") || "") +
    noteHtml(live
      ? `Keeps the names, channels, transmit power, delays, input attenuators, mute and links of the ${plural(live, "unit", "units")} responding now. Region and Quenzo are left alone.`
      : "No units are responding. Find or add units first.") + `</section>`;
  html += `<section class="section"><h3 class="section__title">Saved setups</h3>`;
  if (!state.kits.length) html += noteHtml("None yet.", "tight");
  else {
    const deleting = question()?.key === "kit-delete" ? question().value : null;
    html += `<ul class="kitlist">` + state.kits.map((kit, i) => {
      const count = Array.isArray(kit.units) ? kit.units.length : 0;
      const buttons = deleting === i
        ? `<button class="btn btn--quiet btn--small btn--confirm" type="button" data-act="confirm" data-key="kit-delete-yes">Delete</button>` +
          `<button class="btn btn--quiet btn--small" type="button" data-act="cancel" data-key="kit-delete-no">Cancel</button>`
        : `<button class="btn btn--quiet btn--small" type="button" data-act="kit-open" data-value="${i}" data-key="kit-open-${i}" aria-pressed="${k.open === i}"${off}>Restore…</button>` +
          `<button class="btn btn--quiet btn--small" type="button" data-act="kit-delete" data-value="${i}" data-key="kit-delete-${i}"${off}>Delete</button>`;
      return `<li class="kitlist__item"><div class="kitlist__text"><div class="kitlist__name">${bidi(kit.name)}</div>` +
        `<div class="kitlist__meta">${plural(count, "unit", "units")}, saved ${esc(when(kit.at))}</div></div><div class="actions">${buttons}</div></li>`;
    }).join("") + `</ul>`;
  }
  html += `</section>`;
  if (k.open !== null && state.kits[k.open]) html += restoreHtml(state.kits[k.open]);
  return html;
}

function onKitAct(act, value) {
  const k = state.kit;
  switch (act) {
    case "kit-open":
      Object.assign(k, { open: Number(value), results: null });
      state.confirm = null;
      focusSoon("kit-close");
      break;
    case "kit-close":
      Object.assign(k, { open: null, results: null });
      state.confirm = null;
      break;
    case "kit-delete":
      ask({ key: "kit-delete", value: Number(value) });
      break;
    default: return false;
  }
  render();
  return true;
}

function deleteKit(i) {
  const k = state.kit;
  if (!state.kits[i]) return;
  state.kits.splice(i, 1);
  save("omvela.kits", state.kits);
  if (k.open === i) Object.assign(k, { open: null, results: null });
  else if (k.open !== null && k.open > i) k.open -= 1;
  render();
}

// ---- the update card ---------------------------------------------------------------

function renderUpdate() {
  const button = $("#version-btn");
  const card = $("#update");
  const up = state.update;
  if (!up) {
    show(button, false);
    return;
  }
  show(button, true);
  const checking = state.updateBusy === "check";
  if (button.disabled !== checking) button.disabled = checking;
  const text = checking ? (up.phase === "downloading" ? `Downloading ${up.percent}%` : "Checking…") : up.version;
  if (button.textContent !== text) button.textContent = text;
  const away = state.updateLater.version === up.ready && Date.now() < state.updateLater.until;
  const shows = !!up.ready && !away;
  let html = "";
  if (shows) {
    const restarting = state.updateBusy === "restart";
    const why = state.updateError
      ? `Couldn't restart into it: ${state.updateError}`
      : up.appliesOnExit ? "Restart now to install it, or it installs when you next close the app." : "Restart the app to install it.";
    html = `<div class="update__label">Update ready</div><div class="update__title">Version ${bidi(up.ready)}</div>` +
      `<p class="update__text">${esc(why)} The units keep running; signal history and alerts start again.</p>` +
      `<div class="update__actions"><button class="btn" type="button" data-act="update-restart"${disabledIf(restarting)}>` +
      `${restarting ? "Restarting…" : state.updateError ? "Try again" : "Restart now"}</button>` +
      `<button class="btn btn--quiet" type="button" data-act="update-later">Later</button></div>`;
  }
  // Written only when it changed, so the card's buttons keep the focus across redraws.
  morphInto(card, html);
  show(card, shows);
}

async function checkForUpdate() {
  if (!state.update || !state.update.managed) {
    toast("This copy wasn't installed, so it doesn't update itself.");
    return;
  }
  state.updateBusy = "check";
  render();
  try {
    const up = await api.invoke("update_check");
    state.update = up;
    if (up.ready) state.updateLater = { version: null, until: 0 };
    else if (up.error) toast(`Couldn't check for updates: ${iso(up.error)}`, true);
    else if (up.phase === "current") toast(`Version ${up.version} is the latest.`);
  } catch (err) {
    toast(errorText(err), true);
  }
  state.updateBusy = null;
  render();
}

async function restartIntoUpdate() {
  state.updateBusy = "restart";
  state.updateError = null;
  render();
  try {
    await api.invoke("update_restart");
  } catch (err) {
    state.updateError = errorText(err);
  }
  state.updateBusy = null;
  render();
}

function onUpdateAct(act) {
  if (act === "update-restart") restartIntoUpdate();
  else if (act === "update-later") {
    if (!state.update) return true;
    state.updateLater = { version: state.update.ready, until: Date.now() + UPDATE_LATER_MS };
    render();
  } else return false;
  return true;
}

// ---- routing of the Wi-Fi, setup and update controls ------------------------------------

// The unit a control of a Wi-Fi section acts on: the one its section was drawn for.
function wifiUnitOf(el, u) {
  const id = el.closest("[data-unit]")?.dataset.unit;
  return id === undefined ? u : state.units.get(id);
}

// Clicks; answers true when the action was one of these features'.
function onFeatureAct(act, value, actor, u) {
  return onUpdateAct(act) || onWifiAct(act, value, actor, wifiUnitOf(actor, u)) || onSetupAct(act, value) || onKitAct(act, value);
}

// The confirmations these features ask; answers true when it was one of theirs.
function onFeatureConfirm(pending, u) {
  switch (pending.key) {
    case "wifi-open": if (u) wifiChange(u, { apOpen: true }); return true;
    case "wifi-restart": if (u) restartWifi(u); return true;
    case "wifi-forget": if (u) wifiChange(u, { forget: pending.value }); return true;
    case "setup": runSetup(); return true;
    case "kit-replace": saveKit(true); return true;
    case "kit-delete": deleteKit(pending.value); return true;
    case "kit-apply":
      if (state.kit.open !== null && state.kits[state.kit.open]) runKit(state.kits[state.kit.open]);
      return true;
    default: return false;
  }
}

// Checkboxes of the section and the panels.
function onFeatureChange(el, u) {
  const wu = el.dataset.act === "wifi-open-net" ? wifiUnitOf(el, u) : undefined;
  if (wu) {
    const f = wform(wu.id);
    f.open = el.checked;
    if (f.open) f.pass = "";
  } else if (el.dataset.act === "setup-pick") {
    const s = state.setup;
    if (!s.picked) s.picked = new Set();
    if (el.checked) s.picked.add(el.dataset.value);
    else s.picked.delete(el.dataset.value);
    state.confirm = null;
  } else if (el.dataset.setup === "open") {
    const r = state.setup.networks[Number(el.dataset.index)];
    if (!r) return true;
    r.open = el.checked;
    if (r.open) r.pass = "";
  } else {
    return false;
  }
  render();
  return true;
}

// Every keystroke goes into the page's memory at once, so redraws never lose typed text.
function onFeatureInput(el) {
  if (el.dataset.wf !== undefined) {
    const f = state.wf.get(el.closest("[data-unit]")?.dataset.unit);
    if (f && ["ssid", "pass", "apPass"].includes(el.dataset.wf)) f[el.dataset.wf] = el.value;
  } else if (el.dataset.setup === "ssid" || el.dataset.setup === "pass") {
    const r = state.setup.networks[Number(el.dataset.index)];
    if (r) r[el.dataset.setup] = el.value;
  } else if (el.dataset.key === "setup-ap-pass") {
    state.setup.apPass = el.value;
  } else if (el.dataset.key === "kit-name") {
    state.kit.name = el.value;
    if (state.confirm && state.confirm.key === "kit-replace") state.confirm = null;
  } else {
    return false;
  }
  return true;
}

function onFeatureSubmit(form, selected) {
  const kind = form.dataset.form;
  const u = wifiUnitOf(form, selected);
  if (kind === "wifi-add" && u) submitWifiAdd(u);
  else if (kind === "wifi-ap" && u) submitWifiAp(u);
  else if (kind === "kit-save") {
    blurFocus();
    saveKit(false);
  } else return false;
  return true;
}

// ---- backend events ---------------------------------------------------------------

// Whether two values read from JSON are equal: a repeated unit view is told from a
// changed one by this, a fraction of the cost of comparing their texts.
function same(a, b) {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a)) {
    if (!Array.isArray(b) || a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) if (!same(a[i], b[i])) return false;
    return true;
  }
  if (Array.isArray(b)) return false;
  let keys = 0;
  for (const k in a) {
    if (!Object.hasOwn(b, k) || !same(a[k], b[k])) return false;
    keys++;
  }
  for (const k in b) keys--;
  return keys === 0;
}

// What decides where a unit sits on the board and what others show of it (other lanes,
// a transmitter's drawer listing the receivers it can link): while this stays, a change
// of the unit redraws its own strip or lane head alone, and the drawer when it shows it.
const samePlace = (a, b) => a.kind === b.kind && a.link === b.link && a.linkMac === b.linkMac && label(a) === label(b) &&
  a.online === b.online && (a.kind !== "TX" || a.channel === b.channel);

// Every change to the table of units goes through these two, which keep what is
// counted from it (the summary's counts, the list of transmitters) up to date.
function putUnit(prev, view) {
  state.units.set(view.id, view);
  state.gone.delete(view.id);
  if (!prev || label(prev) !== label(view)) state.naming = null;
  tally(prev, -1);
  tally(view, +1);
  if (view.kind === "TX" || prev?.kind === "TX") state.tx.kept = null;
  if (!prev || prev.kind !== view.kind || label(prev) !== label(view)) state.board.order = null;
}

function dropUnit(id) {
  const prev = state.units.get(id);
  if (!prev) return;
  state.units.delete(id);
  state.naming = null;
  // A few hundred are plenty: each is a unit removed while an answer about it may still come.
  state.gone.set(id, prev);
  if (state.gone.size > 256) state.gone.delete(state.gone.keys().next().value);
  state.board.strips.delete(id);
  tally(prev, -1);
  if (prev.kind === "TX") state.tx.kept = null;
  state.board.order = null;
}

function onUnit(view) {
  const prev = state.units.get(view.id);
  // The alert check sees every view, so a unit first listed at start-up has its battery
  // watch armed by its first event even when that event repeats the listed view.
  watch(prev, view);
  const settled = settleSettings(view.id);
  if (prev && same(prev, view)) {
    // Units report at a steady pace whether or not anything changed: nothing to draw,
    // but the second still counts in the history.
    note(prev);
    if (settled) renderUnit(view.id);
    return;
  }
  putUnit(prev, view);
  settleTold(view);
  if (!view.online) dropChoicesOf(view.id);
  note(view);
  if (!view.demo) remember(view.address);
  // The demo may start without the page asking: the app was started again with --demo.
  const demoArrives = view.demo && !state.demo;
  if (demoArrives) state.demo = true;
  if (prev && samePlace(prev, view) && !demoArrives) renderUnit(view.id);
  else render();
}

function onUpdate(view) {
  if (!state.update || state.update.ready !== view.ready) state.updateError = null;
  state.update = view;
  render();
}

function onUnitRemoved(id) {
  dropUnit(id);
  state.setting.delete(id);
  state.told = state.told.filter((e) => e.id !== id);
  state.history.delete(id);
  state.battery.delete(id);
  if (state.selected === id) state.selected = null;
  render();
}

// ---- page events ------------------------------------------------------------------

const selectedUnit = () => (state.selected !== null ? state.units.get(state.selected) : undefined);

// The control whose question a pending confirmation is (its `data-key`).
function askerKey(c) {
  switch (c.key) {
    case "setup": return "setup-apply";
    case "kit-replace": return "kit-save";
    case "wifi-forget": return `wifi-forget-${c.value}`;
    case "kit-delete": return `kit-delete-${c.value}`;
    default: return c.key;
  }
}

function closeDrawer() {
  state.selected = null;
  state.panel = null;
  state.confirm = null;
  render();
}

function onClick(e) {
  const target = e.target instanceof Element ? e.target : null;
  if (!target) return;
  const hit = target.closest("[data-id]");
  if (hit && $("#board").contains(hit)) {
    const id = hit.dataset.id;
    select(id);
    // Chosen by keyboard: the keys go on in the drawer it opened.
    if (e.detail === 0 && state.selected === id) state.draw.focusNext = "#drawer";
    return;
  }
  const actor = target.closest("[data-act]");
  if (!actor || actor.disabled) return;
  const act = actor.dataset.act;
  const value = actor.dataset.value;
  const u = selectedUnit();
  // An answered confirmation takes its buttons away: the focus that was on one goes
  // back to the control that asked.
  if ((act === "confirm" || act === "cancel") && state.confirm && actor === document.activeElement) focusSoon(askerKey(state.confirm));
  switch (act) {
    case "find": findUnits(); return;
    case "add-default": addUnit("192.168.0.1"); return;
    case "demo": toggleDemo(true); return;
    case "close": closeDrawer(); return;
    case "open":
      state.selected = value;
      state.confirm = null;
      render();
      return;
    case "alert-dismiss": case "alerts-more": case "alerts-clear": case "alert-whole":
      onAlertAct(act, value, actor === document.activeElement);
      return;
    case "ask":
      ask({ key: value });
      render();
      return;
    case "cancel":
      state.confirm = null;
      render();
      return;
    case "confirm": confirmPending(); return;
    case "delay-unit":
      if (!DELAY_UNITS.includes(value)) return;
      state.delayUnit = value;
      save("omvela.delayUnit", value);
      render();
      return;
    default: break;
  }
  if (onFeatureAct(act, value, actor, u)) return;
  if (!u) return;
  switch (act) {
    case "channel": chooseChannel(u, Number(value)); break;
    case "mute": apply(u.id, "mute", !u.mute); break;
    case "toggle": toggle(u, actor.dataset.field, actor.getAttribute("aria-checked") !== "true"); break;
    case "identify": identify(u); break;
    case "unlink":
      expect([u.id]);
      apply(u.id, "unlink");
      break;
    case "remove": removeUnit(u); break;
    case "link": runLink(u); break;
    case "color":
      if (u.kind !== "TX" || !COLORS.includes(value)) break;
      state.colors[colorKey(u)] = value;
      save("omvela.colors", state.colors);
      render();
      break;
    default: break;
  }
}

// ---- keyed choices --------------------------------------------------------------------
//
// The transmit-power slider and the region menu moved by keys: each key press changes the
// value, so the page acts once the keys have rested a moment (`KEY_DEBOUNCE_MS`), and the
// focus stays with the keyboard user (on the slider, or on the region's question). Until
// then the choice waits in `state.input.debounced` ({el, kind, unit, value, showing,
// timer, retaken}), and every way it can end comes to `endKeyed`, which looks up in
// `KEYED_ENDS` what becomes of it:
//
// - "set": the power goes to the unit it was keyed on, whatever the drawer shows by then;
// - "ask": the region's question is asked, where it was keyed and of the unit it was keyed
//   on, while that same menu is drawn, its unit answers, and the focus is on the menu or
//   goes to the question (Tab forward: the question row is next in order). Anywhere else
//   it is dropped instead, so a question never takes the focus from where the user went;
// - "drop": the choice goes, and the control shows the unit's value again;
// - "retake": a press on the keyed slider itself. The pointer chooses from here: a value it
//   moves the slider to replaces what the keys chose; a press that leaves the slider
//   where the keys put it chooses that value, sent when the press ends ("release").
const KEY_DEBOUNCE_MS = 600;

const KEYED_ENDS = {
  // The keys rested.
  rest: { power: "set", region: "ask" },
  // Tab forward, from the control to what follows it.
  tab: { power: "set", region: "ask" },
  // The focus left the control any other way: Shift+Tab, Escape, a redraw that took it away.
  away: { power: "set", region: "drop" },
  // Keys on another keyed control.
  keys: { power: "set", region: "drop" },
  // A press anywhere but on the control.
  press: { power: "set", region: "drop" },
  // A press on the control itself; its end, when the pointer moved nothing.
  retake: { power: "retake", region: "drop" },
  release: { power: "set", region: "drop" },
  // The pointer (or anything but the keys) changed the control: its value stands instead.
  replaced: { power: "forget", region: "forget" },
  // The unit stopped answering.
  silent: { power: "drop", region: "drop" },
};

// A key press changed `el`, the power slider or the region menu of unit `u`, to `value`.
function keyed(el, kind, u, value) {
  const before = state.input.debounced;
  if (before && before.el !== el) endKeyed("keys");
  else if (before) clearTimeout(before.timer);
  state.input.debounced = { el, kind, unit: u, value, showing: drawerShowing(), retaken: false,
    timer: setTimeout(() => endKeyed("rest"), KEY_DEBOUNCE_MS) };
}

// Ends the keyed choice, if one waits, the way `how` (a key of `KEYED_ENDS`) says. Answers
// whether the region's question was asked.
function endKeyed(how) {
  const d = state.input.debounced;
  if (!d) return false;
  clearTimeout(d.timer);
  let end = KEYED_ENDS[how][d.kind];
  if (end === "retake") {
    d.retaken = true;
    return false;
  }
  state.input.debounced = null;
  if (end === "ask") {
    const u = state.units.get(d.unit.id);
    const there = d.showing === drawerShowing() && d.el.isConnected && !!u && u.online;
    if (!there) end = "drop";
  }
  if (end === "set") setTo(d.unit, "tpc", d.value);
  else if (end === "ask") askZone(d.el, d.value);
  else if (end === "drop" && d.el.isConnected) {
    syncControl(d.el, true);
    renderDrawerSoon();
  }
  return end === "ask";
}

// The control the keys chose on, or null.
const keyedControl = () => state.input.debounced?.el ?? null;

function askZone(el, value) {
  ask({ key: "zone", value });
  el.blur();
  render();
}

// A unit that stops answering has no settings drawn: a question pending about it, asked
// or keyed, and a power keyed for it, are dropped, not acted on whenever it comes back.
function dropChoicesOf(id) {
  const showing = `unit:${id}`;
  if (state.confirm && state.confirm.showing === showing) state.confirm = null;
  if (state.draw.focusWait && state.draw.focusWait.showing === showing) state.draw.focusWait = null;
  if (state.input.debounced?.unit.id === id) endKeyed("silent");
}

function onChange(e) {
  const el = e.target;
  const u = selectedUnit();
  if (el instanceof Element && $("#drawer").contains(el) && onFeatureChange(el, u)) return;
  if (!u || !(el instanceof Element) || !$("#drawer").contains(el)) return;
  if (el.dataset.field === "tpc" || el.dataset.field === "zone") {
    const value = Number(el.value);
    const kind = el.dataset.field === "tpc" ? "power" : "region";
    if (state.input.keyed === el) {
      keyed(el, kind, u, value);
      return;
    }
    if (keyedControl() === el) endKeyed("replaced");
    if (kind === "region") {
      askZone(el, value);
      return;
    }
    el.blur();
    // A power the unit refused leaves it as it was: the drawer shows it so again.
    setTo(u, "tpc", value);
  } else if (el.dataset.act === "pick") {
    pick(u, el.dataset.value, el.checked);
  } else if (el.dataset.key === "name") {
    rename(u, el);
  }
}

function onInput(e) {
  const el = e.target;
  if (state.fieldError && el instanceof Element && el.dataset.key === state.fieldError.key) clearFieldError();
  if (el instanceof Element && (el.dataset.key === "name" || el.dataset.key === "delay") && $("#drawer").contains(el)) state.input.typed = el;
  if (el instanceof Element && el.dataset.key === "name" && !e.isComposing) keepNameShort(el);
  if (el instanceof Element && onFeatureInput(el)) return;
  if (el instanceof Element && el.dataset.field === "tpc") {
    const out = $("#tpc-value");
    if (out) out.textContent = signed(Number(el.value));
    // The drawer no longer shows what it last wrote: it is written again once the slider
    // lets the focus go.
    $("#drawer").__html = undefined;
    state.draw.drawerDirty = true;
  }
}

// A unit keeps at most 40 characters of a name. A field's own length limit counts the
// halves of an emoji as two, so a name of emoji would be cut at half its room: the
// field is held to 40 characters here instead.
const NAME_MAX_CHARS = 40;

function keepNameShort(el) {
  const chars = [...el.value];
  if (chars.length <= NAME_MAX_CHARS) return;
  const caret = [...el.value.slice(0, el.selectionStart ?? el.value.length)].length;
  el.value = chars.slice(0, NAME_MAX_CHARS).join("");
  const at = chars.slice(0, Math.min(caret, NAME_MAX_CHARS)).join("").length;
  el.setSelectionRange(at, at);
}

function onSubmit(e) {
  e.preventDefault();
  const form = e.target;
  if (form.id === "add-form") {
    addTyped($("#add-input"));
  } else if (onFeatureSubmit(form, selectedUnit())) {
    return;
  } else if (form.dataset.form === "delay") {
    const u = selectedUnit();
    if (u) setDelay(u, form.querySelector("[data-key=delay]"));
  }
}

function onKeydown(e) {
  if (onSparkKey(e)) return;
  // The question takes the focus from the Enter that asked it: that Enter held down
  // doesn't answer it as well.
  if (e.key === "Enter" && e.repeat && e.target instanceof Element && e.target.dataset.act === "confirm") {
    e.preventDefault();
    return;
  }
  const field = e.target instanceof Element ? e.target.dataset.field : undefined;
  if (field === "tpc" || field === "zone") state.input.keyed = e.target;
  // Tab forward from a keyed region goes to its question, drawn next to it.
  if (e.key === "Tab" && !e.shiftKey && !e.altKey && !e.ctrlKey && !e.metaKey && keyedControl() === e.target && endKeyed("tab")) {
    e.preventDefault();
    return;
  }
  if (e.key === "Enter" && e.target instanceof Element && e.target.dataset.key === "name") {
    // Leaving the field sends the name (its change event); the focus comes straight
    // back, so the keys go on from the field just used.
    e.preventDefault();
    e.target.blur();
    e.target.focus({ preventScroll: true });
    return;
  }
  if (e.key === "Escape" && question() && $("#drawer").contains(document.activeElement)) {
    // The question goes, not the drawer: the keys go on from the control that asked.
    focusSoon(askerKey(state.confirm));
    state.confirm = null;
    render();
    return;
  }
  if (e.key === "Escape" && (state.selected !== null || state.panel !== null)) {
    // The focus goes back to what opened the drawer: the unit's strip or the panel's button.
    const unit = selectedUnit();
    state.draw.focusNext = unit ? `#board [data-id="${CSS.escape(unit.id)}"]` : state.panel === "wifi" ? "#wifi-btn" : "#kits-btn";
    closeDrawer();
  }
}

function onFocusout(e) {
  onSparkFocusout();
  // Whatever was typed is sent or left behind: the page writes the field from now on.
  if (state.input.typed === e.target) {
    state.input.typed = null;
    state.draw.drawerDirty = true;
  }
  if (state.input.keyed === e.target) {
    state.input.keyed = null;
    if (keyedControl() === e.target) endKeyed("away");
  }
  if (state.draw.drawerDirty && $("#drawer").contains(e.target)) {
    state.draw.drawerDirty = false;
    setTimeout(render, 0);
  }
}

function onPointerdown(e) {
  state.input.pressed = e.target;
  state.input.keyed = null;
  const el = keyedControl();
  if (el) endKeyed(e.target instanceof Node && el.contains(e.target) ? "retake" : "press");
  if (state.sound && (!state.audio || state.audio.state !== "running")) unlockAudio();
}

function wireTopBar() {
  $("#find-btn").addEventListener("click", () => findUnits());
  $("#version-btn").addEventListener("click", () => checkForUpdate());
  $("#kits-btn").addEventListener("click", () => {
    state.panel = state.panel === "kits" ? null : "kits";
    state.selected = null;
    state.confirm = null;
    // A restore on its way, or what came of one the panel has not shown yet, stays as it is.
    const k = state.kit;
    if (k.unseen && state.panel === "kits") focusSoon("kit-results");
    if (!k.busy && !k.unseen) Object.assign(k, { open: null, results: null, error: null });
    render();
  });
  $("#wifi-btn").addEventListener("click", () => {
    state.panel = state.panel === "wifi" ? null : "wifi";
    state.selected = null;
    state.confirm = null;
    // An apply on its way, or what came of one the panel has not shown yet, stays as it is.
    const s = state.setup;
    if (!s.busy && !s.unseen) Object.assign(s, { picked: null, results: null, error: null, restarted: false });
    // Results the panel has not shown yet are what it opens for: brought into view.
    else if (state.panel === "wifi" && s.unseen && (s.results || s.error)) state.draw.revealInDrawer = s.results ? ".results" : ".section__note--warn";
    render();
  });
  $("#sound-btn").addEventListener("click", () => {
    state.sound = !state.sound;
    save("omvela.sound", state.sound);
    if (state.sound) chime("offline");
    render();
  });
  $("#demo-btn").addEventListener("click", () => toggleDemo(!state.demo));
  $("#demo-stop").addEventListener("click", () => toggleDemo(false));
  document.addEventListener("click", onClick);
  document.addEventListener("change", onChange);
  document.addEventListener("input", onInput);
  document.addEventListener("submit", onSubmit);
  document.addEventListener("pointermove", onSparkPointer);
  document.addEventListener("pointerdown", onPointerdown);
  // The press is over once its click (dispatched right after the release) has run.
  const released = () => setTimeout(() => {
    state.input.pressed = null;
    if (state.input.debounced?.retaken) endKeyed("release");
  }, 0);
  document.addEventListener("pointerup", released);
  document.addEventListener("pointercancel", released);
  document.addEventListener("keydown", onKeydown);
  document.addEventListener("focusout", onFocusout);
  addEventListener("resize", fitSummary);
}

// ---- start-up ---------------------------------------------------------------------

function everySecond() {
  for (const u of state.units.values()) note(u);
  if (state.selected !== null && state.history.has(state.selected)) renderDrawerSoon();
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
  // Neither read fails in the app; should one fail anyway, the page still starts and the
  // events fill the board.
  try {
    state.update = await api.invoke("update_status");
  } catch (err) {
    toast(errorText(err), true);
  }
  let listed = [];
  try {
    listed = await api.invoke("list_units");
  } catch (err) {
    toast(errorText(err), true);
  }
  // A view that arrived by event while the list was on its way is the newer one.
  for (const view of listed) {
    if (!state.units.has(view.id)) putUnit(undefined, view);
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
