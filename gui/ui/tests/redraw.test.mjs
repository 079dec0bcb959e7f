// Redraws on the preview's demo system, whose units report every second: a press held
// across redraws still becomes its click, a repeated view draws nothing, and one unit's
// change touches that unit's strip alone, which stays the same element.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { serve, launch, openPage, openRecorded, clean, texts, sighted, sightSettled, savedShow } from "./harness.mjs";

let server, origin, browser;

before(async () => {
  ({ server, origin } = await serve());
  browser = await launch();
});
after(async () => {
  await browser.close();
  server.close();
});

// Presses the element, lets the demo's ticks redraw the page twice, then releases.
async function holdAcrossRedraws(p, selector) {
  await p.page.locator(selector).scrollIntoViewIfNeeded();
  const box = await p.page.locator(selector).boundingBox();
  assert.ok(box, `${selector} is drawn`);
  await p.page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await p.page.mouse.down();
  const frames = await p.page.evaluate(() => {
    window.__frames = 0;
    const count = () => {
      window.__frames += 1;
    };
    const real = window.draw;
    window.draw = () => {
      count();
      real();
    };
    window.__restore = () => {
      window.draw = real;
    };
    return window.__frames;
  });
  await p.tick(2100);
  const drawn = await p.page.evaluate(() => {
    window.__restore();
    return window.__frames;
  });
  assert.ok(drawn - frames >= 2, `${selector}: at least two redraws while held (${drawn - frames})`);
  await p.page.mouse.up();
  await p.tick();
}

test("a press held while the board and the drawer redraw still becomes its click", async () => {
  const p = await openRecorded(browser, origin, { query: "?demo" });
  const { page } = p;
  const wedge = "#board [data-id='127.0.0.1:52001']";
  await holdAcrossRedraws(p, wedge);
  assert.equal(await page.inputValue(".drawer__name"), "Wedge 1");

  // The spare receiver's drawer redraws every second for its history.
  await page.evaluate(() => select("127.0.0.1:52006"));
  await p.tick();
  await holdAcrossRedraws(p, "[data-act=channel][data-value='153']");
  assert.deepEqual(await page.evaluate(() => __calls.filter(([cmd]) => cmd === "apply").map(([, a]) => a)),
    [{ id: "127.0.0.1:52006", action: { type: "channel", value: 153 } }]);
  await holdAcrossRedraws(p, "[data-act=delay-unit][data-value=samples]");
  assert.equal(await page.getAttribute("[data-key=du-samples]", "aria-pressed"), "true");
  await holdAcrossRedraws(p, "[data-key=reboot]");
  assert.equal(await page.textContent("[data-key=reboot-yes]"), "Restart");
  await clean(p);
});

// Wedge 1's Wi-Fi module as the section reads it: no saved network, or `saved`.
const wifiView = (saved = []) => ({ moduleFirmware: "Aug 12 2016", apSsid: "OMVELA-RX-0002", apChannel: "1", apVisible: true,
  apSecured: false, connectedTo: null, saved, maxSaved: 4, viaOwnAp: false });

// What comes while "Add a network" is held down: the answer to a read of the module (held
// until then: `saved` found, or `refused`) or a report of the unit (`report`), after the
// drawer was set up by `before`. Each changes a part drawn before the button, so that
// everything after it is drawn again.
const ADD_HELD = [
  { name: "a read that finds a saved network", comes: { saved: ["Office"] } },
  { name: "a read that fails and brings its warning", comes: { refused: "HTTP: connection refused" } },
  { name: "a read that takes away the warning of a failed one", before: { refused: "HTTP: connection refused" }, comes: { saved: [] } },
  { name: "a report that brings the transmit power section", comes: { report: { tpc: 5 } } },
  { name: "a report that takes the transmit power section away", before: { report: { tpc: 5 } }, comes: { report: { tpc: null } } },
];

test("a press on \"Add a network\" lands whatever the drawer draws above it meanwhile, and the form it opens stays", async (t) => {
  for (const row of ADD_HELD) await t.test(row.name, async () => {
    const p = await openRecorded(browser, origin, { query: "?demo&select=Wedge%201" });
    const { page } = p;
    // Each read of Wedge 1's module waits in window.__read until `happen` answers it.
    const read = () => page.evaluate(() => {
      window.__fake.wifi_status = () => new Promise((ok, no) => { window.__read = { ok, no }; });
      document.querySelector("[data-key=wifi-refresh]").click();
    });
    const answer = (what) => page.evaluate(([what, view]) => {
      if (what.report) omvelaPreview.poke("Wedge 1", what.report);
      else if (what.refused) window.__read.no(what.refused);
      else window.__read.ok(view);
    }, [what, wifiView(what.saved)]);
    const happen = async (what) => {
      if (!what.report) await read();
      await p.tick();
      await answer(what);
    };
    await page.evaluate((view) => { window.__fake.wifi_status = () => Promise.resolve(view); }, wifiView());
    await p.until(() => !!document.querySelector("[data-key=wifi-add]"), "Wedge 1's Wi-Fi section is read");
    if (row.before) {
      await happen(row.before);
      await p.tick(400);
    }
    // The read is on its way as the press begins.
    if (!row.comes.report) await read();
    await p.tick();
    const button = page.locator("[data-key=wifi-add]");
    await button.scrollIntoViewIfNeeded();
    const box = await button.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await answer(row.comes);
    await p.tick(400);
    // The press stays on the button it began on, however far it moved: released there.
    const moved = await button.boundingBox();
    await page.mouse.move(moved.x + moved.width / 2, moved.y + moved.height / 2);
    await page.mouse.up();
    await p.tick();
    assert.equal(await page.locator("[data-key=wifi-ssid]").count(), 1, "the add form opened");
    // A read that comes once the form is open leaves it open, with what was typed.
    await page.fill("[data-key=wifi-ssid]", "Office");
    await happen({ saved: ["Home"] });
    await p.tick(400);
    assert.equal(await page.inputValue("[data-key=wifi-ssid]"), "Office");
    await clean(p);
  });
});

// What comes while the user aims at a control in a scrolled drawer or board, growing or
// shrinking what lies above the part in view: `set` readies the page (run in it before
// the drawer or board is scrolled), the control is scrolled to the middle of the view or
// the scroller to its end (`to`), `comes` brings the change (run in it), and a click
// where the control was aimed at does what `done` finds done.
const ABOVE = [
  { name: "a receiver's first packet loss lists its trouble in the history above the part in view", query: "?demo&select=Wedge%201",
    aim: "[data-key=wifi-add]", to: "middle",
    comes: () => omvelaPreview.poke("Wedge 1", { signal: { tx: { level: 30, loss: "high" }, rp: { level: 0, loss: "none" } } }),
    done: () => !!document.querySelector("[data-key=wifi-ssid]") },
  { name: "the Wi-Fi module's late answer fills its section above the part in view", query: "?demo&select=Wedge%201",
    viewport: { width: 1360, height: 520 },
    set: () => {
      window.__fake.wifi_status = () => new Promise((ok) => { window.__answer = ok; });
      state.wifi.delete("127.0.0.1:52001");
      renderDrawerSoon();
    },
    aim: "[data-key=reboot]", to: "end", comes: (view) => window.__answer(view),
    done: () => !!document.querySelector("[data-key=reboot-yes]") },
  // (Taken off the list: a receiver that loses its link brings an alert, which moves the
  // whole board down.)
  { name: "a receiver leaves a lane above the part of the board in view", query: "?demo", viewport: { width: 1000, height: 400 },
    aim: "#board [data-id='127.0.0.1:52002']", to: "middle", comes: () => removeUnit(state.units.get("127.0.0.1:52005")),
    done: () => state.selected === "127.0.0.1:52002" },
];

test("what a scrolled drawer or board shows stays where it is while what lies above it grows or shrinks", async (t) => {
  for (const row of ABOVE) await t.test(row.name, async () => {
    const p = await openRecorded(browser, origin, { query: row.query, viewport: row.viewport });
    const { page } = p;
    await page.evaluate((view) => { window.__fake.wifi_status = () => Promise.resolve(view); }, wifiView());
    if (row.set) await page.evaluate(row.set);
    await p.until((aim) => !!document.querySelector(aim), `${row.aim} is drawn`, { arg: row.aim });
    const control = page.locator(row.aim);
    await control.evaluate((el, to) => {
      if (to === "middle") el.scrollIntoView({ block: "center" });
      else el.closest("#drawer, #board").scrollTop = 1e6;
    }, row.to);
    await p.tick();
    const aimed = await control.boundingBox();
    // Where the control stands in all its scroller shows, from the top.
    const inAll = () => control.evaluate((el) => {
      const scroller = el.closest("#drawer, #board");
      return el.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop;
    });
    const before = await inAll();
    if (row.comes) await page.evaluate(row.comes, wifiView(["Home", "Office"]));
    await p.tick(1000);
    assert.notEqual(await inAll(), before, "what lies above the control changed");
    const box = await control.boundingBox();
    assert.ok(Math.abs(box.x - aimed.x) < 1 && Math.abs(box.y - aimed.y) < 1,
      `the control stayed where it was aimed at (${aimed.x}, ${aimed.y} → ${box.x}, ${box.y})`);
    await page.mouse.click(aimed.x + aimed.width / 2, aimed.y + aimed.height / 2);
    await p.tick();
    assert.ok(await page.evaluate(row.done), "the click reached the control aimed at");
    await clean(p);
  });
});

// A drawer at its top: before a receiver's first reading the note stands in the place the
// chart and what goes with it will take, so the first reading (or the history emptied
// again, as when the last reading ages out: `goes`) moves nothing below it. `set` readies
// the page, `comes` brings the reading (else the next tick does), and a press where `aim`
// was aimed at does what `done` finds done.
const FIRST = [
  { name: "a receiver's first reading since the page started", unit: "Wedge 1",
    set: () => { state.history.get("127.0.0.1:52001").length = 0; renderDrawerSoon(); },
    aim: "mute", done: () => state.units.get("127.0.0.1:52001").mute === true, goes: true },
  { name: "a spare receiver's first reading once it is linked, after a stretch without a link", unit: "Spare",
    comes: () => omvelaPreview.poke("Spare", { link: "linked", mac: "02:4F:4D:56:00:01", base: 40 }) },
];

test("a drawer not scrolled keeps what lies below the history where it is as the chart comes and goes", async (t) => {
  for (const row of FIRST) for (const viewport of [undefined, { width: 360, height: 1100 }]) {
    await t.test(`${row.name}, ${viewport ? `${viewport.width} wide` : "wide"}`, async () => {
      const p = await openRecorded(browser, origin, { query: `?demo&select=${encodeURIComponent(row.unit)}`, viewport });
      const { page } = p;
      const waits = () => !document.querySelector("#drawer [data-spark]") &&
        document.querySelector("#drawer [data-block='section:history']").textContent.includes("No readings yet.");
      if (row.set) await page.evaluate(row.set);
      await p.until(waits, "the history waits for a first reading");
      // Where the section after the history stands, the drawer's scroll and the aimed control.
      const where = () => page.evaluate((aim) => [document.querySelector("#drawer").scrollTop,
        document.querySelector("#drawer [data-block='section:history'] + section").getBoundingClientRect().top,
        aim ? document.querySelector(`#drawer [data-key=${aim}]`).getBoundingClientRect().top : null], row.aim);
      const waiting = await where();
      assert.equal(waiting[0], 0);
      const aimed = row.aim ? await page.locator(`#drawer [data-key=${row.aim}]`).boundingBox() : null;
      if (row.comes) await page.evaluate(row.comes);
      await p.tick(1000);
      assert.ok(await page.evaluate(() => !!document.querySelector("#drawer [data-spark]")), "the first reading drew the chart");
      assert.deepEqual(await where(), waiting, "the chart came in the place kept for it");
      if (aimed) {
        await page.mouse.click(aimed.x + aimed.width / 2, aimed.y + aimed.height / 2);
        await p.tick();
        assert.ok(await page.evaluate(row.done), "the press landed where it was aimed at");
      }
      if (row.goes) {
        await page.evaluate(row.set);
        await p.until(waits, "the history waits again");
        assert.deepEqual(await where(), waiting, "the chart went and left its place as it was");
      }
      await clean(p);
    });
  }
});

// A unit left out of the setup (saved while it did not answer) answers again, and goes
// while the restore's button is held: the notes it brought go from above the button.
const LEFT_OUT = [
  { unit: "Spare", notes: ["Not in this setup, left as they are: Spare."] },
  { unit: "Drum riser", on: { channel: 149 },
    notes: ["Not in this setup, left as they are: Drum riser.", "Stage left, Drum riser would share channel 149."] },
];

test("a press on a restore's \"Make 2 changes\" lands while the notes of a unit not in the setup go", async (t) => {
  for (const row of LEFT_OUT) await t.test(row.unit, async () => {
    const p = await openRecorded(browser, origin, { query: "?demo&panel=kits", viewport: { width: 1360, height: 1300 } });
    const { page } = p;
    await p.tick(100);
    const poke = (changes) => page.evaluate(([name, changes]) => omvelaPreview.poke(name, changes), [row.unit, changes]);
    await poke({ online: false });
    await p.tick();
    await savedShow(p);
    await poke({ online: true, ...row.on });
    await p.tick();
    await page.click("[data-key=kit-open-0]");
    await p.tick();
    assert.deepEqual(await texts(page, ".kitrows ~ .section__note"), row.notes);
    const button = page.locator("[data-key=kit-apply]");
    const box = await button.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await poke({ online: false });
    await p.tick(400);
    assert.deepEqual(await texts(page, ".kitrows ~ .section__note"), []);
    const moved = await button.boundingBox();
    await page.mouse.move(moved.x + moved.width / 2, moved.y + moved.height / 2);
    await page.mouse.up();
    await p.tick();
    assert.equal(await page.textContent("[data-key=kit-apply-yes]"), "Restore");
    await clean(p);
  });
});

test("a repeated view draws nothing; a changed one redraws its own strip in place and nothing else", async () => {
  const p = await openPage(browser, origin, { query: "?demo" });
  const { page } = p;
  await p.tick(100);
  await sightSettled(p);
  const askedForRepeat = await page.evaluate(() => {
    window.__nodes = [...document.querySelectorAll("#board [data-id], #summary .pill")];
    window.__touched = new Set();
    new MutationObserver((records) => {
      for (const r of records) {
        const el = r.target.nodeType === 1 ? r.target : r.target.parentElement;
        window.__touched.add(el.closest("[data-id]")?.dataset.id ?? el.closest("[id]").id);
      }
    }).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
    window.__frames = 0;
    const real = window.draw;
    window.draw = () => {
      window.__frames += 1;
      real();
    };
    const view = state.units.get("127.0.0.1:52001");
    // The same view again, as units send it every second.
    onUnit(structuredClone(view));
    const asked = frame !== 0;
    // A real change of one receiver.
    onUnit({ ...structuredClone(view), delay: { samples: 480, active: true, ms: 10 } });
    return asked;
  });
  await p.tick();
  const checked = await page.evaluate(() => {
    const after = [...document.querySelectorAll("#board [data-id], #summary .pill")];
    return {
      askedForRepeat: false,
      frames: window.__frames,
      replaced: window.__nodes.filter((n, i) => after[i] !== n).map((n) => n.dataset.id || n.textContent),
      touched: [...window.__touched].sort(),
      delay: document.querySelector("#board [data-id='127.0.0.1:52001'] .strip__delay").textContent,
    };
  });
  checked.askedForRepeat = askedForRepeat;
  assert.deepEqual(checked, { askedForRepeat: false, frames: 1, replaced: [], touched: ["127.0.0.1:52001"], delay: "Delay 10 ms" });
  await clean(p);
});

test("receivers moved between lanes keep their strips and the focus, and take the new lane's colour", async () => {
  const p = await openPage(browser, origin, { query: "?demo" });
  const { page } = p;
  await p.tick(100);
  await page.focus("[data-id='127.0.0.1:52005']");
  const lanes = () => page.$$eval(".lane", (els) => els.map((el) =>
    [el.querySelector(".tx__name").textContent, ...[...el.querySelectorAll(".strip__name, .receivers__empty")].map((s) => s.textContent)]));
  const ring = (id) => page.$eval(`[data-id='${id}'] .ring`, (el) => getComputedStyle(el).borderTopColor);
  await page.evaluate(() => {
    window.__strips = [...document.querySelectorAll("#board .strip")];
    // FOH rack to Stage left's lane, Wedge 1 to Drum riser's: both lanes redrawn at once.
    omvelaPreview.poke("FOH rack", { linkMac: "02:4F:4D:56:00:01", channel: 149 });
    omvelaPreview.poke("Wedge 1", { linkMac: "02:4F:4D:56:00:05", channel: 157 });
  });
  await p.tick();
  assert.deepEqual(await lanes(), [["Drum riser", "Wedge 1"], ["Stage left", "FOH rack", "Wedge 2", "Balcony repeater"]]);
  assert.equal(await page.evaluate(() => window.__strips.every((el) => el.isConnected)), true);
  assert.equal(await page.evaluate(() => document.activeElement.dataset.id), "127.0.0.1:52005");
  assert.equal(await ring("127.0.0.1:52005"), "rgb(95, 196, 125)");
  assert.equal(await ring("127.0.0.1:52001"), "rgb(236, 116, 174)");

  // The lane left without receivers says so, until one comes back.
  await page.evaluate(() => omvelaPreview.poke("Wedge 1", { link: "none", linkMac: null }));
  await p.tick();
  assert.deepEqual((await lanes())[0], ["Drum riser", "No receivers linked yet. Open the transmitter to link some."]);
  assert.equal(await ring("127.0.0.1:52001"), "rgb(59, 67, 77)");
  await page.evaluate(() => omvelaPreview.poke("FOH rack", { linkMac: "02:4F:4D:56:00:05", channel: 157 }));
  await p.tick();
  assert.deepEqual(await lanes(), [["Drum riser", "FOH rack"], ["Stage left", "Wedge 2", "Balcony repeater"]]);
  assert.equal(await page.evaluate(() => window.__strips.every((el) => el.isConnected)), true);
  assert.equal(await page.evaluate(() => document.activeElement.dataset.id), "127.0.0.1:52005");
  await clean(p);
});

test("figures that only move in the summary are written at most four times a second; a pill that comes shows at once", async () => {
  const p = await openPage(browser, origin, { query: "?demo" });
  const { page } = p;
  await p.tick(100);
  // The page's view of a unit changed, as an event from the backend would.
  const change = (name, changes) => page.evaluate(([name, changes]) => {
    onUnit({ ...structuredClone([...state.units.values()].find((u) => u.name === name)), ...changes });
  }, [name, changes]);
  const level = (name, value) => change(name, { signal: { tx: { level: value, loss: "none" }, rp: { level: 0, loss: "none" } } });
  const weak = async () => (await texts(page, "#summary .pill")).find((t) => t.includes("weak"));
  assert.equal(await weak(), "1 weak signal");
  await level("Wedge 1", 5);
  await p.tick();
  assert.equal(await weak(), "2 weak signals");
  // Another figure within a quarter of a second waits for the quarter to end.
  await level("Wedge 2", 5);
  await p.tick();
  assert.equal(await weak(), "2 weak signals");
  await p.tick(200);
  assert.equal(await weak(), "3 weak signals");
  // A pill that comes writes the summary at once, with every figure as it is now.
  await level("Wedge 2", 40);
  await change("Spare", { link: "linking" });
  await p.tick();
  assert.deepEqual(await texts(page, "#summary .pill"), ["7 units", "1 low battery", "2 weak signals", "1 in linking mode"]);
  await clean(p);
});

test("another unit's reading leaves the drawer alone; a receiver that stops answering leaves a transmitter's link list at once", async () => {
  const p = await openPage(browser, origin, { query: "?demo&select=Stage%20left" });
  const { page } = p;
  await p.tick(100);
  const picks = () => page.$$eval("#drawer [data-act=pick]", (els) => els.map((el) => el.dataset.value));
  assert.deepEqual(await picks(), ["127.0.0.1:52005", "127.0.0.1:52006"]);
  await page.evaluate(() => {
    window.__drawerDrawn = 0;
    const real = window.drawerHtml;
    window.drawerHtml = (u) => {
      window.__drawerDrawn += 1;
      return real(u);
    };
    const view = structuredClone(state.units.get("127.0.0.1:52001"));
    onUnit({ ...view, signal: { tx: { level: 20, loss: "none" }, rp: { level: 0, loss: "none" } } });
  });
  await p.tick();
  assert.equal(await page.evaluate(() => window.__drawerDrawn), 0);
  assert.equal(await page.textContent("[data-id='127.0.0.1:52001'] .strip__level"), "20");
  // A dropout the app expects (a restart) raises no alert, which would redraw everything.
  await page.evaluate(() => {
    expect(["127.0.0.1:52005"]);
    omvelaPreview.poke("FOH rack", { online: false });
  });
  await p.tick();
  assert.deepEqual(await picks(), ["127.0.0.1:52006"]);
  assert.equal(await page.locator("#alerts .alert").count(), 0);
  await clean(p);
});

// Receivers "Extra 00" on (127.0.0.1:53000 on), copies of Wedge 1 in Stage left's lane,
// each at level 30.
const addReceivers = (page, count) => page.evaluate((count) => {
  const wedge = state.units.get("127.0.0.1:52001");
  for (let i = 0; i < count; i++) {
    const id = `127.0.0.1:${53000 + i}`;
    onUnit({ ...structuredClone(wedge), id, address: id, name: `Extra ${String(i).padStart(2, "0")}`,
      signal: { tx: { level: 30, loss: "none" }, rp: { level: 0, loss: "none" } } });
  }
}, count);

test("a strip out of the board's sight keeps its readings until it comes near; what else changes is written at once", async () => {
  const p = await openPage(browser, origin, { query: "?demo" });
  const { page } = p;
  await p.tick(100);
  // Sixty more receivers in Stage left's lane: the last of them lies far below the view.
  await addReceivers(page, 60);
  await p.tick(200);
  await sighted(p, "127.0.0.1:53059", false);
  const far = "[data-id='127.0.0.1:53059']";
  const report = (changes) => page.evaluate((changes) => {
    const view = structuredClone(state.units.get("127.0.0.1:53059"));
    onUnit({ ...view, ...changes });
  }, changes);
  const below = () => page.$eval(far, (el) => el.getBoundingClientRect().top - document.querySelector("#board").getBoundingClientRect().bottom);
  assert.ok((await below()) > 1000, "the last strip lies far below the board's view");

  await report({ signal: { tx: { level: 44, loss: "none" }, rp: { level: 0, loss: "none" } } });
  await p.tick(200);
  assert.equal(await page.textContent(`${far} .strip__level`), "30");
  // The summary counts from the table, whatever the strip shows.
  await report({ signal: { tx: { level: 5, loss: "none" }, rp: { level: 0, loss: "none" } } });
  await p.tick(400);
  assert.equal(await page.textContent(`${far} .strip__level`), "30");
  assert.ok((await texts(page, "#summary .pill")).some((t) => /^\d+ weak signals?$/.test(t)));
  // A unit that stops answering is shown so at once, wherever it is.
  await report({ online: false });
  await p.tick(200);
  assert.equal(await page.getAttribute(far, "class"), "strip strip--offline");
  // Back, it is drawn whole, with the reading it came back with.
  await report({ online: true, signal: { tx: { level: 47, loss: "none" }, rp: { level: 0, loss: "none" } } });
  await p.tick(200);
  assert.equal(await page.getAttribute(far, "class"), "strip");
  assert.equal(await page.textContent(`${far} .strip__level`), "47");
  await report({ signal: { tx: { level: 40, loss: "none" }, rp: { level: 0, loss: "none" } } });
  await p.tick(200);
  assert.equal(await page.textContent(`${far} .strip__level`), "47");

  // Scrolled into view, it shows the last report.
  await page.$eval(far, (el) => el.scrollIntoView());
  await sighted(p, "127.0.0.1:53059");
  await p.tick(200);
  assert.equal(await page.textContent(`${far} .strip__level`), "40");
  await report({ signal: { tx: { level: 12, loss: "medium" }, rp: { level: 0, loss: "none" } } });
  await p.tick(200);
  assert.equal(await page.textContent(`${far} .strip__signal`), "12of 55Losing packets");
  await clean(p);
});

test("new readings are written one row of strips a frame, the rows taking turns, each strip ending on its last reading", async () => {
  const p = await openPage(browser, origin, { query: "?demo" });
  const { page } = p;
  await p.tick(100);
  // Thirty more receivers in Stage left's lane: several rows of strips in view.
  await addReceivers(page, 30);
  await p.tick(300);
  await sightSettled(p);
  const rows = await page.evaluate(() => {
    // The rows of our strips that each frame wrote to, frame by frame (the first set for a
    // frame already asked for).
    window.__rows = [new Set()];
    const real = window.draw;
    window.draw = () => {
      window.__rows.push(new Set());
      real();
    };
    const rowOf = (strip) => `${[...document.querySelectorAll(".receivers")].indexOf(strip.parentElement)}@${strip.offsetTop}`;
    const ours = (el) => el?.classList?.contains("strip") && el.dataset.id.startsWith("127.0.0.1:530");
    new MutationObserver((records) => {
      for (const r of records) {
        const node = r.target.nodeType === 1 ? r.target : r.target.parentElement;
        const strips = [node.closest(".strip"), ...r.addedNodes].filter(ours);
        for (const strip of strips) window.__rows.at(-1).add(rowOf(strip));
      }
    }).observe(document.querySelector("#board"), { subtree: true, characterData: true, childList: true, attributes: true });
    const ids = ["127.0.0.1:53000", "127.0.0.1:53004", "127.0.0.1:53008", "127.0.0.1:53001"];
    const report = (id, level) => onUnit({ ...structuredClone(state.units.get(id)), signal: { tx: { level, loss: "none" }, rp: { level: 0, loss: "none" } } });
    ids.forEach((id, i) => report(id, 40 + i));
    // A second report before the first is drawn: the strip shows the last.
    report("127.0.0.1:53004", 50);
    return new Set(ids.map((id) => rowOf(state.board.nodes.get(id)))).size;
  });
  assert.ok(rows >= 3, `the strips lie in ${rows} rows`);
  await p.tick(300);
  const written = await page.evaluate(() => window.__rows.filter((r) => r.size).map((r) => [...r]));
  assert.ok(written.every((r) => r.length === 1), JSON.stringify(written));
  assert.equal(new Set(written.flat()).size, rows, JSON.stringify(written));
  assert.deepEqual(await texts(page, ["53000", "53001", "53004", "53008"].map((port) => `#board [data-id='127.0.0.1:${port}'] .strip__level`).join(", ")),
    ["40", "43", "50", "42"]);
  await clean(p);
});
