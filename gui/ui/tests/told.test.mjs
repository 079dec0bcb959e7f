// A change told as failed that its unit makes after all: a unit that answers late, or
// whose answer is lost on the way, reports the new value seconds after the page said
// "timed out". The failure is told first, in its own words; once the unit reports the
// value, the page says so where the user is: in place of the failure's notice while it
// shows, beside the field or in the note it was told in, else in a notice naming the unit.
// Every drawer change, the link run and a restore, with the drawer left or still showing
// and two units of one name.
import { test } from "node:test";
import assert from "node:assert/strict";
import { shared, openHeld, savedShow, shoot, clean } from "./harness.mjs";

const env = shared();
const ID = { "Stage left": "127.0.0.1:52000", "Wedge 1": "127.0.0.1:52001", "Wedge 2": "127.0.0.1:52002", "Drum riser": "127.0.0.1:52004", Spare: "127.0.0.1:52006" };
const MAC_A = "02:4F:4D:56:00:01";
const TIMED_OUT = "timed out waiting for reply (3 s)";
const SINCE = `${TIMED_OUT}, yet the unit has reported it made since.`;

// The demo with `query`, prepared by `prepare` while the units answer at once; from then
// on every setting, rename and link waits until the test answers it.
const open = (query, prepare) => openHeld(env.browser, env.origin, query, prepare);

// The waiting change is told as failed: the unit's answer timed out (a link run: the
// receiver did not link).
async function timedOut(p) {
  await p.until(() => omvelaPreview.awaiting() + __held.length > 0, "a change waits for its unit");
  await p.page.evaluate((text) => {
    if (omvelaPreview.awaiting()) return omvelaPreview.answer({ refuse: text });
    const h = __held.shift();
    if (h.cmd === "link_units") return h.ok(h.args.receivers.map((id) => ({ id, linked: false })));
    return h.no(text);
  }, TIMED_OUT);
  await p.tick(100);
}

// The unit reports `changes` made: by its id, since two units may share a name.
const reports = (id, changes) => async (p) => {
  await p.page.evaluate(([id, changes]) => omvelaPreview.poke(id, changes), [id, changes]);
  await p.tick(100);
};

const notices = (page) => page.evaluate(() => [...document.querySelectorAll(".toast")]
  .map((t) => (t.classList.contains("toast--error") ? `! ${t.textContent}` : t.textContent)));
const strip = (p, id) => p.page.click(`#board [data-id='${id}']`).then(() => p.tick());
const click = (selector) => async (p) => {
  await p.page.click(`#drawer ${selector}`);
  await p.tick();
};

// The changes, each made in the unit's drawer.
const CHANGES = {
  region: async (p) => {
    await p.page.selectOption("#drawer [data-key=zone]", "2");
    await p.tick();
    await click("[data-key=zone-yes]")(p);
  },
  power: async (p) => {
    await p.page.focus("#drawer [data-key=tpc]");
    await p.page.keyboard.press("ArrowRight");
    await p.page.keyboard.press("ArrowRight");
    await p.tick(1000);
  },
  delay: async (p) => {
    await p.page.fill("#drawer [data-key=delay]", "20");
    await p.page.keyboard.press("Enter");
    await p.tick();
  },
  "delay off": click("[data-key=delayActive]"),
  mute: click("[data-key=mute]"),
  channel: click("[data-key=ch-153]"),
  "input attenuator": click("[data-key=rxAttenuator]"),
  "automatic restart": click("[data-key=autoReboot]"),
  Quenzo: async (p) => {
    await click("[data-key=quenzo]")(p);
    await click("[data-key=quenzo-yes]")(p);
  },
  "linking mode": click("[data-key=linkingMode]"),
  unlink: click("[data-key=unlink]"),
  name: async (p) => {
    await p.page.fill("#drawer .drawer__name", "Main");
    await p.page.keyboard.press("Enter");
    await p.tick();
  },
  link: async (p) => {
    await click(`[data-key='pick-${ID.Spare}']`)(p);
    await click("[data-key=link]")(p);
  },
};

// Where the user is when the failure is told, and when the unit reports the change.
const MOVES = {
  stays: async () => {},
  "to Drum riser": (p) => strip(p, ID["Drum riser"]),
  "closed by Escape": async (p) => {
    await p.page.keyboard.press("Escape");
    await p.tick();
  },
};
// The failure's notice has gone by the time the unit reports.
const later = (p) => p.tick(8000);

// Wedge 2 renamed "Wedge 1" before the change.
const twins = (p) => p.page.evaluate(() => omvelaPreview.poke("Wedge 2", { name: "Wedge 1" })).then(() => p.tick());

const ROWS = [
  { change: "region", unit: "Stage left", move: "stays", made: { zone: { value: 2, name: "Canada" } },
    told: [`! ${TIMED_OUT}`], notices: [`Region USA → Canada: ${SINCE}`] },
  { change: "power", unit: "Stage left", move: "to Drum riser", made: { tpc: 7 },
    told: [`! Stage left: ${TIMED_OUT}`], notices: [`Stage left: Power +5 → +7: ${SINCE}`] },
  { change: "delay", unit: "Wedge 2", move: "stays", later, made: { delay: { samples: 960, active: true, ms: 20 } },
    told: [`! ${TIMED_OUT}`], notices: [`Delay 12.5 ms → 20 ms: ${SINCE}`] },
  { change: "delay off", unit: "Wedge 2", move: "to Drum riser", later, made: { delay: { samples: 600, active: false, ms: 12.5 } },
    told: [`! Wedge 2: ${TIMED_OUT}`], notices: [`Wedge 2: Delay off: ${SINCE}`] },
  { change: "mute", unit: "Wedge 2", prepare: twins, move: "to Drum riser", made: { mute: true },
    told: [`! Wedge 1 (${ID["Wedge 2"]}): ${TIMED_OUT}`], notices: [`Wedge 1 (${ID["Wedge 2"]}): Mute audio: ${SINCE}`] },
  { change: "channel", unit: "Stage left", move: "stays", made: { channel: 153 },
    told: [`! ${TIMED_OUT}`], notices: [`Channel 149 → 153: ${SINCE}`] },
  { change: "input attenuator", unit: "Wedge 1", move: "closed by Escape", made: { rxAttenuator: true },
    told: [`! Wedge 1: ${TIMED_OUT}`], notices: [`Wedge 1: Input attenuator on: ${SINCE}`] },
  { change: "automatic restart", unit: "Stage left", move: "stays", later, made: { autoReboot: true },
    told: [`! ${TIMED_OUT}`], notices: [`Automatic restart on: ${SINCE}`] },
  { change: "Quenzo", unit: "Stage left", move: "to Drum riser", later, made: { quenzo: true },
    told: [`! Stage left: ${TIMED_OUT}`], notices: [`Stage left: Quenzo on: ${SINCE}`] },
  { change: "linking mode", unit: "Spare", move: "stays", made: { link: "linking" },
    told: [`! ${TIMED_OUT}`], notices: [`Linking mode on: ${SINCE}`] },
  { change: "unlink", unit: "Wedge 1", move: "to Drum riser", later, made: { link: "none", linkMac: null },
    told: [`! Wedge 1: ${TIMED_OUT}`], notices: [`Wedge 1: Unlink from Stage left: ${SINCE}`] },
  // The unit is called Main by the time it is named.
  { change: "name", unit: "Stage left", move: "to Drum riser", made: { name: "Main" },
    told: [`! Stage left: ${TIMED_OUT}`], notices: [`Main: Name: Main: ${SINCE}`] },
  { change: "name", unit: "Wedge 2", prepare: twins, move: "to Drum riser", later, made: { name: "Main" },
    told: [`! Wedge 1 (${ID["Wedge 2"]}): ${TIMED_OUT}`], notices: [`Main: Name: Main: ${SINCE}`] },
  // Told beside the field, and made good there.
  { change: "name", unit: "Stage left", move: "stays", made: { name: "Main" }, told: [], notices: [],
    beside: [TIMED_OUT, SINCE] },
  // A link run tells the transmitter's outcome; the receiver that linked after all is
  // said after it, in the note under the list, or in the notice.
  { change: "link", unit: "Stage left", move: "stays", receiver: "Spare", made: { link: "linked", linkMac: MAC_A }, told: [], notices: [],
    note: ["Spare did not link. Check they are switched on and within range, then try again.",
      "Spare did not link. Check they are switched on and within range, then try again. Spare has reported the link made since."] },
  { change: "link", unit: "Stage left", move: "to Drum riser", receiver: "Spare", made: { link: "linked", linkMac: MAC_A },
    told: ["! Stage left: Spare did not link. Check they are switched on and within range, then try again."],
    notices: ["Stage left: Spare did not link. Check they are switched on and within range, then try again. Spare has reported the link made since."] },
  { change: "link", unit: "Stage left", move: "to Drum riser", later, receiver: "Spare", made: { link: "linked", linkMac: MAC_A },
    told: ["! Stage left: Spare did not link. Check they are switched on and within range, then try again."],
    notices: [`Spare: Link to Stage left: did not link, yet the unit has reported it made since.`] },
];

const beside = (page) => page.evaluate(() => {
  const note = document.querySelector("#drawer .field-error");
  return note && [note.textContent, note.classList.contains("section__note--warn"), document.querySelector("#drawer [data-key=name]").getAttribute("aria-invalid")];
});
const linkNote = (page) => page.evaluate(() => document.querySelector("#drawer [data-key=link-note]")?.textContent ?? null);

test("a change told as failed that the unit then makes is said made, where the user is", async (t) => {
  for (const row of ROWS) {
    const name = `${row.change} on ${row.unit}${row.prepare ? " (two units named alike)" : ""}, ${row.move}${row.later ? ", the notice gone" : ""}`;
    await t.test(name, async () => {
      const p = await open(`?demo&select=${encodeURIComponent(row.unit)}`, row.prepare);
      const { page } = p;
      await CHANGES[row.change](p);
      await MOVES[row.move](p);
      await timedOut(p);
      // The failure first, in its own words.
      assert.deepEqual(await notices(page), row.told, "the failure told");
      if (row.beside) assert.deepEqual(await beside(page), [row.beside[0], true, "true"], "the refusal beside the field");
      if (row.note) assert.equal(await linkNote(page), row.note[0], "the link list's note");
      if (row.later) await row.later(p);
      await reports(ID[row.receiver ?? row.unit], row.made)(p);
      assert.deepEqual(await notices(page), row.notices, "said made, once");
      if (row.beside) assert.deepEqual(await beside(page), [row.beside[1], false, null], "made good beside the field");
      if (row.note) assert.equal(await linkNote(page), row.note[1], "the note says it linked since");
      if (row.change === "power") await shoot(page, "told-made-notice-in-place-1360");
      if (row.beside) await shoot(page, "told-made-beside-the-name-1360");
      await clean(p);
    });
  }
});

// What settles a change told as failed without it being said made: the page sends that
// setting again, or the unit reports another value first.
const SETTLED = [
  {
    name: "sent again and made",
    then: async (p) => {
      await CHANGES.power(p);
      await p.until(() => omvelaPreview.awaiting() === 1, "the second power waits");
      await p.page.evaluate(() => omvelaPreview.answer({}));
      await p.tick(100);
    },
  },
  {
    name: "another value reported first",
    then: async (p) => {
      await reports(ID["Stage left"], { tpc: 3 })(p);
      await reports(ID["Stage left"], { tpc: 7 })(p);
    },
  },
];

test("a change told as failed is settled, unsaid, by the same setting sent again or by another value", async (t) => {
  for (const row of SETTLED) await t.test(row.name, async () => {
    const p = await open("?demo&select=Stage%20left");
    const { page } = p;
    await CHANGES.power(p);
    await timedOut(p);
    await p.tick(8000);
    await row.then(p);
    await p.tick(1000);
    assert.deepEqual(await notices(page), [], "nothing said of the failed one");
    await clean(p);
  });
});

test("a change the unit reported made before its answer timed out is said made with its failure", async () => {
  const p = await open("?demo&select=Stage%20left");
  const { page } = p;
  await CHANGES.power(p);
  await reports(ID["Stage left"], { tpc: 7 })(p);
  await timedOut(p);
  assert.deepEqual(await notices(page), [`Power +5 → +7: ${SINCE}`]);
  await clean(p);
});

// A restore whose two changes time out (Stage left's power, Wedge 2's mute), and land.
async function restoreTimedOut(p) {
  const { page } = p;
  await page.click("[data-key=kit-open-0]");
  await p.tick();
  await page.click("[data-key=kit-apply]");
  await p.tick();
  await page.click("[data-key=kit-apply-yes]");
  for (let i = 0; i < 2; i++) {
    await p.until(() => omvelaPreview.awaiting("apply") === 1, "a restore change waits");
    await page.evaluate(() => omvelaPreview.answer({ refuse: "timed out" }));
  }
  await p.until(() => !state.kit.busy, "the restore ends");
  await p.tick();
}

const NOT_RESTORED = "! Stage left, Wedge 2 not fully restored";
const RESTORES = [
  { name: "the panel showing, both land while the notice shows", land: ["Stage left", "Wedge 2"],
    notices: ["Restored “Show” after all: Stage left, Wedge 2 have reported the failed changes made since"] },
  { name: "the panel showing, one lands while the notice shows", land: ["Stage left"],
    notices: ["! Wedge 2 not fully restored; Stage left has reported the failed changes made since"] },
  { name: "the panel left, one lands once the notice has gone", move: "to Drum riser", later, land: ["Stage left"],
    notices: ["Stage left: Power +3 → +5: timed out, yet the unit has reported it made since."] },
];
const LANDS = { "Stage left": { tpc: 5 }, "Wedge 2": { mute: false } };

test("a restore's failed changes made since: its notice says so in place, else each unit's notice", async (t) => {
  for (const row of RESTORES) await t.test(row.name, async () => {
    const p = await open("?demo&panel=kits", savedShow);
    const { page } = p;
    await restoreTimedOut(p);
    assert.deepEqual(await notices(page), [NOT_RESTORED]);
    if (row.move) await MOVES[row.move](p);
    if (row.later) await row.later(p);
    for (const name of row.land) await reports(ID[name], LANDS[name])(p);
    assert.deepEqual(await notices(page), row.notices);
    if (row.notices.length === 1 && row.land.length === 2) await shoot(page, "told-restore-made-1360");
    await clean(p);
  });
});
