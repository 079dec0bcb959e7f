// The unit drawer on the preview's demo system: what it reads out, and what each control
// sends and says.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { serve, launch, openPage, openRecorded, shoot, texts } from "./harness.mjs";

let server, origin, browser;

before(async () => {
  ({ server, origin } = await serve());
  browser = await launch();
});
after(async () => {
  await browser.close();
  server.close();
});

// A demo page with the named unit's drawer open.
async function drawerOf(name) {
  const p = await openPage(browser, origin, { query: `?demo&select=${encodeURIComponent(name)}` });
  await p.tick(100);
  return p;
}

async function done(p) {
  assert.deepEqual(await p.check(), []);
  await p.context.close();
}

const toasts = (page) => texts(page, ".toast");

test("a linked receiver's readings, and the way to its transmitter", async () => {
  const p = await drawerOf("Wedge 2");
  const { page } = p;
  assert.equal(await page.textContent(".drawer__kind"), "Receiver, simulated");
  assert.equal(await page.inputValue(".drawer__name"), "Wedge 2");
  assert.equal(await page.textContent(".drawer__meta"), "127.0.0.1:52002, firmware 4.0, radio 1.6");
  assert.deepEqual(await texts(page, ".drawer__live .stat__label"), ["Channel", "Signal", "Battery", "Temperature", "Linked to"]);
  await page.evaluate(() => omvelaPreview.poke("Wedge 2", { signal: { tx: { level: 30, loss: "high" }, rp: { level: 40, loss: "none" } } }));
  await p.tick();
  assert.equal(await page.textContent(".stat--wide .stat__value"), " 40via repeater; direct 30");
  await page.evaluate(() => omvelaPreview.poke("Wedge 2", { signal: { tx: { level: 30, loss: "high" }, rp: { level: 20, loss: "none" } } }));
  await p.tick();
  assert.equal(await page.textContent(".stat--wide .stat__value"), " 30direct; via repeater 20 Heavy packet loss");
  assert.equal(await page.locator(".channels").count(), 0, "a linked receiver has no chips");
  assert.equal(await page.textContent(".section:has(.section__title:text-is('Channel')) .section__note"),
    "Receivers use their transmitter's channel, 149. To change it, open Stage left.");
  assert.deepEqual(await texts(page, ".facts dt"), ["Address", "Audio interface", "Transmitter address", "Temperature reading", "Firmware"]);
  assert.deepEqual(await texts(page, ".facts dd"), ["127.0.0.1:52002", "Analog", "02:4F:4D:56:00:01", "1500 (raw sensor value, no unit)", "Controller 4.0, radio 1.6"]);
  await shoot(page, "drawer-receiver-1360");
  await page.click("[data-key=open-tx-2]");
  await p.tick();
  assert.equal(await page.inputValue(".drawer__name"), "Stage left");
  assert.equal(await page.textContent(".drawer__kind"), "Transmitter, simulated");
  await done(p);
});

test("a transmitter's channel chips, clash warning, power slider and colour", async () => {
  const p = await drawerOf("Stage left");
  const { page } = p;
  assert.deepEqual(await texts(page, ".chip"), ["36", "40", "44", "48", "149", "153", "157", "161", "165"]);
  assert.equal(await page.isDisabled("[data-key=ch-36]"), true);
  assert.equal(await page.getAttribute("[data-key=ch-149]", "aria-pressed"), "true");
  assert.equal(await page.getAttribute("[data-key=ch-157]", "class"), "chip chip--taken");
  assert.equal(await page.getAttribute("[data-key=ch-157]", "aria-label"), "157, in use by Drum riser");
  assert.equal(await page.getAttribute("[data-key=ch-40]", "title"), "Limited Transmission Power available");
  assert.deepEqual(await texts(page, ".section:has(.channels) .section__note"),
    ["Linked receivers move with the transmitter.", "A dot marks a channel another transmitter is using."]);
  assert.equal(await page.textContent(".slider + .section__note"), "From -3 to 10 on channel 149 in this region.");

  await page.click("[data-key=ch-157]");
  await p.tick();
  assert.equal(await page.textContent(".section__note--warn"),
    "Drum riser is also on channel 157. Transmitters on the same channel interfere; choose a free one.");
  assert.equal(await page.textContent("[data-id='127.0.0.1:52000'] .tx__number"), "157");
  assert.deepEqual(await page.evaluate(() => ["127.0.0.1:52001", "127.0.0.1:52003", "127.0.0.1:52006"].map((id) => state.units.get(id).channel)),
    [157, 157, 149], "linked units follow their transmitter; Spare keeps its own");

  await page.locator("[data-field=tpc]").fill("8");
  await p.tick();
  assert.equal(await page.textContent(".drawer__live .stat:has-text('Transmit power') .stat__value"), "+8");
  await page.evaluate(() => omvelaPreview.invoke("apply", { id: "127.0.0.1:52000", action: { type: "channel", value: 40 } }));
  await p.tick();
  assert.equal(await page.getAttribute("[data-field=tpc]", "max"), "0");

  await page.click("[data-key=color-blue]");
  await p.tick();
  assert.equal(await page.getAttribute("[data-id='127.0.0.1:52000']", "style"), null);
  assert.equal(await page.getAttribute(".lane:has([data-id='127.0.0.1:52000'])", "style"), "--code: var(--blue)");
  assert.equal(await page.getAttribute("[data-key=color-blue]", "aria-pressed"), "true");
  assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem("omvela.colors"))["02:4F:4D:56:00:01"]), "blue");
  await done(p);
});

test("a transmit power the unit refuses goes back on the slider and its label, also when the slider never had the focus", async () => {
  const p = await openRecorded(browser, origin, { query: "?demo&select=Stage%20left" });
  const { page } = p;
  await page.evaluate(() => {
    __fake.apply = () => Promise.reject("The unit refused the setting.");
    // A drag as a window whose sliders take no focus delivers it.
    const slider = document.querySelector("[data-field=tpc]");
    slider.value = "8";
    slider.dispatchEvent(new Event("input", { bubbles: true }));
    slider.dispatchEvent(new Event("change", { bubbles: true }));
  });
  assert.equal(await page.textContent("#tpc-value"), "+8");
  await p.tick();
  assert.deepEqual(await toasts(page), ["The unit refused the setting."]);
  assert.equal(await page.textContent("#tpc-value"), "+5");
  assert.equal(await page.inputValue("[data-field=tpc]"), "5");
  await done(p);
});

test("the delay form: units, limits, notices", async () => {
  const p = await drawerOf("Wedge 2");
  const { page } = p;
  const hint = () => page.textContent(".row:has-text('Delay') .row__hint");
  assert.equal(await hint(), "Now 12.5 ms");
  await page.click("[data-key=du-ft]");
  await p.tick();
  assert.equal(await hint(), "Now 14.1 ft");
  assert.equal(await page.inputValue("[data-key=delay]"), "14.1");
  assert.equal(await page.evaluate(() => localStorage.getItem("omvela.delayUnit")), '"ft"');
  await page.click("[data-key=du-ms]");
  await p.tick();

  const submit = async (text) => {
    await page.fill("[data-key=delay]", text);
    await page.click("[data-key=delay-set]");
    await p.tick();
  };
  await submit("3000.1");
  assert.equal(await page.textContent("#field-error"), "The longest delay is 3 seconds (3000 ms).");
  await submit("-1");
  assert.equal(await page.textContent("#field-error"), "Enter the delay as a number.");
  await submit("3000");
  assert.equal(await hint(), "Now 3000 ms");
  assert.ok((await toasts(page)).includes("Delay set to 3000 ms"));
  await submit("");
  assert.equal(await hint(), "Off");
  assert.equal(await page.getAttribute("[data-key=delayActive]", "aria-checked"), "false");
  await done(p);
});

test("typed delay texts: anything that is not a number is refused beside the field alone and nothing is sent", async () => {
  const p = await openRecorded(browser, origin, { query: "?demo&select=Wedge%202" });
  const { page } = p;
  await p.tick(100);
  const comma = "Use a point for the decimals: 1.5, not 1,5.";
  const cases = [
    ["1e", null], ["--5", null], ["5-", null], ["abc", null], ["1,5", null, comma], ["-1", null], ["0x10", null],
    ["12.5", 600], [" 20 ", 960], ["1e1", 480], ["", 0],
  ];
  const beside = () => page.evaluate(() => {
    const field = document.querySelector("[data-key=delay]");
    const note = document.getElementById(field.getAttribute("aria-describedby") || "-");
    return [field.getAttribute("aria-invalid"), note ? note.textContent : null, document.activeElement === field];
  });
  for (const [typed, samples, words = "Enter the delay as a number."] of cases) {
    await page.evaluate(() => { __calls = []; });
    await page.click("[data-key=delay]");
    await page.keyboard.press("Control+A");
    await page.keyboard.press("Delete");
    if (typed) await page.keyboard.type(typed);
    await page.keyboard.press("Enter");
    await p.tick();
    const sent = await page.evaluate(() => __calls.filter(([cmd]) => cmd === "apply").map(([, a]) => a.action));
    const said = await toasts(page);
    if (samples === null) {
      // Said beside the field, which is marked and keeps the focus and the text; a
      // notice would say it twice.
      assert.deepEqual([typed, sent, said], [typed, [], []]);
      assert.deepEqual([typed, await beside()], [typed, ["true", words, true]]);
      assert.equal(await page.inputValue("[data-key=delay]"), typed);
    } else {
      assert.deepEqual([typed, sent], [typed, [{ type: "delay", value: samples }]]);
      assert.match(said.join(), /^Delay set to /, typed);
      assert.deepEqual([typed, await beside()], [typed, [null, null, false]]);
    }
    await p.tick(7100);
  }
  await done(p);
});

test("a receiver that stops responding shows no live-looking level, only its last known one", async () => {
  const p = await drawerOf("Wedge 1");
  const { page } = p;
  await page.evaluate(() => omvelaPreview.poke("Wedge 1", { signal: { tx: { level: 34, loss: "none" }, rp: { level: 0, loss: "none" } } }));
  await p.tick();
  const lit = (selector) => page.locator(`${selector} .meter__seg--on`).count();
  assert.equal(await lit("[data-id='127.0.0.1:52001']"), 7);
  await page.evaluate(() => omvelaPreview.poke("Wedge 1", { online: false }));
  await p.tick();
  assert.equal(await lit("[data-id='127.0.0.1:52001']"), 0, "the strip's meter is dark");
  assert.equal(await page.textContent("[data-id='127.0.0.1:52001'] .strip__signal"), "Not respondingLast known 34");
  assert.equal(await lit(".drawer__head"), 0, "the drawer's meter is dark");
  assert.equal(await page.textContent(".stat--wide .stat__value"), " Last known 34");
  assert.equal(await page.locator("[data-id='127.0.0.1:52001'] .strip__level").count(), 0);
  await shoot(page, "drawer-offline-receiver-1360");
  // A receiver without a link that stops responding: its "No link" is the last word it
  // gave, said and dimmed as its other readings are.
  const signal = () => page.evaluate(() => {
    const el = [...document.querySelectorAll(".drawer__live .stat")].find((s) => s.querySelector(".stat__label").textContent === "Signal");
    return [el.querySelector(".stat__value").textContent, el.classList.contains("stat--stale")];
  });
  await page.click("[data-id='127.0.0.1:52006']");
  await p.tick();
  assert.deepEqual(await signal(), ["No link", false]);
  await page.evaluate(() => omvelaPreview.poke("Spare", { online: false }));
  await p.tick();
  assert.deepEqual(await signal(), ["Last known No link", true]);
  await done(p);
});

test("keys: the power slider and the region menu keep the focus; Enter opens a strip's drawer, Escape goes back", async () => {
  const p = await openRecorded(browser, origin, { query: "?demo" });
  const { page } = p;
  const active = () => page.evaluate(() => document.activeElement.dataset.key || document.activeElement.dataset.id || document.activeElement.id);
  const sent = () => page.evaluate(() => __calls.filter(([cmd]) => cmd === "apply").map(([, a]) => a.action));

  await page.focus("#board [data-id='127.0.0.1:52000']");
  await page.keyboard.press("Enter");
  await p.tick();
  assert.equal(await page.inputValue(".drawer__name"), "Stage left");
  assert.equal(await active(), "drawer", "the keys go on in the drawer");

  await page.focus("[data-key=tpc]");
  await page.keyboard.press("ArrowRight");
  await page.keyboard.press("ArrowRight");
  await p.tick(100);
  assert.equal(await active(), "tpc");
  assert.deepEqual(await sent(), [], "nothing is sent while the keys move");
  await p.tick(1000);
  assert.deepEqual(await sent(), [{ type: "tpc", value: 7 }]);
  assert.equal(await active(), "tpc", "the slider keeps the focus");

  await page.focus("[data-key=zone]");
  await page.keyboard.press("ArrowDown");
  await p.tick(100);
  assert.equal(await active(), "zone");
  await p.tick(1000);
  assert.equal(await page.textContent(".actions:has([data-key=zone-yes]) span"), "Change region to Canada?");
  assert.equal(await active(), "zone-yes", "the focus waits on the confirmation");
  assert.deepEqual(await sent(), [{ type: "tpc", value: 7 }], "the region is only asked about");

  await page.keyboard.press("Escape");
  await p.tick();
  assert.equal(await active(), "zone", "the first Escape takes the question away, back to the region menu");
  await page.keyboard.press("Escape");
  await p.tick();
  assert.equal(await page.isHidden("#drawer"), true);
  assert.equal(await active(), "127.0.0.1:52000", "Escape gives the focus back to the unit's strip");
  await done(p);
});

test("mute, attenuator, identify and the confirmations for Quenzo, region and restart", async () => {
  const p = await drawerOf("Wedge 1");
  const { page } = p;
  await page.click("[data-key=mute]");
  await p.tick();
  assert.equal(await page.textContent("[data-key=mute]"), "Muted. Select to unmute");
  assert.equal(await page.textContent("[data-id='127.0.0.1:52001'] .tag--muted-audio"), "Muted");
  await page.click("[data-key=rxAttenuator]");
  await p.tick();
  assert.equal(await page.getAttribute("[data-key=rxAttenuator]", "aria-checked"), "true");

  await page.click("[data-key=identify]");
  await p.tick();
  assert.equal(await page.textContent("[data-key=identify]"), "Blinking…");
  assert.equal(await page.isDisabled("[data-key=identify]"), true);
  await p.tick(7100);
  assert.equal(await page.textContent("[data-key=identify]"), "Blink");

  await page.click("[data-key=quenzo]");
  await p.tick();
  assert.equal(await page.locator("[data-key=quenzo]").count(), 0, "the confirmation stands in for the switch");
  assert.equal(await page.textContent(".actions:has([data-key=quenzo-yes]) span"), "Turn Quenzo on and restart?");
  await page.click("[data-key=quenzo-yes]");
  await p.tick();
  assert.ok((await toasts(page)).includes("Wedge 1 is restarting with Quenzo on"));
  assert.equal(await page.getAttribute("[data-key=quenzo]", "aria-checked"), "true");

  await page.selectOption("[data-key=zone]", "3");
  await p.tick();
  assert.equal(await page.textContent(".actions:has([data-key=zone-yes]) span"), "Change region to Europe (unlicensed)?");
  assert.equal(await page.inputValue("[data-key=zone]"), "1", "the select shows the unit's region until confirmed");
  await page.click("[data-key=zone-no]");
  await p.tick();
  assert.equal(await page.evaluate(() => state.units.get("127.0.0.1:52001").zone.value), 1);
  await page.selectOption("[data-key=zone]", "3");
  await p.tick();
  await page.click("[data-key=zone-yes]");
  await p.tick();
  assert.equal(await page.inputValue("[data-key=zone]"), "3");

  await page.click("[data-key=reboot]");
  await p.tick();
  assert.equal(await page.textContent(".actions:has([data-key=reboot-yes]) span"), "Restart the unit now? Audio stops briefly.");
  await page.click("[data-key=reboot-yes]");
  await p.tick();
  assert.ok((await toasts(page)).includes("Wedge 1 is restarting"));
  await done(p);
});

test("linking receivers to a transmitter, and unlinking one", async () => {
  const p = await drawerOf("Stage left");
  const { page } = p;
  assert.deepEqual(await texts(page, ".pick > span:first-of-type"), ["FOH rack RX", "Spare RX"]);
  assert.deepEqual(await texts(page, ".pick > .pick__hint"), ["On Drum riser", "Not linked"]);
  assert.equal(await page.textContent("[data-key=link]"), "Link selected units");
  assert.equal(await page.isDisabled("[data-key=link]"), true);
  await page.check("[data-key='pick-127.0.0.1:52006']");
  await p.tick();
  assert.equal(await page.textContent("[data-key=link]"), "Link 1 unit");
  await page.click("[data-key=link]");
  await p.tick();
  assert.equal(await page.textContent("[data-key=link]"), "Linking…");
  assert.equal(await page.textContent("[data-key=link] ~ * , .section:has([data-key=link]) .section__note"),
    "Linking. This takes a few seconds; leave the units alone until it finishes.");
  await p.tick(1600);
  assert.equal(await page.textContent(".section:has(.picklist) .section__note"), "Linked Spare.");
  assert.deepEqual(await texts(page, ".lane:has([data-id='127.0.0.1:52000']) .strip__name"),
    ["Spare", "Wedge 1", "Wedge 2", "Balcony repeater"]);

  await page.click("[data-id='127.0.0.1:52001']");
  await p.tick();
  assert.equal(await page.textContent("[data-key=unlink]"), "Unlink from Stage left");
  await page.click("[data-key=unlink]");
  await p.tick();
  assert.deepEqual(await texts(page, ".tray .strip__name"), ["Wedge 1"]);
  assert.equal(await page.locator(".alert").count(), 0, "unlinking from the drawer is expected, not an alert");
  await done(p);
});

test("renaming, held-back redraws while typing, and an offline unit's drawer", async () => {
  const p = await drawerOf("Wedge 1");
  const { page } = p;
  await page.fill(".drawer__name", "Front fill");
  await p.tick(2000);
  assert.equal(await page.inputValue(".drawer__name"), "Front fill", "events don't disturb typing");
  await page.press(".drawer__name", "Enter");
  await p.tick();
  assert.equal(await page.textContent("[data-id='127.0.0.1:52001'] .strip__name"), "Front fill");
  const sent = [];
  await page.exposeFunction("sent", (cmd) => sent.push(cmd));
  await page.evaluate(() => {
    const invoke = omvelaPreview.invoke;
    omvelaPreview.invoke = (cmd, args) => { window.sent(cmd); return invoke(cmd, args); };
  });
  for (const name of ["   ", "Front fill"]) {
    await page.fill(".drawer__name", name);
    await page.press(".drawer__name", "Enter");
    await p.tick();
  }
  assert.ok(!sent.includes("rename_unit"), "blank or unchanged names send nothing");

  await page.fill("#add-input", "10.0.0.7");
  await page.press("#add-input", "Enter");
  await p.tick();
  await page.click("[data-id='10.0.0.7:10001']");
  await p.tick();
  assert.equal(await page.textContent(".drawer__kind"), "Unit");
  assert.equal(await page.locator(".drawer__live").count(), 0);
  assert.deepEqual(await texts(page, "#drawer .section__title"), ["Not responding"]);
  assert.deepEqual(await texts(page, "#drawer .section__note"),
    ["timed out connecting to 10.0.0.7:10001", "The app keeps trying every few seconds. Check the unit is switched on and on this network."]);
  await shoot(page, "drawer-offline-1360");
  await page.click("[data-key=remove]");
  await p.tick();
  assert.equal(await page.isHidden("#drawer"), true);
  assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem("omvela.units"))), []);
  await done(p);
});
