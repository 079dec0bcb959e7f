// Saved setups in chromium on the preview backend: what a setup keeps, how it pairs
// saved units with the units here now, what it would change, and the restore's passes.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { serve, launch, shoot, clean, texts, openRecorded } from "./harness.mjs";

let server, origin, browser;

before(async () => {
  ({ server, origin } = await serve());
  browser = await launch();
});
after(async () => {
  await browser.close();
  server.close();
});

const MAC_A = "02:4F:4D:56:00:01";
const MAC_B = "02:4F:4D:56:00:05";
const id = (i) => `127.0.0.1:${52000 + i}`;

async function open(query, storage) {
  return openRecorded(browser, origin, { query, storage, viewport: { width: 1360, height: 1400 } });
}

const toasts = (page, error) => texts(page, error ? ".toast--error" : ".toast:not(.toast--error)");
const sent = (page) => page.evaluate(() => window.__calls.filter(([c]) => ["rename_unit", "apply", "link_units"].includes(c)));
const stored = (page) => page.evaluate(() => JSON.parse(localStorage.getItem("omvela.kits")));
const act = (page, unit, type, value) => page.evaluate(([u, t, v]) =>
  omvelaPreview.invoke("apply", { id: u, action: v === undefined ? { type: t } : { type: t, value: v } }), [unit, type, value]);

test("saving: a name is needed, every live unit is kept, a name already used asks first", async () => {
  const p = await open("?demo&panel=kits");
  const { page } = p;
  await p.tick();
  assert.equal(await page.getAttribute("#drawer", "aria-label"), "Setups");
  assert.equal(await page.textContent("#drawer .section:nth-of-type(2) .section__note"), "None yet.");
  await page.click("[data-key=kit-save]");
  await p.tick();
  assert.equal(await page.textContent("#field-error"), "Give the setup a name.");
  assert.deepEqual(await toasts(page, true), [], "said beside the field alone");

  await page.fill("[data-key=kit-name]", "  Main hall ");
  await page.press("[data-key=kit-name]", "Enter");
  await p.tick();
  assert.deepEqual(await toasts(page), ["Saved “Main hall” with 7 units"]);
  assert.equal(await page.inputValue("[data-key=kit-name]"), "");
  const [kit] = await stored(page);
  assert.equal(kit.name, "Main hall");
  assert.ok(kit.at > Date.parse("2026-03-02T09:00:00Z") && kit.at <= (await page.evaluate(() => Date.now())));
  assert.deepEqual(kit.units.map((s) => s.name), ["Stage left", "Wedge 1", "Wedge 2", "Balcony repeater", "Drum riser", "FOH rack", "Spare"]);
  assert.deepEqual(kit.units[0], { kind: "TX", name: "Stage left", address: id(0), radio: MAC_A, channel: 149, tpc: 5, mute: false });
  assert.deepEqual(kit.units[2], { kind: "RX", name: "Wedge 2", address: id(2), mute: false,
    link: { radio: MAC_A, name: "Stage left" }, delay: { samples: 600, active: true }, rxAttenuator: false });
  assert.deepEqual(kit.units[3], { kind: "RP", name: "Balcony repeater", address: id(3), tpc: 5, mute: false,
    link: { radio: MAC_A, name: "Stage left" }, delay: { samples: 0, active: false }, rxAttenuator: false });
  // A protocol 2.0 receiver has no input attenuator to keep, and an unlinked one keeps no link.
  assert.deepEqual(kit.units[6], { kind: "RX", name: "Spare", address: id(6), mute: false, link: null, delay: { samples: 0, active: false } });
  assert.deepEqual(await texts(page, ".kitlist__name"), ["Main hall"]);
  assert.match(await page.textContent(".kitlist__meta"), /^7 units, saved (Mar 2|2 Mar), 0?9:00( AM)?$/);

  // A second one goes first; saving under a used name asks, typing withdraws the question.
  await page.fill("[data-key=kit-name]", "Rehearsal");
  await page.press("[data-key=kit-name]", "Enter");
  await p.tick(60000);
  assert.deepEqual(await texts(page, ".kitlist__name"), ["Rehearsal", "Main hall"]);
  await page.fill("[data-key=kit-name]", "Main hall");
  await page.press("[data-key=kit-name]", "Enter");
  await p.tick();
  assert.equal(await page.textContent("#drawer form + .actions > span"), "Replace the saved setup “Main hall”?");
  await page.type("[data-key=kit-name]", "x");
  await page.locator("[data-key=kit-name]").blur();
  // Withdrawn without a redraw of its own: the next one, a second later at most, drops it.
  await p.tick(1100);
  assert.equal(await page.locator("[data-key=kit-replace-yes]").count(), 0);
  await page.fill("[data-key=kit-name]", "Main hall");
  await page.press("[data-key=kit-name]", "Enter");
  await p.tick();
  await page.click("[data-key=kit-replace-yes]");
  await p.tick();
  const kits = await stored(page);
  assert.deepEqual(kits.map((k) => k.name), ["Rehearsal", "Main hall"]);
  assert.ok(kits[1].at > kit.at);

  // With no unit responding there is nothing to save.
  await page.evaluate(() => omvelaPreview.invoke("stop_demo"));
  await p.tick();
  assert.equal(await page.isDisabled("[data-key=kit-save]"), true);
  assert.equal(await page.textContent("#drawer .section:nth-of-type(1) .section__note"), "No units are responding. Find or add units first.");
  await page.evaluate(() => { state.kit.name = "Empty"; saveKit(false); });
  await p.tick();
  assert.ok((await toasts(page, true)).includes("No units are responding, so there is nothing to save."));
  await clean(p);
});

test("a restore lists each unit's changes, then sends them in four passes and reports per unit", async () => {
  const p = await open("?demo&panel=kits");
  const { page } = p;
  await p.tick();
  await page.fill("[data-key=kit-name]", "Main hall");
  await page.press("[data-key=kit-name]", "Enter");
  await p.tick();

  // The system drifts: a channel, a name, a delay, an unlinked receiver, a mute, an attenuator.
  await act(page, id(0), "channel", 153);
  await page.evaluate((u) => omvelaPreview.invoke("rename_unit", { id: u, name: "Wedge one" }), id(1));
  await act(page, id(2), "delay", 1200);
  await act(page, id(5), "unlink");
  await act(page, id(4), "mute", true);
  await act(page, id(3), "rxAttenuator", true);
  await p.tick();

  await page.evaluate(() => { window.__calls = []; });
  await page.click("[data-key=kit-open-0]");
  await p.tick();
  assert.equal(await page.getAttribute("[data-key=kit-open-0]", "aria-pressed"), "true");
  assert.equal(await page.evaluate(() => document.activeElement.dataset.key), "kit-close");
  assert.deepEqual(await texts(page, ".kitrow__name"), [
    "Stage left TX", "Drum riser TX", "Wedge one RX", "Wedge 2 RX", "Balcony repeater RP", "FOH rack RX", "Spare RX",
  ]);
  const rows = await page.locator(".kitrow").evaluateAll((els) => els.map((el) =>
    [...el.querySelectorAll(".kitrow__changes li, .kitrow__note")].map((x) => x.textContent)));
  assert.deepEqual(rows, [
    ["Channel 153 → 149"],
    ["Unmute audio"],
    ["Name: Wedge 1"],
    ["Delay 25 ms → 12.5 ms"],
    ["Input attenuator off"],
    ["Link to Drum riser"],
    ["Already matches."],
  ]);
  assert.equal(await page.textContent("[data-key=kit-apply]"), "Make 6 changes");
  await page.click("[data-key=kit-apply]");
  await p.tick();
  assert.equal(await page.textContent(".kitrows ~ .actions > span"),
    "Make 6 changes? Linking takes the receivers involved off the air for a few seconds.");
  await shoot(page, "kits-restore-plan");
  await page.click("[data-key=kit-apply-yes]");
  await p.tick();
  assert.equal(await page.textContent("[data-key=kit-apply]"), "Restoring…");
  assert.equal(await page.isDisabled("[data-key=kit-close]"), true);
  // The receivers of a transmitter that changes channel, and the one a receiver links to, go quiet by our hand.
  assert.deepEqual(await page.evaluate(() => [...state.expected.keys()].sort()), [0, 1, 2, 3, 4, 5].map(id));
  await p.tick(2000);

  assert.deepEqual(await sent(page), [
    ["rename_unit", { id: id(1), name: "Wedge 1" }],
    ["apply", { id: id(0), action: { type: "channel", value: 149 } }],
    ["link_units", { tx: id(4), receivers: [id(5)] }],
    ["apply", { id: id(4), action: { type: "mute", value: false } }],
    ["apply", { id: id(2), action: { type: "delay", value: 600 } }],
    ["apply", { id: id(2), action: { type: "delayActive", value: true } }],
    ["apply", { id: id(3), action: { type: "rxAttenuator", value: false } }],
  ].map(([cmd, args]) => [cmd, args]));
  assert.deepEqual(await texts(page, ".result__name"), ["Stage left", "Drum riser", "Wedge one", "Wedge 2", "Balcony repeater", "FOH rack"]);
  assert.deepEqual(await texts(page, ".result__text"), [
    "Channel 153 → 149.", "Unmute audio.", "Name: Wedge 1.", "Delay 25 ms → 12.5 ms.", "Input attenuator off.", "Link to Drum riser.",
  ]);
  assert.equal(await page.locator(".result--failed").count(), 0);
  assert.ok((await toasts(page)).includes("Restored “Main hall”"));
  // The view follows the units: everything matches now.
  assert.deepEqual(await texts(page, ".kitrow__note"), Array(7).fill("Already matches."));
  assert.equal(await page.textContent("[data-key=kit-apply]"), "Nothing to change");
  assert.equal(await page.isDisabled("[data-key=kit-apply]"), true);
  await shoot(page, "kits-restored");
  await clean(p);
});

// A setup written as the page writes it, for the pairing cases.
const unit = (kind, name, i, more = {}) => ({ kind, name, address: id(i), ...more });
const tx = (name, i, radio, channel, more = {}) => unit("TX", name, i, { radio, channel, tpc: 5, mute: false, ...more });
const rx = (name, i, link, more = {}) => unit("RX", name, i, { mute: false, link, delay: { samples: 0, active: false }, rxAttenuator: false, ...more });

test("pairing by radio address, name and address; what cannot be done here is shown and never sent", async () => {
  const kit = { name: "Tour", at: Date.parse("2026-02-01T20:15:00Z"), units: [
    rx("Wedge 1", 1, { radio: "02:00:00:00:00:99", name: "Old stage" }),
    rx("Somebody", 2, { radio: MAC_B, name: "Drum riser" }, { delay: { samples: 600, active: true } }),
    // Its radio changed, its name did not.
    tx("Stage left", 9, "02:00:00:00:00:77", 36, { tpc: 10 }),
    tx("Drum riser", 4, MAC_B, 149),
    rx("Nobody", 30, null),
    rx("Spare", 6, { radio: "02:00:00:00:00:98", name: null }),
  ] };
  const p = await open("?demo&panel=kits", { "omvela.kits": JSON.stringify([kit]) });
  const { page } = p;
  await p.tick();
  assert.match(await page.textContent(".kitlist__meta"), /^6 units, saved /);
  await page.click("[data-key=kit-open-0]");
  await p.tick();
  assert.deepEqual(await texts(page, ".kitrow__name"), ["Stage left TX", "Drum riser TX", "Wedge 1 RX", "Wedge 2 RX", "Nobody RX", "Spare RX"]);
  const rows = await page.locator(".kitrow").evaluateAll((els) => els.map((el) =>
    [el.className, ...[...el.querySelectorAll(".kitrow__changes li, .kitrow__note")].map((x) => `${x.className === "kitrow__skip" ? "skip: " : ""}${x.textContent}`)]));
  assert.deepEqual(rows, [
    // Channel 36 is not allowed in zone 1, so the power is tested against the present channel.
    ["kitrow", "skip: Channel 36 is not allowed in this unit's region (USA); left as it is", "Power +5 → +10"],
    ["kitrow", "Channel 157 → 149"],
    // The saved transmitter is not here: no live one has its radio address or its name.
    ["kitrow", "skip: Its transmitter, Old stage, is not here; left as it is"],
    // Found by address; its saved transmitter stands in as Drum riser.
    ["kitrow", "Name: Somebody", "Link to Drum riser"],
    ["kitrow kitrow--missing", "Not found: not responding, or not on this network."],
    ["kitrow", "skip: Its transmitter is not here; left as it is"],
  ].map((r) => r));
  assert.equal(await page.textContent(".kitrows + .section__note"), "Not in this setup, left as they are: Balcony repeater, FOH rack.");
  assert.deepEqual(await texts(page, "#drawer .section__note--warn"), ["Stage left, Drum riser would share channel 149."]);
  assert.equal(await page.textContent("[data-key=kit-apply]"), "Make 4 changes");
  await shoot(page, "kits-pairing");

  // A receiver that does not link is reported against that change; the passes go on.
  await page.evaluate(() => {
    window.__fake.link_units = ({ receivers }) => Promise.resolve(receivers.map((r) => ({ id: r, linked: false })));
    window.__fake.rename_unit = () => Promise.reject("unknown unit 127.0.0.1:52002");
  });
  await page.click("[data-key=kit-apply]");
  await p.tick();
  await page.click("[data-key=kit-apply-yes]");
  await p.tick(500);
  assert.deepEqual((await sent(page)).map(([c, a]) => [c, a.id || a.tx]), [
    ["rename_unit", id(2)], ["apply", id(0)], ["apply", id(4)], ["link_units", id(4)],
  ]);
  assert.deepEqual(await texts(page, ".result--failed .result__name"), ["Wedge 2"]);
  assert.deepEqual(await texts(page, ".result--failed .result__text"), [
    "Name: Somebody: unknown unit 127.0.0.1:52002; Link to Drum riser: did not link; check it is switched on and in range.",
  ]);
  assert.deepEqual(await toasts(page, true), ["Wedge 2 not fully restored"]);
  await clean(p);
});

test("deleting a setup asks first and keeps the open one open", async () => {
  const kits = ["C", "B", "a"].map((name, i) => ({ name, at: Date.parse("2026-02-01T20:15:00Z") + i, units: [tx("Stage left", 0, MAC_A, 149)] }));
  const p = await open("?demo&panel=kits", { "omvela.kits": JSON.stringify(kits) });
  const { page } = p;
  await p.tick();
  await page.click("[data-key=kit-open-2]");
  await p.tick();
  assert.equal(await page.textContent("#drawer .kitrows"), "Stage left TXAlready matches.");
  assert.match(await page.textContent("#drawer .section:last-child .section__title"), /^Restore “a”$/);
  // The heading is drawn in capitals; the setup's name in it shows as it was typed.
  assert.equal(await page.innerText("#drawer .section:last-child .section__title bdi"), "a");
  await page.click("[data-key=kit-delete-0]");
  await p.tick();
  assert.deepEqual(await texts(page, ".kitlist__item:first-child .btn"), ["Delete", "Cancel"]);
  await page.click("[data-key=kit-delete-yes]");
  await p.tick();
  assert.deepEqual((await stored(page)).map((k) => k.name), ["B", "a"]);
  assert.equal(await page.getAttribute("[data-key=kit-open-1]", "aria-pressed"), "true");
  assert.match(await page.textContent("#drawer .section:last-child .section__title"), /^Restore “a”$/);
  await page.click("[data-key=kit-delete-1]");
  await p.tick();
  await page.click("[data-key=kit-delete-yes]");
  await p.tick();
  assert.equal(await page.locator(".kitrows").count(), 0);
  await page.click("[data-key=kit-open-0]");
  await p.tick();
  await page.click("[data-key=kit-close]");
  await p.tick();
  assert.equal(await page.locator(".kitrows").count(), 0);
  await clean(p);
});
