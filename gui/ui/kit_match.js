// Which unit the app knows now stands for each unit of a saved setup. A plain script,
// loaded before app.js, with no state of its own: the page's tests run it without a
// browser, over every order of a setup's units.
"use strict";

// `kit` is a saved setup as stored; `known` every unit in the table, online or not, in
// table order. A unit that never answered (its kind unknown) is nobody's: the app knows
// neither its name nor what it is.
//
// One rule, the same whatever order the setup lists its units in, each step over all of
// them before the next:
// 1. A transmitter is the one with its radio address, where one saved transmitter and one
//    known transmitter have it.
// 2. A name decides where exactly one saved unit and one known unit of that kind, among
//    those step 1 left, have it. So settings follow the names of units that swapped names
//    since the save.
// 3. Otherwise the saved address decides: the unit of that kind the app knows there, if
//    no step above took it. A unit that does not answer is still that saved unit's, so
//    nothing meant for it goes to a twin of the same name.
// 4. A saved unit still without one, whose name the units no step took bear, cannot be
//    told among them: the row stands for none of them, and no other row takes them.
//
// Answers {rows, claimed, txFor}: `rows` one {s, u, unsure} per saved unit, transmitters
// first, each group in saved order (u: its unit, online or not, or null; unsure: the
// units it could be, or null); `claimed` the ids of the units that a row stands for or
// could be; `txFor(link)` the transmitter of a saved link: {unit}, {unsure: units} or null.
function matchKit(kit, known) {
  const KINDS = ["TX", "RX", "RP"];
  const text = (v) => (typeof v === "string" && v !== "" ? v : null);
  // A setup read back from storage may have been edited by hand: keep what has a shape.
  const saved = (Array.isArray(kit.units) ? kit.units : [])
    .filter((s) => typeof s === "object" && s !== null && !Array.isArray(s) && KINDS.includes(s.kind));
  const entries = [...saved.filter((s) => s.kind === "TX"), ...saved.filter((s) => s.kind !== "TX")];
  const units = known.filter((u) => KINDS.includes(u.kind));
  const unitOf = new Map();
  const taken = new Set();
  // Kind and value → those of `list` (not yet paired) that have it.
  const byValue = (list, value) => {
    const out = new Map();
    for (const x of list) {
      const v = value(x);
      if (v === null) continue;
      const key = `${x.kind} ${v}`;
      if (!out.has(key)) out.set(key, []);
      out.get(key).push(x);
    }
    return out;
  };
  const open = () => entries.filter((s) => !unitOf.has(s));
  const free = () => units.filter((u) => !taken.has(u.id));
  // Pairs a saved unit and a known one where each is the only one of its side, of its
  // kind, with that value: no two saved units ever compete for a unit, so the order they
  // are looked at in changes nothing.
  const step = (savedValue, unitValue) => {
    const found = byValue(free(), unitValue);
    for (const [key, rivals] of byValue(open(), savedValue)) {
      const here = found.get(key);
      if (rivals.length !== 1 || !here || here.length !== 1) continue;
      unitOf.set(rivals[0], here[0]);
      taken.add(here[0].id);
    }
  };
  step((s) => (s.kind === "TX" ? text(s.radio) : null), (u) => u.linkMac || null);
  step((s) => text(s.name), (u) => u.name || null);
  step((s) => text(s.address), (u) => u.address || null);
  const bearing = byValue(free(), (u) => u.name || null);
  const unsure = new Map();
  for (const s of open()) {
    const could = text(s.name) === null ? null : bearing.get(`${s.kind} ${s.name}`);
    if (could) unsure.set(s, could);
  }
  const claimed = new Set(taken);
  for (const could of unsure.values()) for (const u of could) claimed.add(u.id);
  const rows = entries.map((s) => ({ s, u: unitOf.get(s) || null, unsure: unsure.get(s) || null }));

  // A saved link's transmitter: the unit standing in for the saved transmitter with its
  // radio address; else the one transmitter the app knows with that radio address, or
  // with that name. Two of that name: which one cannot be told.
  const txRows = byValue(rows.map((r) => ({ kind: r.s.kind, r })), (x) => (x.kind === "TX" ? text(x.r.s.radio) : null));
  const txByRadio = byValue(units, (u) => (u.kind === "TX" ? u.linkMac || null : null));
  const txByName = byValue(units, (u) => (u.kind === "TX" ? u.name || null : null));
  const txFor = (link) => {
    const radio = text(link && link.radio);
    const name = text(link && link.name);
    const mine = (radio !== null && txRows.get(`TX ${radio}`)) || [];
    if (mine.length === 1 && mine[0].r.u) return { unit: mine[0].r.u };
    if (mine.length === 1 && mine[0].r.unsure) return { unsure: mine[0].r.unsure };
    const byRadio = (radio !== null && txByRadio.get(`TX ${radio}`)) || [];
    if (byRadio.length === 1) return { unit: byRadio[0] };
    const byName = (name !== null && txByName.get(`TX ${name}`)) || [];
    if (byName.length === 1) return { unit: byName[0] };
    if (byName.length > 1) return { unsure: byName };
    return null;
  };
  return { rows, claimed, txFor };
}
