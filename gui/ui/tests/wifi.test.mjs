// A unit's Wi-Fi section and the Wi-Fi setup panel in chromium on the preview backend:
// what they read, what they send, and the sentence each outcome becomes.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { serve, launch, openPage, shoot, clean, texts, openRecorded } from "./harness.mjs";

let server, origin, browser;

before(async () => {
  ({ server, origin } = await serve());
  browser = await launch();
});
after(async () => {
  await browser.close();
  server.close();
});

const STAGE_LEFT = "127.0.0.1:52000";
const WEDGE_1 = "127.0.0.1:52001";

// Opens the demo, records every command the page sends, and lets a test answer one
// command in the preview's place through window.__fake.
async function open(query, viewport) {
  return openRecorded(browser, origin, { query, viewport });
}

const calls = (page, cmd) => page.evaluate((c) => window.__calls.filter(([name]) => name === c).map(([, a]) => a), cmd);
const wifi = "#drawer .section:has(> .section__head > .section__title:text-is('Wi-Fi'))";
const noteTexts = (page) => texts(page, `${wifi} > .section__note`);
const toasts = (page, error) => texts(page, error ? ".toast--error" : ".toast:not(.toast--error)");

test("the page's words: plural, sentence and every outcome", async () => {
  const p = await openPage(browser, origin);
  const got = await p.page.evaluate(() => {
    const ok = { error: null, saved: null, leaving: null, disconnected: false, restart: "notNeeded", restartError: null };
    const o = (more) => ({ ...ok, ...more });
    return {
      plural: [plural(1, "unit", "units"), plural(0, "unit", "units"), plural(2, "unit was", "units were")],
      sentence: [sentence(""), sentence("done"), sentence("done."), sentence("why?"), sentence("now!")],
      outcomes: [
        outcomeText(o({ restart: "restarted", saved: ["Office"] }), { add: { ssid: " Office ", passphrase: "12345678" } }),
        outcomeText(o({ restart: "restarted", leaving: "Office" }), { forget: "Office" }),
        outcomeText(o({ restart: "restarted", leaving: "Guest" }), { forget: "Office" }),
        outcomeText(o({ disconnected: true }), { apPassphrase: "12345678" }),
        outcomeText(o({}), { apPassphrase: "12345678" }),
        outcomeText(o({}), { apOpen: true }),
        outcomeText(o({ restart: "needsManual" }), { apPassphrase: "12345678" }),
        outcomeText(o({ restart: "failed", restartError: "timed out", saved: ["A", "B"] }), { networks: [], apOpen: true }),
        outcomeText(o({ restart: "skipped" }), { networks: [] }),
        outcomeText(o({ restart: "unconfirmed", restartError: "the Wi-Fi module did not confirm the restart; it answered: Reboot failed" }), { forget: "Office" }),
        outcomeText(o({ error: "HTTP: 401 unauthorised" }), { add: { ssid: "x", open: true } }),
      ],
    };
  });
  assert.deepEqual(got.plural, ["1 unit", "0 units", "2 units were"]);
  assert.deepEqual(got.sentence, ["", "Done.", "Done.", "Why?", "Now!"]);
  assert.deepEqual(got.outcomes, [
    "Saved Office; Wi-Fi restarting.",
    "Forgot Office, the network it was on; Wi-Fi restarting.",
    "Forgot Office; it will leave Guest; Wi-Fi restarting.",
    "Access point password sent; this computer should now be disconnected.",
    "Access point password set.",
    "Access point password removed.",
    "Access point password set; rejoin its access point with the new password, then restart its Wi-Fi module (or switch the unit off and on).",
    "Networks: A, B; access point password removed; the Wi-Fi module did not restart (timed out); if the unit does not join the network, switch it off and on.",
    "",
    "Forgot Office; the Wi-Fi module did not confirm the restart; it answered: Reboot failed; if the unit does not join the network, switch it off and on.",
    "HTTP: 401 unauthorised",
  ]);
  await clean(p);
});

test("the section reads the module once, shows its readings, and reads again on Refresh", async () => {
  const p = await open("?demo&select=Stage%20left");
  const { page } = p;
  assert.deepEqual(await noteTexts(page), ["Reading the unit's Wi-Fi module…"]);
  assert.equal(await page.textContent("[data-key=wifi-refresh]"), "Reading…");
  assert.equal(await page.isDisabled("[data-key=wifi-refresh]"), true);
  await p.tick(400);
  assert.equal(await page.textContent("[data-key=wifi-refresh]"), "Refresh");
  assert.deepEqual(await texts(page, `${wifi} .row__label`), ["Own access point", "Network"]);
  assert.deepEqual(await texts(page, `${wifi} .row__hint`), ["OMVELA-TX-0001", "The Wi-Fi network the unit has joined"]);
  assert.deepEqual(await texts(page, `${wifi} .row__value`), ["Open, no password", "Not connected"]);
  assert.deepEqual(await texts(page, `${wifi} > .actions .btn`), ["Set a password", "Add a network"]);
  assert.equal(await page.textContent(`${wifi} .section__subtitle + .section__hint`), "0 of 4");
  assert.deepEqual(await noteTexts(page), [
    "None. The unit only offers its own access point.",
    "The unit joins the first saved network it finds; there is no order of preference. Its Wi-Fi works on 2.4 GHz only.",
  ]);
  assert.equal(await page.textContent(`${wifi} .section__end .btn`), "Restart Wi-Fi module");
  // Closing and opening again shows the stored view without a read.
  await page.click("[data-key=close]");
  await p.tick();
  await page.click(`[data-id='${STAGE_LEFT}']`);
  await p.tick();
  assert.deepEqual(await texts(page, `${wifi} .row__value`), ["Open, no password", "Not connected"]);
  assert.equal((await calls(page, "wifi_status")).length, 0);

  // A failed read keeps the earlier view under its warning.
  await page.evaluate(() => { window.__fake.wifi_status = () => Promise.reject("HTTP: connection refused"); });
  await page.click("[data-key=wifi-refresh]");
  await p.tick();
  assert.equal(await page.textContent(`${wifi} .section__note--warn`), "HTTP: connection refused");
  assert.deepEqual(await texts(page, `${wifi} .row__value`), ["Open, no password", "Not connected"]);
  await page.evaluate(() => { delete window.__fake.wifi_status; });
  await page.click("[data-key=wifi-refresh]");
  await p.tick();
  assert.equal(await page.textContent("[data-key=wifi-refresh]"), "Reading…");
  await p.tick(400);
  assert.equal(await page.locator(`${wifi} .section__note--warn`).count(), 0);
  assert.equal((await calls(page, "wifi_status")).length, 2);

  // A module that does not say whether its access point is secured.
  await page.evaluate(() => {
    window.__fake.wifi_status = () => Promise.resolve({ moduleFirmware: "x", apSsid: null, apChannel: "1", apVisible: false,
      apSecured: null, connectedTo: "Office", saved: ["Office", "A", "B", "C"], maxSaved: 4, viaOwnAp: false });
  });
  await page.click("[data-key=wifi-refresh]");
  await p.tick();
  assert.deepEqual(await texts(page, `${wifi} .row__hint`), ["Name unknown, hidden", "The Wi-Fi network the unit has joined"]);
  assert.deepEqual(await texts(page, `${wifi} .row__value`), ["Security unknown", "Office"]);
  assert.equal(await page.locator("[data-key=wifi-open]").count(), 0);
  assert.deepEqual(await texts(page, `${wifi} .netlist__name`), ["Office Connected", "A", "B", "C"]);
  assert.equal(await page.isDisabled("[data-key=wifi-add]"), true);
  assert.ok((await noteTexts(page)).includes("A unit keeps at most 4 networks. Forget one to add another."));
  await clean(p);
});

test("adding a network with a scan, then forgetting the one the unit is on", async () => {
  const p = await open("?demo&select=Wedge%201");
  const { page } = p;
  await p.tick(400);
  await page.click("[data-key=wifi-add]");
  await p.tick();
  assert.equal(await page.evaluate(() => document.activeElement.dataset.key), "wifi-ssid");

  // Nothing is sent for a name of blanks, or a secured network without a password.
  await page.fill("[data-key=wifi-ssid]", "   ");
  await page.press("[data-key=wifi-ssid]", "Enter");
  await p.tick();
  assert.equal(await page.textContent("#field-error"), "Enter the network's name.");
  await page.fill("[data-key=wifi-ssid]", "Office");
  await page.press("[data-key=wifi-ssid]", "Enter");
  await p.tick();
  assert.equal(await page.textContent("#field-error"), "Enter the network's password, or mark it as open.");
  assert.deepEqual(await toasts(page, true), [], "said beside the fields alone");
  assert.equal((await calls(page, "wifi_apply")).length, 0);

  await page.click("[data-key=wifi-scan]");
  await p.tick();
  assert.equal(await page.textContent("[data-key=wifi-scan]"), "Scanning…");
  assert.equal(await page.isDisabled("[data-key=wifi-scan]"), true);
  await p.tick(700);
  assert.deepEqual(await texts(page, ".nearby button"), [
    "Venue Wi-Fi -48 dBm, channel 6", "Office -63 dBm, channel 11", "Guest open, -79 dBm, channel 1",
  ]);
  // The typed name survived the redraws of the scan.
  assert.equal(await page.inputValue("[data-key=wifi-ssid]"), "Office");
  await page.fill("[data-key=wifi-pass]", "secret-pass");
  await page.click("[data-key='wifi-near-Guest']");
  await p.tick();
  assert.equal(await page.inputValue("[data-key=wifi-ssid]"), "Guest");
  assert.equal(await page.inputValue("[data-key=wifi-pass]"), "");
  assert.equal(await page.isDisabled("[data-key=wifi-pass]"), true);
  assert.equal(await page.getAttribute("[data-key=wifi-pass]", "placeholder"), "No password");
  assert.equal(await page.isChecked("[data-key=wifi-open-net]"), true);
  assert.equal(await page.evaluate(() => document.activeElement.dataset.key), "wifi-add-save");
  await shoot(page, "wifi-section-add");

  await page.click("[data-key=wifi-add-save]");
  await p.tick();
  assert.equal(await page.textContent("[data-key=wifi-add-save]"), "Saving…");
  assert.equal(await page.evaluate((id) => state.expected.get(id) > Date.now(), WEDGE_1), true);
  await p.tick(1000);
  assert.deepEqual(await calls(page, "wifi_apply"), [{ ids: [WEDGE_1], plan: { add: { ssid: "Guest", open: true } } }]);
  assert.deepEqual(await noteTexts(page), [
    "The Wi-Fi module is restarting. Its settings are read again in about 20 seconds.",
    "The unit joins the first saved network it finds; there is no order of preference. Its Wi-Fi works on 2.4 GHz only.",
    "Saved Guest; Wi-Fi restarting.",
  ]);
  // The outcome's list shows at once; the form is closed and emptied.
  assert.deepEqual(await texts(page, `${wifi} .netlist__name`), ["Guest"]);
  assert.equal(await page.locator("[data-form=wifi-add]").count(), 0);
  // A demo unit's module is read again 400 ms later, and the out-of-date note goes.
  await p.tick(400 + 400);
  assert.deepEqual(await texts(page, `${wifi} .netlist__name`), ["Guest Connected"]);
  assert.deepEqual(await texts(page, `${wifi} .row__value`), ["Open, no password", "Guest"]);
  assert.deepEqual(await noteTexts(page), [
    "The unit joins the first saved network it finds; there is no order of preference. Its Wi-Fi works on 2.4 GHz only.",
  ]);

  // A secured network typed by hand.
  await page.click("[data-key=wifi-add]");
  await p.tick();
  await page.fill("[data-key=wifi-ssid]", "Office");
  await page.fill("[data-key=wifi-pass]", "office-pass");
  await page.press("[data-key=wifi-pass]", "Enter");
  await p.tick(1000);
  assert.deepEqual((await calls(page, "wifi_apply"))[1].plan, { add: { ssid: "Office", passphrase: "office-pass" } });
  assert.ok((await noteTexts(page)).includes("Saved Office; Wi-Fi restarting."));
  await p.tick(800);

  await page.click("[data-key='wifi-forget-Guest']");
  await p.tick();
  assert.deepEqual(await texts(page, `${wifi} .netlist__item:first-child .btn`), ["Forget", "Cancel"]);
  await page.click("[data-key=wifi-forget-yes]");
  await p.tick(1000);
  assert.deepEqual((await calls(page, "wifi_apply"))[2].plan, { forget: "Guest" });
  assert.ok((await noteTexts(page)).includes("Forgot Guest, the network it was on; Wi-Fi restarting."));
  await p.tick(800);
  assert.deepEqual(await texts(page, `${wifi} .netlist__name`), ["Office Connected"]);
  await clean(p);
});

test("the access point password: set, refused, removed, and the cut-off computer", async () => {
  const p = await open("?demo&select=Stage%20left");
  const { page } = p;
  await p.tick(400);
  await page.click("[data-key=wifi-ap]");
  await p.tick();
  assert.equal(await page.textContent(".wifi-form__label"), "New password for OMVELA-TX-0001");
  assert.equal(await page.evaluate(() => document.activeElement.dataset.key), "wifi-ap-pass");
  await page.keyboard.type("1234567");
  await page.keyboard.press("Enter");
  await p.tick();
  assert.equal(await page.textContent("#field-error"), "The password must be 8 to 63 characters.");
  // The input takes no 64th character; 63 go out whole.
  await page.fill("[data-key=wifi-ap-pass]", "");
  await page.locator("[data-key=wifi-ap-pass]").pressSequentially("x".repeat(64));
  assert.equal((await page.inputValue("[data-key=wifi-ap-pass]")).length, 63);
  await page.keyboard.press("Enter");
  await p.tick();
  assert.equal(await page.textContent("[data-key=wifi-ap-save]"), "Saving…");
  await p.tick(1000);
  assert.deepEqual(await calls(page, "wifi_apply"), [{ ids: [STAGE_LEFT], plan: { apPassphrase: "x".repeat(63) } }]);
  assert.ok((await noteTexts(page)).includes("Access point password set."));
  // Not restarted: read again at once.
  await p.tick(400);
  assert.deepEqual(await texts(page, `${wifi} .row__value`), ["Password protected", "Not connected"]);
  assert.deepEqual(await texts(page, "[data-key=wifi-ap], [data-key=wifi-open]"), ["Change password", "Remove password"]);
  assert.equal(await page.locator("[data-form=wifi-ap]").count(), 0);

  await page.click("[data-key=wifi-open]");
  await p.tick();
  assert.equal(await page.textContent(`${wifi} .actions > span`), "Remove the password from OMVELA-TX-0001?");
  await page.click("[data-key=wifi-open-yes]");
  await p.tick(1000);
  assert.deepEqual((await calls(page, "wifi_apply"))[1].plan, { apOpen: true });
  assert.ok((await noteTexts(page)).includes("Access point password removed."));
  await p.tick(400);
  assert.deepEqual(await texts(page, `${wifi} .row__value`), ["Open, no password", "Not connected"]);

  // This computer on the unit's own access point: warned, then nothing is read after.
  await page.evaluate(() => {
    window.__fake.wifi_status = () => Promise.resolve({ moduleFirmware: "x", apSsid: "OMVELA-TX-0001", apChannel: "1", apVisible: true,
      apSecured: true, connectedTo: null, saved: [], maxSaved: 4, viaOwnAp: true });
    window.__fake.wifi_apply = ({ ids }) => Promise.resolve(ids.map((id) => ({ id, error: null, saved: null, leaving: null,
      apChecked: true, disconnected: true, restart: "notNeeded", restartError: null })));
  });
  await page.click("[data-key=wifi-refresh]");
  await p.tick();
  await page.click("[data-key=wifi-ap]");
  await p.tick();
  assert.match(await page.textContent("[data-form=wifi-ap] .section__note"),
    /one of its saved networks\. This computer is joined to this access point, so it will be disconnected; rejoin with the new password\.$/);
  await page.fill("[data-key=wifi-ap-pass]", "new-password");
  await page.press("[data-key=wifi-ap-pass]", "Enter");
  await p.tick(100);
  const reads = (await calls(page, "wifi_status")).length;
  assert.ok((await noteTexts(page)).includes("Access point password sent; this computer should now be disconnected."));
  await p.tick(30000);
  assert.equal((await calls(page, "wifi_status")).length, reads);

  // A refused plan and a failed outcome are warnings; the form stays open with its text.
  await page.click("[data-key=wifi-ap]");
  await p.tick();
  await page.evaluate(() => { window.__fake.wifi_apply = () => Promise.reject("access point: the passphrase may only contain printable ASCII characters"); });
  await page.fill("[data-key=wifi-ap-pass]", "pässwörter");
  await page.press("[data-key=wifi-ap-pass]", "Enter");
  await p.tick();
  assert.equal(await page.textContent(`${wifi} .section__note--warn`), "access point: the passphrase may only contain printable ASCII characters");
  assert.equal(await page.inputValue("[data-key=wifi-ap-pass]"), "pässwörter");
  await clean(p);
});

test("restarting the module from the section, and a restart that fails", async () => {
  const p = await open("?demo&select=Wedge%201");
  const { page } = p;
  await p.tick(400);
  await page.click("[data-key=wifi-restart]");
  await p.tick();
  assert.equal(await page.textContent(`${wifi} .section__end .actions > span`), "Restart the Wi-Fi module? The app loses contact for about 20 seconds.");
  await page.click("[data-key=wifi-restart-yes]");
  await p.tick();
  assert.deepEqual(await toasts(page), ["Wedge 1: Wi-Fi module restarting"]);
  assert.equal((await noteTexts(page))[0], "The Wi-Fi module is restarting. Its settings are read again in about 20 seconds.");
  assert.equal(await page.evaluate((id) => state.expected.get(id) > Date.now(), WEDGE_1), true);
  const reads = (await calls(page, "wifi_status")).length;
  await p.tick(400);
  assert.equal((await calls(page, "wifi_status")).length, reads + 1);
  await p.tick(400);
  assert.notEqual((await noteTexts(page))[0], "The Wi-Fi module is restarting. Its settings are read again in about 20 seconds.");

  await page.evaluate(() => { window.__fake.wifi_restart = () => Promise.reject("HTTP: 503 busy"); });
  await page.click("[data-key=wifi-restart]");
  await p.tick();
  await page.click("[data-key=wifi-restart-yes]");
  await p.tick();
  assert.deepEqual(await toasts(page, true), ["HTTP: 503 busy"]);
  await clean(p);
});

test("a unit that is not on the demo waits the module's full restart time", async () => {
  const p = await open("?demo&select=Wedge%201");
  const { page } = p;
  await p.tick(400);
  // The same unit as the app shows one that is not simulated.
  await page.evaluate(() => omvelaPreview.poke("Wedge 1", { demo: false }));
  await p.tick();
  const reads = (await calls(page, "wifi_status")).length;
  await page.click("[data-key=wifi-restart]");
  await p.tick();
  await page.click("[data-key=wifi-restart-yes]");
  await p.tick(24000);
  assert.equal((await calls(page, "wifi_status")).length, reads);
  await p.tick(1000);
  assert.equal((await calls(page, "wifi_status")).length, reads + 1);
  await clean(p);
});

test("the setup panel: its checks, its question, and per-unit results in table order", async () => {
  const p = await open("?demo&panel=wifi", { width: 1360, height: 1300 });
  const { page } = p;
  await p.tick();
  assert.equal(await page.getAttribute("#drawer", "aria-label"), "Wi-Fi setup");
  assert.deepEqual(await texts(page, ".pick > span:first-of-type"), [
    "Balcony repeater RP", "Drum riser TX", "FOH rack RX", "Spare RX", "Stage left TX", "Wedge 1 RX", "Wedge 2 RX",
  ]);
  assert.equal(await page.textContent(".pick:first-child .pick__hint"), "127.0.0.1:52003, simulated");
  assert.equal(await page.textContent("[data-key=setup-apply]"), "Apply to 7 units");
  assert.equal(await page.isDisabled("[data-key=setup-remove-0]"), true);

  const warning = () => page.textContent("#drawer .section__note--warn");
  await page.click("[data-key=setup-apply]");
  await p.tick();
  assert.equal(await warning(), "Enter at least one network, or choose a change to the access point password.");
  await page.fill("[data-key=setup-pass-0]", "secret-pass");
  await page.click("[data-key=setup-ap-set]");
  await p.tick();
  assert.equal(await page.evaluate(() => document.activeElement.dataset.key), "setup-ap-pass");
  await page.fill("[data-key=setup-ap-pass]", "short");
  await page.click("[data-key=setup-apply]");
  await p.tick();
  assert.equal(await warning(), "A network has a password but no name.");
  await page.fill("[data-key=setup-pass-0]", "");
  await page.click("[data-key=setup-apply]");
  await p.tick();
  assert.equal(await warning(), "The access point password must be 8 to 63 characters.");

  // "No password" alone, on two units.
  await page.click("[data-key=setup-ap-open]");
  await page.click("[data-key=setup-none]");
  await p.tick();
  assert.equal(await page.textContent("[data-key=setup-apply]"), "Apply to 0 units");
  assert.equal(await page.isDisabled("[data-key=setup-apply]"), true);
  await page.check(`[data-key='setup-pick-${WEDGE_1}']`);
  await page.check(`[data-key='setup-pick-${STAGE_LEFT}']`);
  await p.tick();
  await page.click("[data-key=setup-apply]");
  await p.tick();
  assert.equal(await page.textContent("#drawer .actions > span"), "Remove the access point password on 2 units?");
  await page.click("[data-key=setup-no]");
  await p.tick();

  // Networks only, on one unit.
  await page.click("[data-key=setup-ap-keep]");
  await page.uncheck(`[data-key='setup-pick-${STAGE_LEFT}']`);
  await page.fill("[data-key=setup-ssid-0]", "Venue Wi-Fi");
  await page.fill("[data-key=setup-pass-0]", "venue-pass");
  await page.click("[data-key=setup-apply]");
  await p.tick();
  assert.equal(await page.textContent("#drawer .actions > span"), "Replace the saved networks on 1 unit, then restart their Wi-Fi?");
  await page.click("[data-key=setup-no]");
  await p.tick();

  // Three units, two networks and a password; the results come in table order.
  await page.click("[data-key=setup-add-net]");
  await p.tick();
  assert.equal(await page.evaluate(() => document.activeElement.dataset.key), "setup-ssid-1");
  await page.fill("[data-key=setup-ssid-1]", "Guest");
  await page.check("[data-key=setup-open-1]");
  await p.tick();
  assert.equal(await page.isDisabled("[data-key=setup-pass-1]"), true);
  await page.click("[data-key=setup-ap-set]");
  await p.tick();
  await page.fill("[data-key=setup-ap-pass]", "ap-password");
  await page.check(`[data-key='setup-pick-${STAGE_LEFT}']`);
  await page.check("[data-key='setup-pick-127.0.0.1:52006']");
  await p.tick();
  await page.click("[data-key=setup-apply]");
  await p.tick();
  assert.equal(await page.textContent("#drawer .actions > span"),
    "Replace the saved networks and set the access point password on 3 units, then restart their Wi-Fi?");
  await shoot(page, "wifi-setup-panel");
  await page.click("[data-key=setup-yes]");
  await p.tick();
  assert.equal(await page.textContent("[data-key=setup-apply]"), "Applying…");
  for (const key of ["setup-ssid-0", "setup-open-1", "setup-ap-pass", "setup-add-net", "setup-all", "close"]) {
    assert.equal(await page.isDisabled(`[data-key='${key}']`), true, key);
  }
  await p.tick(1000);
  const plan = { networks: [{ ssid: "Venue Wi-Fi", passphrase: "venue-pass" }, { ssid: "Guest", open: true }], apPassphrase: "ap-password" };
  assert.deepEqual(await calls(page, "wifi_apply"), [{ ids: [STAGE_LEFT, WEDGE_1, "127.0.0.1:52006"], plan }]);
  assert.deepEqual(await texts(page, ".result__name"), ["Stage left", "Wedge 1", "Spare"]);
  assert.deepEqual(await texts(page, ".result__text"), Array(3).fill("Networks: Venue Wi-Fi, Guest; access point password set; Wi-Fi restarting."));
  assert.deepEqual(await toasts(page), ["Wi-Fi settings applied to 3 units"]);
  assert.match(await page.textContent("#drawer .results + .section__note"), /^The Wi-Fi modules are restarting/);
  await shoot(page, "wifi-setup-results");

  // A unit reached reads its module afresh when its section is next drawn.
  const reads = (await calls(page, "wifi_status")).length;
  await page.click(`[data-id='${WEDGE_1}']`);
  await p.tick(400);
  assert.equal((await calls(page, "wifi_status")).length, reads + 1);
  assert.deepEqual(await texts(page, `${wifi} .netlist__name`), ["Venue Wi-Fi Connected", "Guest"]);
  assert.deepEqual(await texts(page, `${wifi} .row__value`), ["Password protected", "Venue Wi-Fi"]);
  await page.locator(`${wifi} .section__end`).scrollIntoViewIfNeeded();
  await p.tick();
  await shoot(page, "wifi-section");

  // Reopening keeps the typed rows, picks every unit again and clears the results.
  await page.click("#wifi-btn");
  await p.tick();
  assert.equal(await page.inputValue("[data-key=setup-ssid-1]"), "Guest");
  assert.equal(await page.inputValue("[data-key=setup-ap-pass]"), "ap-password");
  assert.equal(await page.textContent("[data-key=setup-apply]"), "Apply to 7 units");
  assert.equal(await page.locator(".result").count(), 0);
  // Typed passwords live in the page's memory only.
  const storage = await page.evaluate(() => JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage }));
  for (const secret of ["venue-pass", "ap-password"]) assert.ok(!storage.includes(secret), secret);
  await clean(p);
});

test("the setup panel tells refusals and failed units apart", async () => {
  const p = await open("?demo&panel=wifi");
  const { page } = p;
  await p.tick();
  // A named network without a password goes out and the backend refuses the whole plan.
  await page.fill("[data-key=setup-ssid-0]", "  Office ");
  await page.click("[data-key=setup-apply]");
  await p.tick();
  await page.click("[data-key=setup-yes]");
  await p.tick();
  assert.equal(await page.textContent("#drawer .section__note--warn"), "\"Office\" needs a password (or mark it as an open network)");
  assert.equal(await page.locator(".result").count(), 0);
  assert.deepEqual(await toasts(page, true), []);

  await page.evaluate(() => {
    window.__fake.wifi_apply = ({ ids }) => Promise.resolve(ids.map((id, i) => ({ id, error: i % 3 === 1 ? "HTTP: 401 unauthorised" : null,
      saved: i % 3 === 1 ? null : ["Office"], leaving: null, apChecked: false, disconnected: false,
      restart: i % 3 === 1 ? "notNeeded" : "restarted", restartError: null })));
  });
  await page.fill("[data-key=setup-pass-0]", "office-pass");
  await page.click("[data-key=setup-apply]");
  await p.tick();
  await page.click("[data-key=setup-yes]");
  await p.tick();
  assert.deepEqual(await texts(page, ".result--failed .result__name"), ["Wedge 1: not changed", "Drum riser: not changed"]);
  assert.deepEqual(await texts(page, ".result--failed .result__text"), ["HTTP: 401 unauthorised", "HTTP: 401 unauthorised"]);
  assert.deepEqual(await toasts(page, true), ["2 units were not changed"]);
  await shoot(page, "wifi-setup-failed");
  await clean(p);
});
