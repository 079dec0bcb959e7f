// A change goes to the unit it was made on, however late it lands. A region or power
// keyed in (which waits for the keys to rest), a delay, a name, a question and the restore
// of a setup each carry their unit: moving the drawer to another unit meanwhile never
// changes or asks that other unit, and the unit's answer still reaches the user, naming
// the unit once the drawer shows something else. And a focused field that holds what the
// page wrote into it follows the unit; only what the user typed stays.
import { test } from "node:test";
import assert from "node:assert/strict";
import { shared, openRecorded, savedShow, shoot, clean, texts } from "./harness.mjs";

const env = shared();

const ID = { "Stage left": "127.0.0.1:52000", "Wedge 2": "127.0.0.1:52002", "Drum riser": "127.0.0.1:52004" };

// The demo with `query`, prepared by `prepare` while the units answer at once; from then on
// every setting and every rename waits until `answer` lets it go, and the calls made before
// are forgotten.
async function open(query, prepare) {
  const p = await openRecorded(env.browser, env.origin, { query });
  await p.until(() => !!document.querySelector("#drawer section"), "the drawer shows");
  if (prepare) await prepare(p);
  await p.page.evaluate(() => {
    omvelaPreview.holdAnswers();
    window.__renames = [];
    window.__fake.rename_unit = (args) => new Promise((ok, no) => window.__renames.push({ args, ok, no }));
    window.__calls.length = 0;
  });
  return p;
}

const atUnit = (name) => open(`?demo&select=${encodeURIComponent(name)}`);

// The oldest waiting change is answered: taken ({}), or refused ({refuse: text}).
async function answer(p, how) {
  await p.until(() => omvelaPreview.awaiting() + __renames.length > 0, "a change waits for its unit");
  await p.page.evaluate((how) => {
    if (omvelaPreview.awaiting()) return omvelaPreview.answer(how);
    const r = __renames.shift();
    if (how.refuse !== undefined) return r.no(how.refuse);
    omvelaPreview.poke(state.units.get(r.args.id).name, { name: r.args.name });
    return r.ok(null);
  }, how);
  await p.tick();
}

// What went to the units: [command, unit, what].
const sent = (page) => page.evaluate(() => __calls.filter(([c]) => ["apply", "rename_unit", "link_units"].includes(c))
  .map(([c, a]) => [c, a.id ?? a.tx, a.action ? [a.action.type, a.action.value] : a.name ?? a.receivers]));

// What each unit concerned reports now.
const reports = (page) => page.evaluate((ids) => Object.fromEntries(Object.entries(ids).map(([name, id]) => {
  const u = state.units.get(id);
  return [name, { name: u.name, zone: u.zone.value, tpc: u.tpc, quenzo: u.quenzo, mute: u.mute, delay: u.delay?.samples ?? null }];
})), ID);

const UNCHANGED = {
  "Stage left": { name: "Stage left", zone: 1, tpc: 5, quenzo: false, mute: false, delay: null },
  "Wedge 2": { name: "Wedge 2", zone: 1, tpc: null, quenzo: false, mute: false, delay: 600 },
  "Drum riser": { name: "Drum riser", zone: 1, tpc: 5, quenzo: false, mute: false, delay: null },
};
const changed = (name, what) => ({ ...UNCHANGED, [name]: { ...UNCHANGED[name], ...what } });

// The question the drawer asks, and the unit (or panel) it shows.
const asked = (page) => page.evaluate(() => document.querySelector("#drawer [data-act=confirm]")?.closest(".actions, li")
  ?.querySelector("span")?.textContent ?? null);
const showing = (page) => page.evaluate(() => document.querySelector("#drawer").dataset.showing ?? null);

const strip = (p, name) => p.page.click(`#board [data-id='${ID[name]}']`).then(() => p.tick());

// The changes, each made on its unit and left waiting for it.
const regionByKeys = async (p) => {
  await p.page.focus("[data-key=zone]");
  await p.page.keyboard.press("ArrowDown");
  await p.tick(100);
};
const powerByKeys = async (p) => {
  await p.page.focus("[data-key=tpc]");
  await p.page.keyboard.press("ArrowRight");
  await p.page.keyboard.press("ArrowRight");
  await p.tick(100);
};
const delaySet = async (p) => {
  await p.page.fill("[data-key=delay]", "20");
  await p.page.keyboard.press("Enter");
  await p.tick();
};
const nameSent = async (p) => {
  await p.page.fill(".drawer__name", "Main");
  await p.page.keyboard.press("Enter");
  await p.tick();
};
// Typed and left as it is: the click that moves the drawer sends it.
const nameTyped = (p) => p.page.fill(".drawer__name", "Main");
const quenzoAsked = async (p) => {
  await p.page.click("[data-key=quenzo]");
  await p.tick();
};
const quenzoConfirmed = async (p) => {
  await quenzoAsked(p);
  await p.page.click("[data-key=quenzo-yes]");
  await p.tick();
};
// Spare linked to Stage left: the link takes the preview a second and a half.
const linkStarted = async (p) => {
  await p.page.click("[data-key='pick-127.0.0.1:52006']");
  await p.tick();
  await p.page.click("[data-key=link]");
  await p.tick();
};
const restoreStarted = async (p) => {
  await p.page.click("[data-key=kit-open-0]");
  await p.tick();
  await p.page.click("[data-key=kit-apply]");
  await p.tick();
  await p.page.click("[data-key=kit-apply-yes]");
  await p.tick();
};

// How the drawer moves before the change lands.
const MOVES = {
  "to Drum riser": (p) => strip(p, "Drum riser"),
  "closed by Escape": async (p) => {
    await p.page.keyboard.press("Escape");
    await p.tick();
  },
  "to Drum riser and back": async (p, from) => {
    await strip(p, "Drum riser");
    await strip(p, from);
  },
  "to the Setups panel": async (p) => {
    await p.page.click("#kits-btn");
    await p.tick();
  },
  // Receivers ticked for Drum riser while Stage left's link runs: a link flow of its own.
  "to Drum riser, a receiver ticked there": async (p) => {
    await strip(p, "Drum riser");
    await p.page.click("[data-key='pick-127.0.0.1:52001']");
    await p.tick();
  },
  // Keys on Drum riser's region while Stage left's power waits for its keys to rest.
  "to Drum riser's region, keyed": async (p) => {
    await strip(p, "Drum riser");
    await regionByKeys(p);
  },
};

// A setup saved as the demo starts; then Stage left's power and Wedge 2's mute are changed,
// which its restore puts back.
async function savedSetup(p) {
  await savedShow(p);
  // Its notice has gone.
  await p.tick(4000);
}

const REFUSED = "the unit refused it";
const CASES = [
  // Dropped: the question is never asked, not in Drum riser's drawer and not in Stage left's.
  ...["to Drum riser", "closed by Escape", "to Drum riser and back", "to the Setups panel"].map((move) => (
    { name: `region by keys, ${move}`, make: regionByKeys, move, sent: [], after: UNCHANGED })),
  { name: "power by keys, to Drum riser, answered", make: powerByKeys, move: "to Drum riser", how: {},
    sent: [["apply", ID["Stage left"], ["tpc", 7]]], after: changed("Stage left", { tpc: 7 }) },
  { name: "power by keys, to Drum riser, refused", make: powerByKeys, move: "to Drum riser", how: { refuse: REFUSED },
    sent: [["apply", ID["Stage left"], ["tpc", 7]]], after: UNCHANGED, notice: [`Stage left: ${REFUSED}`] },
  { name: "power by keys, then Drum riser's region by keys", make: powerByKeys, move: "to Drum riser's region, keyed", how: {},
    sent: [["apply", ID["Stage left"], ["tpc", 7]]], after: changed("Stage left", { tpc: 7 }), asks: "Change region to Canada?" },
  { name: "delay set, to Drum riser, answered", unit: "Wedge 2", make: delaySet, move: "to Drum riser", how: {},
    sent: [["apply", ID["Wedge 2"], ["delay", 960]]], after: changed("Wedge 2", { delay: 960 }), told: ["Wedge 2: Delay set to 20 ms"] },
  { name: "delay set, closed by Escape, refused", unit: "Wedge 2", make: delaySet, move: "closed by Escape", how: { refuse: REFUSED },
    sent: [["apply", ID["Wedge 2"], ["delay", 960]]], after: UNCHANGED, notice: [`Wedge 2: ${REFUSED}`] },
  { name: "name sent by Enter, to Drum riser, refused", make: nameSent, move: "to Drum riser", how: { refuse: REFUSED },
    sent: [["rename_unit", ID["Stage left"], "Main"]], after: UNCHANGED, notice: [`Stage left: ${REFUSED}`] },
  { name: "name typed, sent by the click to Drum riser, answered", make: nameTyped, move: "to Drum riser", how: {},
    sent: [["rename_unit", ID["Stage left"], "Main"]], after: changed("Stage left", { name: "Main" }) },
  { name: "Quenzo asked, to Drum riser and back", make: quenzoAsked, move: "to Drum riser and back", sent: [], after: UNCHANGED },
  { name: "Quenzo confirmed, to Drum riser, answered", make: quenzoConfirmed, move: "to Drum riser", how: {},
    sent: [["apply", ID["Stage left"], ["quenzo", true]]], after: changed("Stage left", { quenzo: true }),
    told: ["Stage left is restarting with Quenzo on"] },
  { name: "link run, to Drum riser with a receiver ticked there", make: linkStarted, move: "to Drum riser, a receiver ticked there",
    answers: 0, sent: [["link_units", ID["Stage left"], ["127.0.0.1:52006"]]], after: UNCHANGED, told: ["Stage left: Linked Spare."] },
  { name: "restore of a setup, to Drum riser", panel: "kits", prepare: savedSetup, make: restoreStarted, move: "to Drum riser", how: {},
    sent: [["apply", ID["Stage left"], ["tpc", 5]], ["apply", ID["Wedge 2"], ["mute", false]]], after: UNCHANGED,
    told: ["Restored “Show”"] },
];

test("a pending change lands on its own unit, or is dropped, when the drawer moves to another unit", async (t) => {
  for (const c of CASES) await t.test(c.name, async () => {
    const unit = c.unit ?? "Stage left";
    const p = c.panel ? await open(`?demo&panel=${c.panel}`, c.prepare) : await atUnit(unit);
    const { page } = p;
    await c.make(p);
    await MOVES[c.move](p, unit);
    // Long past the keys' rest: a keyed question would have been asked by now.
    await p.tick(1000);
    assert.equal(await asked(page), c.asks ?? null, "no question in a drawer it was not asked in");
    for (let i = 0; i < (c.answers ?? c.sent.length); i++) await answer(p, c.how);
    await p.tick(1000);
    assert.deepEqual(await sent(page), c.sent, "what went to the units");
    assert.deepEqual(await reports(page), c.after, "what the units report");
    assert.deepEqual(await texts(page, ".toast--error"), c.notice ?? []);
    assert.deepEqual(await texts(page, ".toast:not(.toast--error)"), c.told ?? []);
    if (c.name === "region by keys, to Drum riser") await shoot(page, "drawer-region-keyed-moved-1360");
    if (c.name === "power by keys, to Drum riser, refused") await shoot(page, "drawer-power-refused-moved-1360");
    // Back on its own unit: nothing asked there either, and its controls show its own values.
    if (!c.panel && !c.asks) {
      if ((await showing(page)) !== `unit:${ID[unit]}`) await strip(p, unit);
      await p.tick(1000);
      assert.equal(await asked(page), null, "nothing asked back on its own unit");
      if (unit === "Stage left") assert.equal(await page.inputValue("[data-key=zone]"), "1");
      if (c.name === "region by keys, to Drum riser") await shoot(page, "drawer-region-keyed-moved-back-1360");
    }
    await clean(p);
  });
});

// The unit's side while a field has the focus: how a waiting change is answered, or the
// unit renamed by someone else.
const answered = (how) => (p) => answer(p, how);
const renamedElsewhere = (p) => p.page.evaluate(() => omvelaPreview.poke("Stage left", { name: "Front fill" })).then(() => p.tick());

const field = (p, selector) => p.page.evaluate((sel) => {
  const el = document.querySelector(sel);
  return { value: el.value, focused: el === document.activeElement, invalid: el.getAttribute("aria-invalid") };
}, selector);
const delayHint = (page) => page.evaluate(() => [...document.querySelectorAll("#drawer .row")]
  .find((r) => r.querySelector(".row__label")?.textContent === "Delay").querySelector(".row__hint").textContent);

const DELAY = "#drawer [data-key=delay]";
const NAME = "#drawer [data-key=name]";
// Set leaves the field; the click brings the focus back without a key typed.
const delayBack = async (p) => {
  await delaySet(p);
  await p.page.click(DELAY);
  await p.tick();
};
const typed = (text) => async (p) => {
  await p.page.keyboard.press("End");
  await p.page.keyboard.type(text);
  await p.tick();
};

const FIELDS = [
  { name: "delay set, focused again, refused", unit: "Wedge 2", field: DELAY, make: delayBack, unitSide: answered({ refuse: REFUSED }),
    shows: "12.5", hint: "Now 12.5 ms" },
  { name: "delay set, focused again, answered", unit: "Wedge 2", field: DELAY, make: delayBack, unitSide: answered({}),
    shows: "20", hint: "Now 20 ms" },
  { name: "delay set, focused again and typed in, refused", unit: "Wedge 2", field: DELAY, make: delayBack, typing: typed("0"),
    unitSide: answered({ refuse: REFUSED }), shows: "200", hint: "Now 12.5 ms", left: "12.5" },
  // Enter keeps the focus in the name field. Leaving it sends what was typed, which it then
  // shows being set.
  { name: "name sent by Enter, refused", field: NAME, make: nameSent, unitSide: answered({ refuse: REFUSED }),
    shows: "Stage left", invalid: "true" },
  { name: "name sent by Enter, answered", field: NAME, make: nameSent, unitSide: answered({}), shows: "Main" },
  { name: "name sent by Enter and typed in, refused", field: NAME, make: nameSent, typing: typed(" hall"),
    unitSide: answered({ refuse: REFUSED }), shows: "Main hall", invalid: "true", left: "Main hall" },
  { name: "name focused, renamed elsewhere", field: NAME, make: (p) => p.page.focus(NAME), unitSide: renamedElsewhere, shows: "Front fill" },
  { name: "name typed in, renamed elsewhere", field: NAME, make: (p) => p.page.focus(NAME), typing: typed("!"),
    unitSide: renamedElsewhere, shows: "Stage left!", left: "Stage left!" },
];

test("a focused field keeps what the user typed in it, and otherwise follows the unit", async (t) => {
  for (const c of FIELDS) await t.test(c.name, async () => {
    const p = await atUnit(c.unit ?? "Stage left");
    const { page } = p;
    await c.make(p);
    if (c.typing) await c.typing(p);
    await c.unitSide(p);
    await p.tick(1000);
    assert.deepEqual(await field(p, c.field), { value: c.shows, focused: true, invalid: c.invalid ?? null }, "while it has the focus");
    if (c.hint) assert.equal(await delayHint(page), c.hint);
    if (c.name === "delay set, focused again, refused") await shoot(page, "drawer-delay-refused-focused-1360");
    if (c.left) {
      await page.keyboard.press("Tab");
      await p.tick(100);
      assert.equal((await field(p, c.field)).value, c.left, "once the focus has left it");
    }
    await clean(p);
  });
});
