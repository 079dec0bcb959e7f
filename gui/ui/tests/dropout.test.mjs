// Units that stop answering: one unit's drawer shows only what it last reported, and a
// whole system dropping out at once (a thousand units) makes one alert naming every
// one, drawn in a few lines with its mark, time and dismiss button in view.
import { test } from "node:test";
import assert from "node:assert/strict";
import { shared, openPage, shoot, clean, texts } from "./harness.mjs";

const env = shared();

// A thousand units on the board, then all of them not responding within a second: one
// alert that names every one.
const wholeSystemDrops = () => {
  const view = (i, online) => ({ id: `127.0.0.1:${20000 + i}`, address: `127.0.0.1:${20000 + i}`, demo: true, online,
    connecting: false, error: null, name: null, kind: "RX", link: "none", linkMac: null,
    battery: { percent: 60, charging: false, external: false }, delay: null, signal: null, channels: [], features: {} });
  for (let i = 0; i < 1000; i++) onUnit(view(i, true));
  for (let i = 0; i < 1000; i++) onUnit(view(i, false));
};


test("a whole system dropping out makes one alert whose mark, time and dismiss stay in view", async () => {
  // The smallest window, where the alerts have least room.
  for (const viewport of [{ width: 980, height: 620 }]) {
    const p = await openPage(env.browser, env.origin, { viewport });
    const { page } = p;
    await page.evaluate(wholeSystemDrops);
    await p.tick();
    assert.equal(await page.locator(".alert").count(), 1);
    // The text is the whole sentence, every address in it.
    const text = await page.textContent(".alert__text");
    assert.match(text, /^1000 units stopped responding together: 127\.0\.0\.1:20000, 127\.0\.0\.1:20001, .*127\.0\.0\.1:20999\. If they dropped at once/);
    const inView = () => page.evaluate(() => {
      const region = document.querySelector("#alerts").getBoundingClientRect();
      return [".alert__mark", ".alert__time", "[data-act=alert-dismiss]", "[data-act=alert-whole]"].map((selector) => {
        const r = document.querySelector(selector).getBoundingClientRect();
        const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        const shown = r.top >= region.top && r.bottom <= region.bottom && r.bottom <= innerHeight && !!hit && !!hit.closest(selector);
        return [selector, shown];
      }).concat([["row height", document.querySelector(".alert").getBoundingClientRect().height <= 90]]);
    });
    const all = (pairs) => pairs.map(([what]) => [what, true]);
    let seen = await inView();
    assert.deepEqual(seen, all(seen), `${viewport.width}: a few lines show`);
    assert.equal(await page.textContent("[data-act=alert-whole]"), "Show all 1000 names");
    await shoot(page, `alerts-1000-dropped-${viewport.width}`);

    // The rest reads in a box of its own, which scrolls; the row stays in reach.
    await page.click("[data-act=alert-whole]");
    await p.tick();
    assert.equal(await page.getAttribute("[data-act=alert-whole]", "aria-expanded"), "true");
    assert.equal(await page.textContent("[data-act=alert-whole]"), "Show less");
    seen = await inView();
    seen.pop();
    assert.deepEqual(seen, all(seen), `${viewport.width}: the whole text shows`);
    const box = await page.evaluate(() => {
      const el = document.querySelector(".alert__text");
      return { scrolls: el.scrollHeight > el.clientHeight + 100, height: el.getBoundingClientRect().height };
    });
    assert.ok(box.scrolls && box.height <= viewport.height * 0.2 + 1, JSON.stringify(box));
    assert.ok((await page.locator("#board").boundingBox()).height >= 150);
    await shoot(page, `alerts-1000-dropped-whole-${viewport.width}`);

    // Dismissed by the keys: the focus moves on to the board, not to the page.
    await page.focus("[data-act=alert-dismiss]");
    await page.keyboard.press("Enter");
    await p.tick();
    assert.equal(await page.isHidden("#alerts"), true);
    assert.equal(await page.evaluate(() => document.activeElement.id), "board");
    await clean(p);
  }
});

test("an offline unit's drawer marks every reading as its last known one", async () => {
  const p = await openPage(env.browser, env.origin, { query: "?demo&select=Stage%20left" });
  await p.tick(100);
  const { page } = p;
  await page.evaluate(() => omvelaPreview.poke("Stage left", { online: false }));
  await p.tick();
  assert.deepEqual(await texts(page, ".drawer__live .stat__label"), ["Channel", "Transmit power", "Battery", "Temperature"]);
  assert.deepEqual(await texts(page, ".drawer__live .stat__value"), ["Last known 149", "Last known +5", "Last known 88%", "Last known Normal"]);
  assert.equal(await page.locator(".drawer__live .stat--stale").count(), 4);
  const weights = await page.$$eval(".drawer__live .stat__value", (els) => els.map((el) => getComputedStyle(el).fontWeight));
  assert.deepEqual(weights, ["400", "400", "400", "400"], "drawn without the weight of live readings");
  await shoot(page, "drawer-offline-transmitter-1360");
  // A receiver: its signal too, and a battery that was low shows no warning colour.
  await page.click("[data-id='127.0.0.1:52005']");
  await p.tick();
  await page.evaluate(() => omvelaPreview.poke("FOH rack", { online: false }));
  await p.tick();
  assert.deepEqual(await texts(page, ".drawer__live .stat__label"), ["Channel", "Signal", "Battery", "Temperature", "Linked to"]);
  const values = await texts(page, ".drawer__live .stat__value");
  assert.equal(values[0], "Last known 157");
  assert.match(values[1], /^ Last known \d+$/);
  assert.equal(values[2], "Last known 14%");
  const [warn, muted] = await page.evaluate(() => [getComputedStyle(document.querySelector(".drawer__live .battery")).color,
    getComputedStyle(document.querySelector(".drawer__live .stat__aside")).color]);
  assert.equal(warn, muted);
  await page.evaluate(() => omvelaPreview.poke("FOH rack", { online: true }));
  await p.tick();
  assert.equal(await page.locator(".drawer__live .stat--stale").count(), 0);
  assert.equal(await page.locator(".drawer__live :text('Last known')").count(), 0);
  await clean(p);
});
