// What came of a change reaches the user wherever they are when the unit answers: in the
// place the change was made while it is on screen, else as a notice that says what it is
// about and which unit, by its address too when two listed units share a name.
import { test } from "node:test";
import assert from "node:assert/strict";
import { shared, openHeld, shoot, clean } from "./harness.mjs";

const env = shared();
const ID = { "Stage left": "127.0.0.1:52000", "Wedge 1": "127.0.0.1:52001", "Wedge 2": "127.0.0.1:52002", "Drum riser": "127.0.0.1:52004", Spare: "127.0.0.1:52006" };
const REFUSED = "the unit refused it";
const NOT_LINKED = "did not link. Check they are switched on and within range, then try again.";

// The demo, with `query`; `prepare` runs while the units answer at once. From then on every
// setting, rename, link and Wi-Fi plan waits until the test answers it.
const open = (query, prepare) => openHeld(env.browser, env.origin, query, prepare, ["apply", "wifi_apply"]);

// The oldest waiting change is answered: taken ({}), refused ({refuse}), or for a link,
// linked or not ({linked}); a Wi-Fi plan turned down by the modules ({fail}).
async function answer(p, how) {
  await p.until(() => omvelaPreview.awaiting() + __held.length > 0, "a change waits for its unit");
  await p.page.evaluate((how) => {
    if (omvelaPreview.awaiting()) return omvelaPreview.answer(how);
    const h = __held.shift();
    if (how.refuse !== undefined) return h.no(how.refuse);
    if (h.cmd === "link_units") return h.ok(h.args.receivers.map((id) => ({ id, linked: how.linked })));
    omvelaPreview.poke(state.units.get(h.args.id).name, { name: h.args.name });
    return h.ok(null);
  }, how);
  await p.until(() => !state.setup.busy, "the Wi-Fi setup has its answer");
  await p.tick(100);
}

const notices = (page) => page.evaluate(() => [...document.querySelectorAll(".toast")]
  .map((t) => (t.classList.contains("toast--error") ? `! ${t.textContent}` : t.textContent)));
const strip = (p, id) => p.page.click(`#board [data-id='${id}']`).then(() => p.tick());

// The changes, made in Stage left's drawer (or the Wi-Fi setup panel).
const linkSpare = async (p) => {
  await p.page.click(`[data-key='pick-${ID.Spare}']`);
  await p.tick();
  await p.page.click("[data-key=link]");
  await p.tick();
};
const blink = async (p) => {
  await p.page.click("[data-key=identify]");
  await p.tick();
};
const renamed = async (p) => {
  await p.page.fill(".drawer__name", "Main");
  await p.page.keyboard.press("Enter");
  await p.tick();
};
const confirmed = (key) => async (p) => {
  await p.page.click(`[data-key=${key}]`);
  await p.tick();
  await p.page.click(`[data-key=${key}-yes]`);
  await p.tick();
};
const setupFor = (ids) => async (p) => {
  await p.page.fill("[data-key=setup-ssid-0]", "Venue");
  await p.page.fill("[data-key=setup-pass-0]", "hall keyphrase");
  await p.page.click("[data-key=setup-none]");
  await p.tick();
  for (const id of ids) await p.page.check(`[data-key='setup-pick-${id}']`);
  await p.tick();
  await p.page.click("[data-key=setup-apply]");
  await p.tick();
  await p.page.click("[data-key=setup-yes]");
  await p.tick();
};

// Where the user goes before the answer comes.
const MOVES = {
  "stays": async () => {},
  "to Drum riser": (p) => strip(p, ID["Drum riser"]),
  "closed by Escape": async (p) => {
    await p.page.keyboard.press("Escape");
    await p.tick();
  },
  "scrolled to the top": async (p) => {
    await p.page.evaluate(() => { document.querySelector("#drawer").scrollTop = 0; });
    await p.tick();
  },
  // The unit the change was for is taken off the list before it answers.
  "to Drum riser, Stage left removed": async (p) => {
    await strip(p, ID["Drum riser"]);
    await p.page.evaluate((id) => omvelaPreview.invoke("remove_unit", { id }), ID["Stage left"]);
    await p.tick();
  },
  // The drawer scrolled on to its Unit section, the name far above the view.
  "scrolled down": async (p) => {
    await p.page.evaluate(() => document.querySelector("#drawer [data-key=reboot]").scrollIntoView({ block: "center" }));
    await p.tick();
  },
};

// Two receivers of one name: Wedge 2 renamed "Wedge 1" before the test's change.
const twins = (p) => p.page.evaluate(() => omvelaPreview.poke("Wedge 2", { name: "Wedge 1" })).then(() => p.tick());

const ROWS = [
  { name: "link, to Drum riser, linked", make: linkSpare, move: "to Drum riser", how: { linked: true }, notices: ["Stage left: Linked Spare."] },
  { name: "link, closed by Escape, not linked", make: linkSpare, move: "closed by Escape", how: { linked: false },
    notices: [`! Stage left: Spare ${NOT_LINKED}`] },
  { name: "link, to Drum riser, refused", make: linkSpare, move: "to Drum riser", how: { refuse: REFUSED }, notices: [`! Stage left: ${REFUSED}`] },
  // The note in the drawer tells it where the user is.
  { name: "link, stays", make: linkSpare, move: "stays", how: { linked: false }, notices: [], note: `Spare ${NOT_LINKED}` },
  { name: "link, scrolled to the top", make: linkSpare, move: "scrolled to the top", how: { linked: true }, notices: ["Linked Spare."],
    note: "Linked Spare." },
  { name: "identify, stays, refused", make: blink, move: "stays", how: { refuse: REFUSED }, notices: [`! ${REFUSED}`], blink: "Blink" },
  { name: "identify, to Drum riser and back, refused", make: blink, move: "to Drum riser", back: true, how: { refuse: REFUSED },
    notices: [`! Stage left: ${REFUSED}`], blink: "Blink" },
  { name: "identify, stays, taken", make: blink, move: "stays", how: {}, notices: [], blink: "Blinking…" },
  { name: "identify on one of two units named alike, to Drum riser, refused", unit: "Wedge 2", prepare: twins, make: blink,
    move: "to Drum riser", how: { refuse: REFUSED }, notices: [`! Wedge 1 (${ID["Wedge 2"]}): ${REFUSED}`] },
  { name: "identify, to Drum riser, the unit removed meanwhile, refused", make: blink, move: "to Drum riser, Stage left removed",
    how: { refuse: REFUSED }, notices: [`! Stage left (${ID["Stage left"]}): ${REFUSED}`] },
  { name: "restart of one of two units named alike, stays, taken", unit: "Wedge 2", prepare: twins, make: confirmed("reboot"),
    move: "stays", how: {}, notices: [`Wedge 1 (${ID["Wedge 2"]}) is restarting`] },
  { name: "Quenzo on one of two units named alike, to Drum riser, taken", unit: "Wedge 2", prepare: twins, make: confirmed("quenzo"),
    move: "to Drum riser", how: {}, notices: [`Wedge 1 (${ID["Wedge 2"]}) is restarting with Quenzo on`] },
  { name: "rename, scrolled down, refused", make: renamed, move: "scrolled down", how: { refuse: REFUSED },
    notices: [`! Stage left: ${REFUSED}`] },
  { name: "rename, to Drum riser, refused", make: renamed, move: "to Drum riser", how: { refuse: REFUSED },
    notices: [`! Stage left: ${REFUSED}`] },
  { name: "Wi-Fi setup on one unit, closed by Escape, turned down", panel: "wifi", make: setupFor([ID["Wedge 1"]]), move: "closed by Escape",
    how: { fail: "HTTP: 401 Unauthorized" }, notices: ["! Wi-Fi setup: Wedge 1 was not changed"], reopen: true },
  { name: "Wi-Fi setup on two units named alike, to Drum riser, turned down", panel: "wifi", prepare: twins,
    make: setupFor([ID["Wedge 1"], ID["Wedge 2"]]), move: "to Drum riser", how: { fail: "HTTP: 401 Unauthorized" },
    notices: [`! Wi-Fi setup: Wedge 1 (${ID["Wedge 1"]}), Wedge 1 (${ID["Wedge 2"]}) were not changed`], reopen: true },
  { name: "Wi-Fi setup on one unit, stays, turned down", panel: "wifi", make: setupFor([ID["Wedge 1"]]), move: "stays",
    how: { fail: "HTTP: 401 Unauthorized" }, notices: ["! 1 unit was not changed"] },
];

// Whether the drawer's `selector` lies within the drawer's part on screen.
const inView = (page, selector) => page.evaluate((sel) => {
  const el = document.querySelector(`#drawer ${sel}`);
  if (!el) return false;
  const r = el.getBoundingClientRect(), d = document.querySelector("#drawer").getBoundingClientRect();
  return r.top >= Math.max(d.top, 0) - 1 && r.top < Math.min(d.bottom, innerHeight);
}, selector);

test("the outcome of a change reaches the user wherever they went meanwhile", async (t) => {
  for (const row of ROWS) await t.test(row.name, async () => {
    const unit = row.unit ?? "Stage left";
    const query = row.panel ? `?demo&panel=${row.panel}` : `?demo&select=${encodeURIComponent(unit)}`;
    const p = await open(query, row.prepare);
    const { page } = p;
    await row.make(p);
    await MOVES[row.move](p);
    await answer(p, row.how);
    assert.deepEqual(await notices(page), row.notices, "the notices");
    if (row.back) await strip(p, ID[unit]);
    if (row.note) assert.equal(await page.textContent("#drawer .picklist ~ .section__note"), row.note);
    if (row.blink) {
      assert.equal(await page.textContent("#drawer [data-key=identify]"), row.blink);
      assert.equal(await page.isDisabled("#drawer [data-key=identify]"), row.blink !== "Blink");
    }
    if (row.name.startsWith("Wi-Fi setup on two")) await shoot(page, "outcome-notice-twins-1360");
    if (row.name === "link, closed by Escape, not linked") await shoot(page, "outcome-notice-link-1360");
    if (row.reopen) {
      // Opened for them, the panel shows its results in view.
      await page.click("#wifi-btn");
      await p.tick();
      assert.equal(await inView(page, ".results"), true, "the results in view");
      if (row.name.startsWith("Wi-Fi setup on two")) await shoot(page, "outcome-setup-reopened-1360");
    }
    await clean(p);
  });
});
