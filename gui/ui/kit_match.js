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
//    those step 1 left, have it. So units that swapped names since the save swap back.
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
  const open = () => entries.filter((s) => !unitOf.has(s));
  const free = (kind) => units.filter((u) => u.kind === kind && !taken.has(u.id));
  // Within a step the saved units never compete: one is given a unit only where no other
  // open one has its radio address, name or address, and a unit has one of each. So
  // which is looked at first changes nothing.
  const step = (pick) => {
    for (const s of open()) {
      const u = pick(s);
      if (u) {
        unitOf.set(s, u);
        taken.add(u.id);
      }
    }
  };
  // `key` of a saved unit, `unitKey` of a known one: the single unit on each side with that value.
  const single = (s, key, unitKey) => {
    const value = key(s);
    if (value === null) return null;
    const rivals = open().filter((o) => o.kind === s.kind && key(o) === value);
    const found = free(s.kind).filter((u) => unitKey(u) === value);
    return rivals.length === 1 && found.length === 1 ? found[0] : null;
  };
  step((s) => (s.kind === "TX" ? single(s, (x) => text(x.radio), (u) => u.linkMac || null) : null));
  step((s) => single(s, (x) => text(x.name), (u) => u.name || null));
  step((s) => single(s, (x) => text(x.address), (u) => u.address));
  const unsure = new Map();
  for (const s of open()) {
    const name = text(s.name);
    const could = name === null ? [] : free(s.kind).filter((u) => u.name === name);
    if (could.length) unsure.set(s, could);
  }
  const claimed = new Set(taken);
  for (const could of unsure.values()) for (const u of could) claimed.add(u.id);
  const rows = entries.map((s) => ({ s, u: unitOf.get(s) || null, unsure: unsure.get(s) || null }));

  // A saved link's transmitter: the unit standing in for the saved transmitter with its
  // radio address; else the one transmitter the app knows with that radio address, or
  // with that name. Two of that name: which one cannot be told.
  const txs = units.filter((u) => u.kind === "TX");
  const txFor = (link) => {
    const radio = text(link && link.radio);
    const name = text(link && link.name);
    const mine = radio === null ? [] : rows.filter((r) => r.s.kind === "TX" && r.s.radio === radio);
    if (mine.length === 1 && mine[0].u) return { unit: mine[0].u };
    if (mine.length === 1 && mine[0].unsure) return { unsure: mine[0].unsure };
    const byRadio = radio === null ? [] : txs.filter((u) => u.linkMac === radio);
    if (byRadio.length === 1) return { unit: byRadio[0] };
    const byName = name === null ? [] : txs.filter((u) => u.name === name);
    if (byName.length === 1) return { unit: byName[0] };
    if (byName.length > 1) return { unsure: byName };
    return null;
  };
  return { rows, claimed, txFor };
}
