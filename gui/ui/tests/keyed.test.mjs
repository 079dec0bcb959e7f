// A region keyed in waits for the keys to rest before its question is asked. A user who
// goes on meanwhile, with a press on any other control or on the drawer's empty space,
// has left that choice: it is dropped, the menu shows the unit's region again, and no
// question comes later to take the focus from where they went, so the next Enter (meant
// for the name) never changes the region. A unit that stops answering drops its question
// too, asked or not, however late it comes back.
import { test } from "node:test";
import assert from "node:assert/strict";
import { shared, openRecorded, shoot, clean } from "./harness.mjs";

const env = shared();
const STAGE_LEFT = "127.0.0.1:52000";

async function atStageLeft() {
  const p = await openRecorded(env.browser, env.origin, { query: "?demo&select=Stage%20left" });
  await p.until(() => !!document.querySelector("#drawer section"), "the drawer shows");
  // Settings wait for the unit from here on: what the page sent is all there is to see.
  await p.page.evaluate(() => {
    omvelaPreview.holdAnswers();
    window.__calls.length = 0;
  });
  return p;
}

// Canada, keyed on Stage left's region menu; the keys have not rested yet.
async function regionKeyed(p) {
  await p.page.focus("#drawer [data-key=zone]");
  await p.page.keyboard.press("ArrowDown");
  await p.tick(100);
}

const press = (selector) => async (p) => {
  await p.page.click(selector);
  await p.tick();
};
const online = (on) => (p) => p.page.evaluate((on) => omvelaPreview.poke("Stage left", { online: on }), on).then(() => p.tick());

// What the user does after keying the region, before its keys rest.
const ROWS = [
  { name: "Blink", then: press("#drawer [data-key=identify]") },
  { name: "Mute", then: press("#drawer [data-key=mute]") },
  { name: "a channel chip", then: press("#drawer [data-key=ch-153]") },
  { name: "the power slider", then: press("#drawer [data-key=tpc]") },
  { name: "empty drawer space", then: press("#drawer .drawer__meta") },
  {
    name: "the name field, typed in, then Enter",
    then: async (p) => {
      await p.page.click("#drawer [data-key=name]");
      await p.page.keyboard.press("End");
      await p.page.keyboard.type(" hall");
      await p.page.keyboard.press("Enter");
      await p.tick();
    },
    // The name goes; the focus stays in its field.
    focused: "name",
  },
  {
    name: "offline before the keys rest, back a minute later",
    then: async (p) => {
      await online(false)(p);
      await p.tick(60_000);
      await online(true)(p);
    },
  },
  {
    name: "asked, then offline, back a minute later",
    then: async (p) => {
      await p.tick(1000);
      assert.equal(await asked(p.page), "Change region to Canada?", "the keys rested: the question is asked");
      await online(false)(p);
      await p.tick(60_000);
      await online(true)(p);
    },
  },
];

const asked = (page) => page.evaluate(() => document.querySelector("#drawer [data-key=zone-yes]")?.closest(".actions")
  ?.querySelector("span")?.textContent ?? null);
const focusedKey = (page) => page.evaluate(() => document.activeElement?.dataset?.key ?? null);
const regionsSent = (page) => page.evaluate(() => __calls.filter(([c, a]) => c === "apply" && a.action.type === "zone").length);

test("a keyed region is dropped once the user goes on, and never asked of a unit that went silent", async (t) => {
  for (const row of ROWS) await t.test(row.name, async () => {
    const p = await atStageLeft();
    const { page } = p;
    await regionKeyed(p);
    await row.then(p);
    // Long past the keys' rest.
    await p.tick(2000);
    assert.equal(await asked(page), null, "no question");
    assert.equal(await page.inputValue("#drawer [data-key=zone]"), "1", "the menu shows the unit's region");
    if (row.focused) assert.equal(await focusedKey(page), row.focused, "the focus stays where the user went");
    // The next Enter goes where the focus is, and changes no region.
    await page.keyboard.press("Enter");
    await p.tick(1000);
    assert.equal(await regionsSent(page), 0, "no region sent");
    assert.equal(await page.evaluate((id) => state.units.get(id).zone.value, STAGE_LEFT), 1);
    if (row.focused) await shoot(page, "keyed-region-dropped-by-name-1360");
    if (row.name === "Blink") {
      await page.evaluate(() => document.querySelector("#drawer [data-key=zone]").scrollIntoView({ block: "center" }));
      await p.tick();
      await shoot(page, "keyed-region-dropped-by-blink-1360");
    }
    await clean(p);
  });
});

test("a keyed region is asked when the keys rest on its menu, and by Tab next to it", async (t) => {
  for (const how of ["rest", "Tab"]) await t.test(how, async () => {
    const p = await atStageLeft();
    const { page } = p;
    await regionKeyed(p);
    if (how === "Tab") await page.keyboard.press("Tab");
    await p.tick(1000);
    assert.equal(await asked(page), "Change region to Canada?");
    assert.equal(await focusedKey(page), "zone-yes");
    await page.keyboard.press("Enter");
    await p.tick();
    assert.deepEqual(await page.evaluate(() => __calls.filter(([c]) => c === "apply").map(([, a]) => [a.id, a.action.type, a.action.value])),
      [[STAGE_LEFT, "zone", 2]]);
    await clean(p);
  });
});
