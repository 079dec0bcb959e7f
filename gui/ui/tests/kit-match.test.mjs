// Which known unit stands for each unit of a saved setup, run without a browser. Every
// case runs in every order of the setup's units and with every set of the known units
// not answering: neither may change which unit a saved one is. Names shared or unique ×
// addresses kept or changed × kinds × radio addresses.
import { test } from "node:test";
import assert from "node:assert/strict";
import { script } from "./scripts.mjs";

const { matchKit } = script("kit_match.js", ["matchKit"]);

const MAC_A = "02:4F:4D:56:00:01";
const MAC_B = "02:4F:4D:56:00:05";
const MAC_X = "02:00:00:00:00:77";
const at = (port) => `127.0.0.1:${52000 + port}`;

// A unit the app knows, as its view has it, and a saved one, as a setup stores it.
const known = (port, kind, name, linkMac = null) => ({ id: at(port), address: at(port), kind, name, linkMac, online: true });
const saved = (port, kind, name, radio) => ({ kind, name, address: at(port), ...(kind === "TX" ? { radio: radio ?? null } : {}) });

// Each case: the units known, the setup, and per saved unit (in the setup's order) its
// unit's port, "?" and the ports of the units it could be, or null when none is found.
const CASES = [
  {
    what: "a unique name at its address",
    known: [known(1, "RX", "Wedge")],
    saved: [saved(1, "RX", "Wedge")],
    want: [1],
  },
  {
    what: "a unique name whose address changed: found by the name",
    known: [known(1, "RX", "Wedge")],
    saved: [saved(11, "RX", "Wedge")],
    want: [1],
  },
  {
    what: "two uniquely named units that swapped names: each by its name",
    known: [known(1, "RX", "Wedge 2"), known(2, "RX", "Wedge 1")],
    saved: [saved(1, "RX", "Wedge 1"), saved(2, "RX", "Wedge 2")],
    want: [2, 1],
  },
  {
    what: "a shared name, one saved at its address: that unit, answering or not, and never its twin",
    known: [known(1, "RX", "Wedge"), known(2, "RX", "Wedge")],
    saved: [saved(1, "RX", "Wedge")],
    want: [1],
  },
  {
    what: "a shared name, both saved at their addresses: each by its address",
    known: [known(1, "RX", "Wedge"), known(2, "RX", "Wedge")],
    saved: [saved(2, "RX", "Wedge"), saved(1, "RX", "Wedge")],
    want: [2, 1],
  },
  {
    what: "a shared name, both saved at changed addresses: neither can be told",
    known: [known(1, "RX", "Wedge"), known(2, "RX", "Wedge")],
    saved: [saved(12, "RX", "Wedge"), saved(11, "RX", "Wedge")],
    want: [["?", 1, 2], ["?", 1, 2]],
  },
  {
    what: "a shared name, one saved at a changed address: it could be either",
    known: [known(1, "RX", "Wedge"), known(2, "RX", "Wedge")],
    saved: [saved(12, "RX", "Wedge")],
    want: [["?", 1, 2]],
  },
  {
    what: "one unit of a name two saved units have, both at their addresses: each by its address",
    known: [known(1, "RX", "Wedge"), known(2, "RX", "Wedge 2")],
    saved: [saved(2, "RX", "Wedge"), saved(1, "RX", "Wedge")],
    want: [2, 1],
  },
  {
    what: "one unit of a name two saved units have, addresses changed: it could be either's",
    known: [known(1, "RX", "Wedge"), known(2, "RX", "Wedge 2")],
    saved: [saved(12, "RX", "Wedge"), saved(11, "RX", "Wedge")],
    want: [["?", 1], ["?", 1]],
  },
  {
    what: "a shared name at a changed address beside another saved unit's address: that address is the other's",
    known: [known(1, "RX", "Wedge"), known(2, "RX", "Wedge")],
    saved: [saved(12, "RX", "Wedge"), saved(1, "RX", "Monitor")],
    want: [["?", 2], 1],
  },
  {
    what: "a unique name decides before another saved unit's address",
    known: [known(1, "RX", "Wedge")],
    saved: [saved(11, "RX", "Wedge"), saved(1, "RX", "Monitor")],
    want: [1, null],
  },
  {
    what: "kinds apart: a receiver and a transmitter of one name are each their own kind's",
    known: [known(1, "RX", "Wedge"), known(2, "TX", "Wedge", MAC_A)],
    saved: [saved(11, "RX", "Wedge"), saved(12, "TX", "Wedge", MAC_X)],
    want: [1, 2],
  },
  {
    what: "transmitters of one name at changed addresses: each by its radio address",
    known: [known(0, "TX", "Stage left", MAC_A), known(4, "TX", "Stage left", MAC_B)],
    saved: [saved(14, "TX", "Stage left", MAC_B), saved(10, "TX", "Stage left", MAC_A)],
    want: [4, 0],
  },
  {
    what: "a transmitter whose radio address changed and name did not: by its name",
    known: [known(0, "TX", "Stage left", MAC_A)],
    saved: [saved(9, "TX", "Stage left", MAC_X)],
    want: [0],
  },
  {
    what: "a transmitter another saved one has by radio address is not taken by name",
    known: [known(0, "TX", "Stage left", MAC_A)],
    saved: [saved(4, "TX", "Drum riser", MAC_A), saved(10, "TX", "Stage left", MAC_X)],
    want: [0, null],
  },
  {
    what: "units without a name: by their address",
    known: [known(1, "RX", null), known(2, "RX", null)],
    saved: [saved(2, "RX", null), saved(11, "RX", null)],
    want: [2, null],
  },
  {
    what: "a unit never reached at the saved address is nobody's: the unique name decides",
    known: [known(1, null, null), known(2, "RX", "Wedge")],
    saved: [saved(1, "RX", "Wedge")],
    want: [2],
  },
  {
    what: "a unit never reached at the saved address of a name not here: not found",
    known: [known(1, null, null)],
    saved: [saved(1, "RX", "Monitor")],
    want: [null],
  },
  {
    what: "two saved units at one address (a setup edited by hand): the address decides neither",
    known: [known(1, "RX", "Wedge")],
    saved: [saved(1, "RX", "Monitor"), saved(1, "RX", "Mixer")],
    want: [null, null],
  },
];

function* orders(list) {
  if (list.length <= 1) {
    yield [...list];
    return;
  }
  for (const [i, x] of list.entries()) for (const rest of orders(list.filter((_, j) => j !== i))) yield [x, ...rest];
}

// The known units with every set of them not answering.
function* answering(units) {
  for (let mask = 0; mask < 1 << units.length; mask++) yield units.map((u, i) => ({ ...u, online: !(mask & (1 << i)) }));
}

const port = (u) => Number(u.id.split(":")[1]) - 52000;

// What the match says of each saved unit, in the setup's order as the case wrote it, and
// that it never contradicts itself: no unit is two rows' unit, none a row could be is
// another row's, and every unit named is counted as claimed.
function outcome(c, units, setup) {
  const { rows, claimed } = matchKit({ units: setup }, units);
  const mine = rows.map((r) => r.u?.id).filter(Boolean);
  assert.equal(new Set(mine).size, mine.length, "a unit is the unit of two rows");
  for (const r of rows) {
    for (const u of r.unsure || []) assert.ok(!mine.includes(u.id), `${u.id} is held by a row and taken by another`);
    for (const u of [r.u, ...(r.unsure || [])].filter(Boolean)) assert.ok(claimed.has(u.id), `${u.id} is not counted as claimed`);
  }
  assert.deepEqual(rows.map((r) => r.s.kind), [...setup].sort((a, b) => (b.kind === "TX") - (a.kind === "TX")).map((s) => s.kind),
    "transmitters come first");
  return c.saved.map((s) => {
    const r = rows.find((x) => x.s === s);
    return r.u ? port(r.u) : r.unsure ? ["?", ...r.unsure.map(port).sort((a, b) => a - b)] : null;
  });
}

for (const c of CASES) {
  test(`restore match: ${c.what}`, () => {
    for (const units of answering(c.known)) {
      for (const setup of orders(c.saved)) {
        const how = `${setup.map((s) => `${s.name}@${port({ id: s.address })}`).join(", ")}; ` +
          `not answering: ${units.filter((u) => !u.online).map(port).join(", ") || "none"}`;
        assert.deepEqual(outcome(c, units, setup), c.want, how);
      }
    }
  });
}

test("restore match: what a stored setup holds beside its units is passed over", () => {
  const units = [known(1, "RX", "Wedge")];
  for (const setup of [{}, { units: null }, { units: "x" }, { units: [null, 3, [], { kind: "XX", name: "Wedge" }] }]) {
    const { rows, claimed } = matchKit(setup, units);
    assert.deepEqual([rows, [...claimed]], [[], []]);
  }
});

// The transmitter of a saved link, in each setup: its port, "?" and the ports it could be, or null.
const LINKS = [
  {
    what: "the unit standing in for the saved transmitter of that radio address, answering or not, found by its address",
    known: [known(0, "TX", "Stage left", MAC_A), known(4, "TX", "Stage left", MAC_B)],
    saved: [saved(4, "TX", "Main", MAC_X), saved(10, "TX", "Drum riser", MAC_A)],
    link: { radio: MAC_X, name: "Main" },
    want: 4,
  },
  {
    what: "a saved transmitter that cannot be told: nor can its receivers' transmitter",
    known: [known(0, "TX", "Stage left", MAC_A), known(4, "TX", "Stage left", MAC_B)],
    saved: [saved(10, "TX", "Stage left", MAC_X)],
    link: { radio: MAC_X, name: "Stage left" },
    want: ["?", 0, 4],
  },
  {
    what: "a saved transmitter that cannot be told, beside a twin found by radio address: one of those two",
    known: [known(0, "TX", "Stage left", MAC_A), known(4, "TX", "Stage left", MAC_B), known(5, "TX", "Stage left", null)],
    saved: [saved(0, "TX", "Stage left", MAC_A), saved(10, "TX", "Stage left", MAC_X)],
    link: { radio: MAC_X, name: "Stage left" },
    want: ["?", 4, 5],
  },
  {
    what: "no saved transmitter: the known one with that radio address",
    known: [known(0, "TX", "Stage left", MAC_A), known(4, "TX", "Drum riser", MAC_B)],
    saved: [],
    link: { radio: MAC_B, name: "Stage left" },
    want: 4,
  },
  {
    what: "no radio address known: the one transmitter of that name",
    known: [known(0, "TX", "Stage left", MAC_A), known(4, "TX", "Drum riser", MAC_B)],
    saved: [],
    link: { radio: MAC_X, name: "Stage left" },
    want: 0,
  },
  {
    what: "two transmitters of that name: which one cannot be told",
    known: [known(0, "TX", "Stage left", MAC_A), known(4, "TX", "Stage left", MAC_B), known(1, "RX", "Stage left")],
    saved: [],
    link: { radio: MAC_X, name: "Stage left" },
    want: ["?", 0, 4],
  },
  {
    what: "none by radio address or name",
    known: [known(0, "TX", "Stage left", MAC_A)],
    saved: [],
    link: { radio: MAC_X, name: "Old stage" },
    want: null,
  },
];

for (const c of LINKS) {
  test(`restore link: ${c.what}`, () => {
    for (const units of answering(c.known)) {
      for (const setup of orders(c.saved)) {
        const found = matchKit({ units: setup }, units).txFor(c.link);
        const got = found === null ? null : found.unit ? port(found.unit) : ["?", ...found.unsure.map(port).sort((a, b) => a - b)];
        assert.deepEqual(got, c.want);
      }
    }
  });
}
