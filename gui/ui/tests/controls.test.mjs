// What the controls say of themselves: a disabled one looks disabled, a refused field
// says why beside it, and the focus goes on from the control just used (never back to
// the page) when a field commits, a confirmation is answered or an alert goes.
import { test } from "node:test";
import assert from "node:assert/strict";
import { shared, openPage, openRecorded, shoot, clean, texts } from "./harness.mjs";

const env = shared();

test("every disabled control looks disabled, the power slider fixed by the region too", async () => {
  const p = await openRecorded(env.browser, env.origin, { query: "?demo&select=Stage%20left" });
  const { page } = p;
  // How a control shows it is off: its own or an ancestor's opacity, a grey filter, or
  // (a channel chip) a dashed border.
  const looks = () => page.evaluate(() => [...document.querySelectorAll("button:disabled, input:disabled, select:disabled")]
    .filter((el) => el.getClientRects().length)
    .map((el) => {
      let opacity = 1;
      let grey = false;
      for (let a = el; a; a = a.parentElement) {
        const style = getComputedStyle(a);
        opacity *= Number(style.opacity);
        grey ||= style.filter.includes("grayscale");
      }
      const dashed = getComputedStyle(el).borderTopStyle === "dashed";
      const name = el.dataset.key || el.dataset.act || el.id || el.className;
      return [name, opacity <= 0.6 || (grey && opacity < 1) || dashed];
    }));
  const allOff = (list) => list.map(([name]) => [name, true]);
  // Region Europe (unlicensed): no power range on any channel, so the slider is fixed.
  await page.evaluate(() => omvelaPreview.invoke("apply", { id: "127.0.0.1:52000", action: { type: "zone", value: 3 } }));
  await p.tick();
  assert.equal(await page.isDisabled("[data-field=tpc]"), true);
  let seen = await looks();
  assert.ok(seen.some(([name]) => name === "tpc"), JSON.stringify(seen));
  assert.deepEqual(seen, allOff(seen));
  await shoot(page, "drawer-slider-fixed-1360");

  // The setup panel and the linking list while they work.
  await page.evaluate(() => { __fake.wifi_apply = () => new Promise(() => {}); __fake.link_units = () => new Promise(() => {}); });
  await page.check("[data-key='pick-127.0.0.1:52006']");
  await p.tick();
  await page.click("[data-key=link]");
  await p.tick();
  seen = await looks();
  assert.ok(seen.some(([name]) => name.startsWith("pick-")), JSON.stringify(seen));
  assert.deepEqual(seen, allOff(seen));
  await page.click("#wifi-btn");
  await p.tick();
  await page.fill("[data-key=setup-ssid-0]", "Venue");
  await page.fill("[data-key=setup-pass-0]", "hall keyphrase");
  await page.click("[data-key=setup-apply]");
  await p.tick();
  await page.click("[data-key=setup-yes]");
  await p.tick();
  seen = await looks();
  assert.ok(seen.length >= 10, JSON.stringify(seen));
  assert.deepEqual(seen, allOff(seen));
  await clean(p);
});

test("the focus stays in use: after Enter in the name field, and after a region change confirmed by keys", async () => {
  const p = await openRecorded(env.browser, env.origin, { query: "?demo&select=Wedge%201" });
  const { page } = p;
  const active = () => page.evaluate(() => document.activeElement.dataset.key || document.activeElement.id || document.activeElement.tagName);
  await page.focus(".drawer__name");
  await page.keyboard.press("Control+A");
  await page.keyboard.type("Front fill");
  await page.keyboard.press("Enter");
  await p.tick();
  assert.equal(await active(), "name");
  assert.deepEqual(await page.evaluate(() => __calls.filter(([cmd]) => cmd === "rename_unit")),
    [["rename_unit", { id: "127.0.0.1:52001", name: "Front fill" }]]);
  // The unit took the name: the drawer shows its readings again around the focused field.
  await page.evaluate(() => omvelaPreview.poke("Front fill", { signal: { tx: { level: 21, loss: "none" }, rp: { level: 0, loss: "none" } } }));
  await p.tick();
  assert.equal(await page.textContent(".stat--wide .stat__value"), " 21");
  assert.equal(await active(), "name");
  await page.keyboard.press("Tab");
  await p.tick(1000);
  assert.equal(await page.evaluate(() => __calls.filter(([cmd]) => cmd === "rename_unit").length), 1, "leaving sends it no second time");

  await page.focus("[data-key=zone]");
  await page.keyboard.press("ArrowDown");
  await p.tick(1000);
  assert.equal(await active(), "zone-yes");
  await page.keyboard.press("Enter");
  await p.tick();
  assert.equal(await active(), "zone", "back on the region menu");
  assert.equal(await page.inputValue("[data-key=zone]"), "2");
  // Cancelled by keys: the same.
  await page.click("[data-key=reboot]");
  await p.tick();
  await page.focus("[data-key=reboot-no]");
  await p.tick();
  await page.keyboard.press("Enter");
  await p.tick();
  assert.equal(await active(), "reboot");
  await clean(p);
});

// A unit keeps 40 characters of a name, emoji counted one each as the unit counts them.
test("the name field holds 40 characters, each emoji counting as one", async () => {
  const p = await openRecorded(env.browser, env.origin, { query: "?demo&select=Wedge%201" });
  const { page } = p;
  const sent = () => page.evaluate(() => __calls.filter(([cmd]) => cmd === "rename_unit").map(([, a]) => a.name));
  const cases = [
    // What is typed, what the field keeps and sends.
    ["Bühne " + "🎤".repeat(30), "Bühne " + "🎤".repeat(30)],
    ["👩\u200D💻 Stage ❤\uFE0F " + "🎸".repeat(40), "👩\u200D💻 Stage ❤\uFE0F " + "🎸".repeat(27)],
    ["x".repeat(45), "x".repeat(40)],
  ];
  for (const [typed, kept] of cases) {
    await page.focus(".drawer__name");
    await page.keyboard.press("Control+A");
    await page.keyboard.press("Delete");
    await page.keyboard.insertText(typed);
    assert.equal(await page.inputValue(".drawer__name"), kept);
    await page.keyboard.press("Enter");
    await p.tick();
    assert.equal((await sent()).at(-1), kept);
  }
  await clean(p);
});

test("a refused rename and a refused Wi-Fi form show their words beside the field", async () => {
  const p = await openRecorded(env.browser, env.origin, { query: "?demo&select=Wedge%201" });
  const { page } = p;
  await page.evaluate(() => { __fake.rename_unit = () => Promise.reject("the unit did not take the name"); });
  await page.fill(".drawer__name", "Front fill");
  await page.press(".drawer__name", "Enter");
  await p.tick();
  const beside = (selector) => page.evaluate((sel) => {
    const field = document.querySelector(sel);
    const note = document.getElementById(field.getAttribute("aria-describedby") || "-");
    return [field.getAttribute("aria-invalid"), note ? note.textContent : null];
  }, selector);
  assert.deepEqual(await beside(".drawer__name"), ["true", "the unit did not take the name"]);
  assert.deepEqual(await texts(page, ".toast--error"), [], "said beside the field alone");
  await page.keyboard.type("!");
  await p.tick();
  assert.deepEqual(await beside(".drawer__name"), [null, null], "typing again takes the mark away");

  await page.evaluate(() => document.activeElement.blur());
  await p.tick(400);
  await page.click("[data-key=wifi-add]");
  await p.tick();
  await page.click("[data-key=wifi-add-save]");
  await p.tick();
  assert.deepEqual(await beside("[data-key=wifi-ssid]"), ["true", "Enter the network's name."]);
  await shoot(page, "drawer-field-refused-1360");
  await page.fill("[data-key=wifi-ssid]", "Venue");
  await page.click("[data-key=wifi-add-save]");
  await p.tick();
  assert.deepEqual(await beside("[data-key=wifi-ssid]"), [null, null]);
  assert.deepEqual(await beside("[data-key=wifi-pass]"), ["true", "Enter the network's password, or mark it as open."]);
  // Another unit's drawer starts without it.
  await page.click("[data-id='127.0.0.1:52002']");
  await p.tick();
  assert.equal(await page.locator("#drawer [aria-invalid]").count(), 0);
  // A refusal that comes once the drawer shows another unit has no field there: a notice
  // says it, naming the unit it is about.
  await page.evaluate(() => { __fake.rename_unit = () => new Promise((_, no) => setTimeout(() => no("renaming failed: the unit's module refused the new name: HTTP: 503 Service Unavailable"), 500)); });
  await page.fill(".drawer__name", "Foyer");
  await page.press(".drawer__name", "Enter");
  await page.click("[data-id='127.0.0.1:52001']");
  await p.tick(600);
  assert.deepEqual(await texts(page, ".toast--error"), ["Wedge 2: renaming failed: the unit's module refused the new name: HTTP: 503 Service Unavailable"]);
  assert.equal(await page.locator("#drawer [aria-invalid]").count(), 0);
  await clean(p);
});

test("the focus after alerts go: the next alert's dismiss button, and the board after Clear all", async () => {
  const p = await openPage(env.browser, env.origin, { query: "?demo" });
  const { page } = p;
  await p.tick(1000);
  await page.evaluate(() => {
    for (let i = 0; i < 4; i++) raise("link", { id: `x${i}`, name: `Unit ${i}`, address: "x" });
  });
  await p.tick();
  const active = () => page.evaluate(() => {
    const el = document.activeElement;
    return el.id || `${el.dataset.act} ${el.closest(".alert")?.querySelector(".alert__text").textContent.slice(0, 6)}`;
  });
  await page.focus(".alert:first-child [data-act=alert-dismiss]");
  await page.keyboard.press("Enter");
  await p.tick();
  assert.equal(await active(), "alert-dismiss Unit 2");
  await page.focus("[data-act=alerts-clear]");
  await page.keyboard.press("Enter");
  await p.tick();
  assert.equal(await active(), "board");
  await clean(p);
});
