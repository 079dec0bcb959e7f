// The focus when the drawer control that holds it goes: the unit stops answering, Blink
// is disabled while the unit blinks, a link opens another unit's drawer. The focus never
// falls to the page (where the keys would start again from its top): it goes to the
// nearest control that can take it, never to "Remove from list", and comes back to a
// control that works again unless the user has moved it meanwhile. The page never takes
// the focus from a control the user went to. (The answered questions whose control goes,
// "Remove password", "Forget" and a restore's "Nothing to change", are in
// questions.test.mjs.)
import { test } from "node:test";
import assert from "node:assert/strict";
import { shared, openRecorded, shoot, clean } from "./harness.mjs";

const env = shared();

const focused = (page) => page.evaluate(() => document.activeElement?.dataset?.key ?? (document.activeElement?.id || document.activeElement?.tagName));
const online = (name, on) => (p) => p.page.evaluate(([name, on]) => omvelaPreview.poke(name, { online: on }), [name, on]).then(() => p.tick());
const keys = (...names) => async (p) => {
  for (const name of names) await p.page.keyboard.press(name);
  await p.tick();
};

const ROWS = [
  {
    name: "the unit stops answering with the focus on its Quenzo switch",
    unit: "Stage left", from: "quenzo", shot: "focus-kept-offline-1360",
    // Everything below the head goes but "Remove from list", which never takes it: the
    // nearest before it is the last colour.
    then: [[online("Stage left", false), "color-red"], [keys("Space"), "color-red"], [online("Stage left", true), "color-red"]],
  },
  {
    name: "Blink pressed by keys: the next control holds the focus while the unit blinks, then gives it back",
    unit: "Wedge 1", from: "identify", shot: "focus-kept-blink-1360",
    then: [[keys("Enter"), "quenzo"], [(p) => p.tick(7100), "identify"]],
  },
  {
    name: "Blink pressed, then the user moves on: the focus stays where they went",
    unit: "Wedge 1", from: "identify",
    then: [[keys("Enter"), "quenzo"], [keys("Shift+Tab"), "wifi-restart"], [(p) => p.tick(7100), "wifi-restart"]],
  },
  {
    name: "a receiver's link to its transmitter: the keys go on from the top of the transmitter's drawer",
    unit: "Wedge 1", from: "open-tx",
    then: [[keys("Enter"), "drawer"], [keys("Tab"), "close"]],
  },
];

test("the focus stays in the drawer, on the nearest control, when its control goes", async (t) => {
  for (const row of ROWS) await t.test(row.name, async () => {
    const p = await openRecorded(env.browser, env.origin, { query: `?demo&select=${encodeURIComponent(row.unit)}` });
    const { page } = p;
    await p.until(() => !!document.querySelector("#drawer [data-key=wifi-restart]:not(:disabled)"), "the drawer is read whole");
    await page.focus(`#drawer [data-key="${row.from}"]`);
    await p.tick();
    for (const [i, [step, want]] of row.then.entries()) {
      await step(p);
      await p.tick(100);
      assert.equal(await focused(page), want);
      if (i === 0 && row.shot) await shoot(page, row.shot);
    }
    await clean(p);
  });
});

test("the page gives the focus only where the user has not moved it since it asked", async () => {
  const p = await openRecorded(env.browser, env.origin, { query: "?demo&panel=kits" });
  const { page } = p;
  await page.fill("[data-key=kit-name]", "Show");
  await page.keyboard.press("Enter");
  await p.tick();
  // "Restore…" gives the focus to the restore view's Close once drawn; the user is on
  // "Delete" by then.
  await page.click("[data-key=kit-open-0]");
  await page.focus("[data-key=kit-delete-0]");
  await p.tick();
  assert.equal(await page.isVisible("[data-key=kit-close]"), true);
  assert.equal(await focused(page), "kit-delete-0");
  // Asked for and left alone, it goes there.
  await page.click("[data-key=kit-close]");
  await page.click("[data-key=kit-open-0]");
  await p.tick();
  assert.equal(await focused(page), "kit-close");
  await clean(p);
});
