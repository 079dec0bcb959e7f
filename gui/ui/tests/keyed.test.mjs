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

// Each keyed control × each way its keyed choice can end, on Stage left (power +5, region
// USA): the power slider keyed to +7, the region menu to Canada, the keys not rested yet.
// What becomes of the choice, what the unit ends at once every answer has come, and where
// the focus is. A pointer that chooses on the keyed control itself replaces what the keys
// chose; a press elsewhere and the keys leaving the slider send the power at once; the
// region's question is asked only while the user stays on its menu or goes on to it.
const SLIDER = "#drawer [data-key=tpc]";
const MENU = "#drawer [data-key=zone]";

async function powerKeyed(p) {
  await p.page.focus(SLIDER);
  await p.page.keyboard.press("ArrowRight");
  await p.page.keyboard.press("ArrowRight");
  await p.tick(100);
}

// The point on the slider where it reads `value` (its range is -3 to 10 on channel 149).
const sliderAt = async (page, value) => {
  const box = await page.locator(SLIDER).boundingBox();
  const thumb = 16;
  return [box.x + thumb / 2 + ((value + 3) / 13) * (box.width - thumb), box.y + box.height / 2];
};
// A press on the slider at one value, held past the keys' rest, let go at another.
const pressOn = (valueAt, to = valueAt) => async (p) => {
  const [x, y] = await sliderAt(p.page, valueAt);
  await p.page.mouse.move(x, y);
  await p.page.mouse.down();
  await p.tick(1000);
  if (to !== valueAt) {
    const [x2] = await sliderAt(p.page, to);
    await p.page.mouse.move(x2, y, { steps: 5 });
  }
  await p.page.mouse.up();
  await p.tick();
};
const keys = (...names) => async (p) => {
  for (const name of names) await p.page.keyboard.press(name);
  await p.tick();
};

const ENDS = [
  { name: "the pointer on the control itself",
    power: { then: pressOn(-3), sent: [-3], ends: -3, focus: "BODY" },
    region: {
      // Its list open past the keys' rest, then another region picked from it.
      then: async (p) => {
        await p.page.click(MENU);
        await p.tick(1000);
        assert.equal(await asked(p.page), null, "nothing asked while the list is open");
        await p.page.selectOption(MENU, "3");
        await p.tick();
      },
      asked: "Change region to Europe (unlicensed)?", focus: "zone-yes",
    } },
  { name: "the pointer dragged on the control itself, from where the keys left it",
    power: { then: pressOn(7, -3), sent: [-3], ends: -3, focus: "BODY" } },
  { name: "the pointer pressed on the control itself where the keys left it",
    power: { then: pressOn(7), sent: [7], ends: 7, focus: "tpc" } },
  { name: "a press elsewhere",
    power: { then: press("#drawer .drawer__meta"), sent: [7], ends: 7, at: "at once", focus: "ASIDE" },
    region: { then: press("#drawer .drawer__meta"), asked: null, focus: "ASIDE" } },
  { name: "Shift+Tab",
    power: { then: keys("Shift+Tab"), sent: [7], ends: 7, at: "at once", focus: "ch-165" },
    // Back on "Automatic restart": the next Space is the switch's.
    region: { then: keys("Shift+Tab"), asked: null, focus: "autoReboot", space: [["autoReboot", true]] } },
  { name: "Tab",
    power: { then: keys("Tab"), sent: [7], ends: 7, at: "at once", focus: "mute" },
    region: { then: keys("Tab"), asked: "Change region to Canada?", focus: "zone-yes" } },
  { name: "the keys rest",
    power: { then: async () => {}, sent: [7], ends: 7, focus: "tpc" },
    region: { then: async () => {}, asked: "Change region to Canada?", focus: "zone-yes" } },
  { name: "the unit stops answering, back a minute later",
    power: {
      then: async (p) => {
        await online(false)(p);
        await p.tick(60_000);
        await online(true)(p);
      },
      sent: [], ends: 5,
    },
    region: {
      then: async (p) => {
        await online(false)(p);
        await p.tick(60_000);
        await online(true)(p);
      },
      asked: null,
    } },
];

const tpcSent = (page) => page.evaluate(() => __calls.filter(([c, a]) => c === "apply" && a.action.type === "tpc").map(([, a]) => a.action.value));
const focused = (page) => page.evaluate(() => document.activeElement?.dataset?.key ?? document.activeElement?.tagName);

test("a keyed power ends at the last value chosen, by keys or pointer, and is dropped for a unit that went silent", async (t) => {
  for (const row of ENDS) await t.test(row.name, async () => {
    const p = await atStageLeft();
    const { page } = p;
    await powerKeyed(p);
    await row.power.then(p);
    if (row.power.at === "at once") assert.deepEqual(await tpcSent(page), row.power.sent, "sent before the keys would have rested");
    if (row.power.focus) assert.equal(await focused(page), row.power.focus, "the focus");
    // Long past the keys' rest, every answer given.
    await p.tick(2000);
    while (await page.evaluate(() => omvelaPreview.answer({}))) await p.tick();
    await p.tick(1000);
    assert.deepEqual(await tpcSent(page), row.power.sent, "what went to the unit, in order");
    assert.equal(await page.evaluate((id) => state.units.get(id).tpc, STAGE_LEFT), row.power.ends, "what the unit ends at");
    assert.equal(await page.inputValue(SLIDER), String(row.power.ends), "the slider shows it");
    await clean(p);
  });
});

test("a keyed region is asked only of a user still on its menu or going on to it", async (t) => {
  for (const row of ENDS.filter((r) => r.region)) await t.test(row.name, async () => {
    const p = await atStageLeft();
    const { page } = p;
    await regionKeyed(p);
    await row.region.then(p);
    await p.tick(2000);
    assert.equal(await asked(page), row.region.asked, "the question");
    if (row.region.focus) assert.equal(await focused(page), row.region.focus, "the focus");
    if (!row.region.asked) assert.equal(await page.inputValue(MENU), "1", "the menu shows the unit's region");
    if (row.region.space) {
      await page.keyboard.press("Space");
      await p.tick();
      await page.evaluate(() => omvelaPreview.answer({}));
      await p.tick(1000);
      assert.deepEqual(await page.evaluate(() => __calls.filter(([c]) => c === "apply").map(([, a]) => [a.action.type, a.action.value])),
        row.region.space, "the Space went to the control the focus is on");
      await shoot(page, "keyed-region-left-by-shift-tab-1360");
    }
    assert.equal(await regionsSent(page), 0, "no region sent");
    assert.equal(await page.evaluate((id) => state.units.get(id).zone.value, STAGE_LEFT), 1);
    await clean(p);
  });
});
