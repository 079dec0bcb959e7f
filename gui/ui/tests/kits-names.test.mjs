// Restoring a setup where units share a name, as two receivers still called by their
// factory name do: a setup saved with two "Wedge" receivers must give each its own
// settings, however the units are listed. Setups × names shared or unique × addresses
// kept or changed.
import { test } from "node:test";
import assert from "node:assert/strict";
import { shared, openRecorded, shoot, clean, texts } from "./harness.mjs";

const env = shared();
const MAC_A = "02:4F:4D:56:00:01";
const MAC_B = "02:4F:4D:56:00:05";
const id = (i) => `127.0.0.1:${52000 + i}`;
const at = Date.parse("2026-02-01T20:15:00Z");

// Snapshots written as the page writes them (the stored form is the same as ever).
const rx = (name, i, more = {}) => ({ kind: "RX", name, address: id(i), mute: false, link: { radio: MAC_A, name: "Stage left" },
  delay: { samples: 0, active: false }, rxAttenuator: false, ...more });
const tx = (name, i, radio, channel, more = {}) => ({ kind: "TX", name, address: id(i), radio, channel, tpc: 5, mute: false, ...more });
const ms50 = { delay: { samples: 2400, active: true } };
const ms10 = { delay: { samples: 480, active: true } };

const NOT_EITHER = "Cannot tell which of the units named “Wedge” this is; none of them is changed.";
const NOT_THIS = "Cannot tell whether the unit named “Wedge” is this one; it is not changed.";

// Each case: the live units' new names, the setup, and what its restore view shows, row
// by row (the unit, then its changes or its note), then the units left as they are.
const CASES = [
  {
    what: "two live Wedges, both saved, addresses kept: each by its address",
    live: { [id(1)]: "Wedge", [id(2)]: "Wedge" },
    units: [rx("Wedge", 2, ms50), rx("Wedge", 1, ms10)],
    rows: [
      ["Wedge RX · 127.0.0.1:52002", "Delay 12.5 ms → 50 ms"],
      ["Wedge RX · 127.0.0.1:52001", "Delay 0 ms → 10 ms", "Delay on"],
    ],
    others: "Stage left, Balcony repeater, Drum riser, FOH rack, Spare",
  },
  {
    what: "two live Wedges, both saved, addresses changed: neither is touched",
    live: { [id(1)]: "Wedge", [id(2)]: "Wedge" },
    units: [rx("Wedge", 12, ms50), rx("Wedge", 11, ms10)],
    rows: [["Wedge RX · 127.0.0.1:52012", NOT_EITHER], ["Wedge RX · 127.0.0.1:52011", NOT_EITHER]],
    others: "Stage left, Balcony repeater, Drum riser, FOH rack, Spare",
  },
  {
    what: "two live Wedges, one saved, address kept: the one at its address, its twin left by its address",
    live: { [id(1)]: "Wedge", [id(2)]: "Wedge" },
    units: [rx("Wedge", 2, ms50)],
    rows: [["Wedge RX", "Delay 12.5 ms → 50 ms"]],
    others: "Stage left, Wedge (127.0.0.1:52001), Balcony repeater, Drum riser, FOH rack, Spare",
  },
  {
    what: "two live Wedges, one saved, address changed: neither is touched",
    live: { [id(1)]: "Wedge", [id(2)]: "Wedge" },
    units: [rx("Wedge", 12, ms50)],
    rows: [["Wedge RX", NOT_EITHER]],
    others: "Stage left, Balcony repeater, Drum riser, FOH rack, Spare",
  },
  {
    what: "one live Wedge, two saved, addresses kept: each by its address, the other renamed back",
    live: { [id(1)]: "Wedge" },
    units: [rx("Wedge", 2, ms50), rx("Wedge", 1, ms10)],
    rows: [
      ["Wedge 2 RX", "Name: Wedge", "Delay 12.5 ms → 50 ms"],
      ["Wedge RX", "Delay 0 ms → 10 ms", "Delay on"],
    ],
    others: "Stage left, Balcony repeater, Drum riser, FOH rack, Spare",
  },
  {
    what: "one live Wedge, two saved, addresses changed: it is neither's",
    live: { [id(1)]: "Wedge" },
    units: [rx("Wedge", 12, ms50), rx("Wedge", 11, ms10)],
    rows: [["Wedge RX · 127.0.0.1:52012", NOT_THIS], ["Wedge RX · 127.0.0.1:52011", NOT_THIS]],
    others: "Stage left, Wedge 2, Balcony repeater, Drum riser, FOH rack, Spare",
  },
  {
    what: "one live Wedge, one saved, address changed: found by its name",
    live: { [id(1)]: "Wedge" },
    units: [rx("Wedge", 12, ms10)],
    rows: [["Wedge RX", "Delay 0 ms → 10 ms", "Delay on"]],
    others: "Stage left, Wedge 2, Balcony repeater, Drum riser, FOH rack, Spare",
  },
  {
    what: "two live transmitters of one name, addresses changed: each by its radio address",
    live: { [id(4)]: "Stage left" },
    units: [tx("Stage left", 14, MAC_B, 157, { mute: true }), tx("Stage left", 10, MAC_A, 149)],
    rows: [["Stage left TX · 127.0.0.1:52004", "Mute audio"], ["Stage left TX · 127.0.0.1:52000", "Already matches."]],
    others: "Wedge 1, Wedge 2, Balcony repeater, FOH rack, Spare",
  },
];

// The restore view: each row's unit and what it says, then the units left as they are.
const view = (page) => page.evaluate(() => ({
  rows: [...document.querySelectorAll(".kitrow")].map((el) =>
    [...el.querySelectorAll(".kitrow__name, .kitrow__changes li, .kitrow__note")].map((x) => x.textContent)),
  others: document.querySelector(".kitrows + .section__note")?.textContent.replace(/^Not in this setup, left as they are: (.*)\.$/, "$1") ?? null,
}));

async function pageWith(live, kits) {
  const p = await openRecorded(env.browser, env.origin, {
    query: "?demo&panel=kits", storage: { "omvela.kits": JSON.stringify(kits) }, viewport: { width: 1360, height: 1200 },
  });
  await p.page.evaluate((names) => Promise.all(Object.entries(names).map(([u, name]) =>
    omvelaPreview.invoke("rename_unit", { id: u, name }))), live);
  await p.tick();
  return p;
}

for (const [n, c] of CASES.entries()) {
  test(`restore view: ${c.what}`, async () => {
    const p = await pageWith(c.live, [{ name: "Show", at, units: c.units }]);
    const { page } = p;
    await page.click("[data-key=kit-open-0]");
    await p.tick();
    assert.deepEqual(await view(page), { rows: c.rows, others: c.others });
    if (n === 1) await shoot(page, "kits-names-unsure");
    await clean(p);
  });
}

test("two live Wedges restored by address: each gets its own delay, and the results say which is which", async () => {
  const p = await pageWith({ [id(1)]: "Wedge", [id(2)]: "Wedge" }, [{ name: "Show", at, units: CASES[0].units }]);
  const { page } = p;
  await page.click("[data-key=kit-open-0]");
  await p.tick();
  await page.evaluate(() => { window.__calls = []; });
  await page.click("[data-key=kit-apply]");
  await p.tick();
  await page.click("[data-key=kit-apply-yes]");
  await p.until(() => !state.kit.busy, "the restore ends");
  await p.tick();
  const sent = await page.evaluate(() => window.__calls.filter(([c]) => c === "apply").map(([, a]) => [a.id, a.action.type, a.action.value]));
  assert.deepEqual(sent, [
    [id(2), "delay", 2400], [id(2), "delayActive", true],
    [id(1), "delay", 480], [id(1), "delayActive", true],
  ]);
  assert.deepEqual(await texts(page, ".result__name"), ["Wedge (127.0.0.1:52002)", "Wedge (127.0.0.1:52001)"]);
  assert.deepEqual(await texts(page, ".result__text"), ["Delay 12.5 ms → 50 ms.", "Delay 0 ms → 10 ms; Delay on."]);
  assert.deepEqual((await view(page)).rows, [["Wedge RX · 127.0.0.1:52002", "Already matches."], ["Wedge RX · 127.0.0.1:52001", "Already matches."]]);
  await shoot(page, "kits-names-restored");
  await clean(p);
});
