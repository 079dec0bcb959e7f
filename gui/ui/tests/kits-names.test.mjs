// Restoring a setup where units share a name, as two receivers still called by their
// factory name do: a setup saved with two "Wedge" receivers must give each its own
// settings, never one's to the other, answering or not. Which unit stands for which is
// run over every order by kit-match.test.mjs; here the restore view as the user reads it,
// every line naming a unit alike: by its name, and by its address too where another
// unit shares it.
import { test } from "node:test";
import assert from "node:assert/strict";
import { shared, openRecorded, shoot, clean, texts } from "./harness.mjs";

const env = shared();
const MAC_A = "02:4F:4D:56:00:01";
const MAC_B = "02:4F:4D:56:00:05";
const MAC_X = "02:00:00:00:00:77";
const id = (i) => `127.0.0.1:${52000 + i}`;
const at = Date.parse("2026-02-01T20:15:00Z");

// Snapshots written as the page writes them (the stored form is the same as ever).
const rx = (name, i, more = {}) => ({ kind: "RX", name, address: id(i), mute: false, link: { radio: MAC_A, name: "Stage left" },
  delay: { samples: 0, active: false }, rxAttenuator: false, ...more });
const tx = (name, i, radio, channel, more = {}) => ({ kind: "TX", name, address: id(i), radio, channel, tpc: 5, mute: false, ...more });
const ms50 = { delay: { samples: 2400, active: true } };
const ms10 = { delay: { samples: 480, active: true } };

const EITHER = "Cannot tell which of Wedge (127.0.0.1:52001) and Wedge (127.0.0.1:52002) this is; none of them is changed.";
const ELSE = "Balcony repeater, Drum riser, FOH rack, Spare";

// Each case: the units' new names and those that stop answering, the setup, and what its
// restore view shows, row by row (the unit, then its changes or its note), then the units
// left as they are and the channels shared.
const CASES = [
  {
    what: "two live Wedges, both saved, addresses kept: each by its address",
    live: { [id(1)]: "Wedge", [id(2)]: "Wedge" },
    units: [rx("Wedge", 2, ms50), rx("Wedge", 1, ms10)],
    rows: [
      ["Wedge (127.0.0.1:52002) RX", "Delay 12.5 ms → 50 ms"],
      ["Wedge (127.0.0.1:52001) RX", "Delay 0 ms → 10 ms", "Delay on"],
    ],
    others: `Stage left, ${ELSE}`,
    button: "Make 3 changes",
  },
  {
    what: "two live Wedges, both saved, addresses changed: neither is touched",
    live: { [id(1)]: "Wedge", [id(2)]: "Wedge" },
    units: [rx("Wedge", 12, ms50), rx("Wedge", 11, ms10)],
    rows: [["Wedge (127.0.0.1:52012) RX", EITHER], ["Wedge (127.0.0.1:52011) RX", EITHER]],
    others: `Stage left, ${ELSE}`,
    button: "Nothing to change",
  },
  {
    what: "two live Wedges, one saved, address kept: the one at its address, its twin left by its address",
    live: { [id(1)]: "Wedge", [id(2)]: "Wedge" },
    units: [rx("Wedge", 2, ms50)],
    rows: [["Wedge (127.0.0.1:52002) RX", "Delay 12.5 ms → 50 ms"]],
    others: `Stage left, Wedge (127.0.0.1:52001), ${ELSE}`,
    button: "Make 1 change",
  },
  {
    what: "two known Wedges, the one saved not answering: nothing goes to its twin",
    offline: ["Wedge 1"],
    live: { [id(1)]: "Wedge", [id(2)]: "Wedge" },
    units: [rx("Wedge", 1, ms50)],
    rows: [["Wedge (127.0.0.1:52001) RX", "Not responding, so it is not changed."]],
    others: `Stage left, Wedge (127.0.0.1:52002), ${ELSE}`,
    button: "Nothing to change",
  },
  {
    what: "two live Wedges, one saved, address changed: neither is touched",
    live: { [id(1)]: "Wedge", [id(2)]: "Wedge" },
    units: [rx("Wedge", 12, ms50)],
    rows: [["Wedge (127.0.0.1:52012) RX", EITHER]],
    others: `Stage left, ${ELSE}`,
    button: "Nothing to change",
  },
  {
    what: "two live Wedges; a Wedge saved at an address gone and another name at one's address: that one is the other's",
    live: { [id(1)]: "Wedge", [id(2)]: "Wedge" },
    units: [rx("Wedge", 12, ms50), rx("Monitor", 1, ms10)],
    rows: [
      ["Wedge (127.0.0.1:52012) RX", "Cannot tell whether Wedge (127.0.0.1:52002) is this one; it is not changed."],
      ["Wedge (127.0.0.1:52001) RX", "Name: Monitor", "Delay 0 ms → 10 ms", "Delay on"],
    ],
    others: `Stage left, ${ELSE}`,
    button: "Make 3 changes",
  },
  {
    what: "one live Wedge, two saved, addresses kept: each by its address, the other renamed back",
    live: { [id(1)]: "Wedge" },
    units: [rx("Wedge", 2, ms50), rx("Wedge", 1, ms10)],
    rows: [
      ["Wedge 2 RX", "Name: Wedge", "Delay 12.5 ms → 50 ms"],
      ["Wedge RX", "Delay 0 ms → 10 ms", "Delay on"],
    ],
    others: `Stage left, ${ELSE}`,
    button: "Make 4 changes",
  },
  {
    what: "one live Wedge, two saved, addresses changed: it is neither's",
    live: { [id(1)]: "Wedge" },
    units: [rx("Wedge", 12, ms50), rx("Wedge", 11, ms10)],
    rows: [
      ["Wedge (127.0.0.1:52012) RX", "Cannot tell whether Wedge (127.0.0.1:52001) is this one; it is not changed."],
      ["Wedge (127.0.0.1:52011) RX", "Cannot tell whether Wedge (127.0.0.1:52001) is this one; it is not changed."],
    ],
    others: `Stage left, Wedge 2, ${ELSE}`,
    button: "Nothing to change",
  },
  {
    what: "one live Wedge, one saved, address changed: found by its name",
    live: { [id(1)]: "Wedge" },
    units: [rx("Wedge", 12, ms10)],
    rows: [["Wedge RX", "Delay 0 ms → 10 ms", "Delay on"]],
    others: `Stage left, Wedge 2, ${ELSE}`,
    button: "Make 2 changes",
  },
  {
    what: "two live transmitters of one name, addresses changed: each by its radio address",
    live: { [id(4)]: "Stage left" },
    units: [tx("Stage left", 14, MAC_B, 157, { mute: true }), tx("Stage left", 10, MAC_A, 149)],
    rows: [["Stage left (127.0.0.1:52004) TX", "Mute audio"], ["Stage left (127.0.0.1:52000) TX", "Already matches."]],
    others: "Wedge 1, Wedge 2, Balcony repeater, FOH rack, Spare",
    button: "Make 1 change",
  },
  {
    what: "a receiver's transmitter by a name two transmitters have: which one cannot be told; both would share a channel",
    live: { [id(4)]: "Stage left" },
    units: [tx("Stage left", 4, MAC_B, 149), rx("Wedge 1", 1, { link: { radio: MAC_X, name: "Stage left" } })],
    rows: [
      ["Stage left (127.0.0.1:52004) TX", "Channel 157 → 149"],
      ["Wedge 1 RX", "Cannot tell which of the 2 transmitters named Stage left is its transmitter; left as it is"],
    ],
    others: "Stage left (127.0.0.1:52000), Wedge 2, Balcony repeater, FOH rack, Spare",
    button: "Make 1 change",
    warn: ["Stage left (127.0.0.1:52000), Stage left (127.0.0.1:52004) would share channel 149."],
  },
  {
    what: "a receiver's transmitter not answering: not linked to another",
    offline: ["Stage left"],
    unlinked: [id(1)],
    units: [rx("Wedge 1", 1)],
    rows: [["Wedge 1 RX", "Its transmitter, Stage left, is not responding; left as it is"]],
    others: "Wedge 2, Balcony repeater, Drum riser, FOH rack, Spare",
    button: "Nothing to change",
  },
];

// The restore view: each row's unit and what it says, the units left as they are, the
// channels shared and the restore button.
const view = (page) => page.evaluate(() => ({
  rows: [...document.querySelectorAll(".kitrow")].map((el) =>
    [...el.querySelectorAll(".kitrow__name, .kitrow__changes li, .kitrow__note")].map((x) => x.textContent)),
  others: document.querySelector(".kitrows + .section__note")?.textContent.replace(/^Not in this setup, left as they are: (.*)\.$/, "$1") ?? null,
  warn: [...document.querySelectorAll("#drawer .section__note--warn")].map((x) => x.textContent),
  button: document.querySelector("[data-key=kit-apply]").textContent,
}));

// The demo with `kits` saved; the units named `offline` stop answering, then those in
// `live` take their new names and those `unlinked` lose their link.
async function pageWith({ live = {}, offline = [], unlinked = [] }, kits) {
  const p = await openRecorded(env.browser, env.origin, {
    query: "?demo&panel=kits", storage: { "omvela.kits": JSON.stringify(kits) }, viewport: { width: 1360, height: 1200 },
  });
  await p.page.evaluate(async ([offline, names, unlinked]) => {
    for (const name of offline) omvelaPreview.poke(name, { online: false });
    for (const [u, name] of Object.entries(names)) await omvelaPreview.invoke("rename_unit", { id: u, name });
    for (const u of unlinked) await omvelaPreview.invoke("apply", { id: u, action: { type: "unlink" } });
  }, [offline, live, unlinked]);
  await p.tick();
  return p;
}

for (const [n, c] of CASES.entries()) {
  test(`restore view: ${c.what}`, async () => {
    const p = await pageWith(c, [{ name: "Show", at, units: c.units }]);
    const { page } = p;
    await page.click("[data-key=kit-open-0]");
    await p.tick();
    assert.deepEqual(await view(page), { rows: c.rows, others: c.others, warn: c.warn ?? [], button: c.button });
    if (n === 1) await shoot(page, "kits-names-unsure");
    if (n === 3) await shoot(page, "kits-names-offline-twin");
    if (n === 5) await shoot(page, "kits-names-address-taken");
    if (n === 10) await shoot(page, "kits-names-transmitter-unsure");
    await clean(p);
  });
}

// Restores: what is sent, and the results, named as the rows named their units before.
const RESTORES = [
  {
    what: "two live Wedges restored by address: each gets its own delay",
    setup: CASES[0],
    sent: [[id(2), "delay", 2400], [id(2), "delayActive", true], [id(1), "delay", 480], [id(1), "delayActive", true]],
    results: [["Wedge (127.0.0.1:52002)", "Delay 12.5 ms → 50 ms."], ["Wedge (127.0.0.1:52001)", "Delay 0 ms → 10 ms; Delay on."]],
    after: [["Wedge (127.0.0.1:52002) RX", "Already matches."], ["Wedge (127.0.0.1:52001) RX", "Already matches."]],
  },
  {
    what: "the one live Wedge restored beside a saved Wedge not here: both by their addresses",
    setup: { live: { [id(1)]: "Wedge" }, units: [rx("Wedge", 1, ms10), rx("Wedge", 30, ms50)] },
    sent: [[id(1), "delay", 480], [id(1), "delayActive", true]],
    results: [["Wedge (127.0.0.1:52001)", "Delay 0 ms → 10 ms; Delay on."]],
    after: [["Wedge (127.0.0.1:52001) RX", "Already matches."], ["Wedge (127.0.0.1:52030) RX", "Not found: not responding, or not on this network."]],
  },
];

for (const [n, c] of RESTORES.entries()) {
  test(`restored: ${c.what}; the results name the units as their rows did`, async () => {
    const p = await pageWith(c.setup, [{ name: "Show", at, units: c.setup.units }]);
    const { page } = p;
    await page.click("[data-key=kit-open-0]");
    await p.tick();
    const rows = await texts(page, ".kitrow:not(.kitrow--missing) .kitrow__name > bdi");
    await page.evaluate(() => { window.__calls = []; });
    await page.click("[data-key=kit-apply]");
    await p.tick();
    await page.click("[data-key=kit-apply-yes]");
    await p.until(() => !state.kit.busy, "the restore ends");
    await p.tick();
    const sent = await page.evaluate(() => window.__calls.filter(([cmd]) => cmd === "apply").map(([, a]) => [a.id, a.action.type, a.action.value]));
    assert.deepEqual(sent, c.sent);
    const results = await page.locator(".result").evaluateAll((els) => els.map((el) =>
      [el.querySelector(".result__name").textContent, el.querySelector(".result__text").textContent]));
    assert.deepEqual(results, c.results);
    assert.deepEqual(results.map(([name]) => name), rows);
    assert.deepEqual((await view(page)).rows, c.after);
    if (n === 0) await shoot(page, "kits-names-restored");
    await clean(p);
  });
}

test("the saved Wedge not answering: a restore sends nothing, to it or to its twin", async () => {
  const c = CASES[3];
  const p = await pageWith(c, [{ name: "Show", at, units: c.units }]);
  const { page } = p;
  await page.click("[data-key=kit-open-0]");
  await p.tick();
  await page.evaluate(() => { window.__calls = []; });
  // As the restore button would, were it not disabled.
  await page.evaluate(() => runKit(state.kits[0]));
  await p.tick(500);
  assert.deepEqual(await page.evaluate(() => window.__calls.filter(([cmd]) => cmd !== "wifi_status")), []);
  await clean(p);
});
