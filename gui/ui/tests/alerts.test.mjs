// Signal history and alerts, driven by unit views on the preview backend and by a stand-in
// shell bridge, with the page's clock moved on by hand.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { serve, launch, openPage, shoot, T0, texts } from "./harness.mjs";

let server, origin, browser;

before(async () => {
  ({ server, origin } = await serve());
  browser = await launch();
});
after(async () => {
  await browser.close();
  server.close();
});

const poke = (page, name, changes) => page.evaluate(([n, c]) => omvelaPreview.poke(n, c), [name, changes]);

async function done(p) {
  assert.deepEqual(await p.check(), []);
  await p.context.close();
}

test("duration and count texts, sampling within a second, and trouble runs", async () => {
  const p = await openPage(browser, origin);
  const got = await p.page.evaluate(() => {
    const rx = (st, level, loss = "none", via = "tx") => ({
      id: "r", kind: "RX", online: st !== "offline", link: st === "ok" ? "linked" : st === "linking" ? "linking" : "none",
      signal: st === "ok" ? { tx: { level: via === "tx" ? level : 5, loss: via === "tx" ? loss : "none" }, rp: { level: via === "rp" ? level : 0, loss } } : null,
    });
    const merged = [];
    note(rx("ok", 40));
    note(rx("ok", 33, "medium", "rp"));
    merged.push({ ...state.history.get("r")[0] });
    note(rx("offline"));
    merged.push({ ...state.history.get("r")[0] });
    note(rx("ok", 50));
    merged.push({ ...state.history.get("r")[0], n: state.history.get("r").length });

    const s = (t, st, loss = "none") => ({ t, st, level: st === "ok" ? 30 : null, loss, via: null });
    const runs = (h) => troubles(h).map((r) => `${r.kind}:${r.start}-${r.end}:${r.worst}:${r.dropped}`);
    return {
      span: [59, 60, 75, 600].map(span),
      times: [1, 2, 3].map(times),
      merged,
      apart: runs([s(1, "ok", "medium"), s(2, "ok", "high"), s(6, "ok", "medium")]),
      close: runs([s(1, "ok", "medium"), s(2, "ok", "medium"), s(5, "ok", "medium")]),
      linkThenOff: runs([s(1, "unlinked"), s(2, "ok"), s(3, "linking"), s(4, "unlinked"), s(5, "offline"), s(6, "ok")]),
      atStart: runs([s(10, "unlinked"), s(11, "unlinked")]),
    };
  });
  assert.deepEqual(got.span, ["59 s", "1 min", "1 min 15 s", "10 min"]);
  assert.deepEqual(got.times, ["once", "twice", "3 times"]);
  const t = Math.floor((T0 + 1000) / 1000);
  assert.deepEqual(got.merged, [
    { t, st: "ok", level: 33, loss: "medium", via: "rp" },
    { t, st: "offline", level: null, loss: "none", via: null },
    { t, st: "offline", level: null, loss: "none", via: null, n: 1 },
  ]);
  assert.deepEqual(got.apart, ["loss:1-2:high:false", "loss:6-6:medium:false"]);
  assert.deepEqual(got.close, ["loss:1-5:medium:false"]);
  assert.deepEqual(got.linkThenOff, ["link:1-1:none:false", "link:3-4:none:true", "offline:5-5:none:false"]);
  assert.deepEqual(got.atStart, ["link:10-11:none:false"]);
  await done(p);
});

test("a receiver's history: chart, figures, trouble list and the keyboard readout", async () => {
  const p = await openPage(browser, origin, { query: "?demo&select=Wedge%201" });
  const { page } = p;
  await p.tick(20_000);
  await poke(page, "Wedge 1", { link: "none", linkMac: null });
  await p.tick(5000);
  await poke(page, "Wedge 1", { link: "linked", linkMac: "02:4F:4D:56:00:01" });
  await p.tick(60_000);
  assert.match(await page.getAttribute(".spark__line", "d"), /^M\d+ \d+L.*M\d+ \d+L/, "two segments around the gap");
  assert.equal(await page.locator(".spark__gap").count(), 1);
  assert.deepEqual(await texts(page, ".spark__facts dt"), ["Lowest", "Link lost", "Packet loss"]);
  assert.equal(await page.textContent(".spark__facts div:nth-child(2) dd"), "once");
  assert.match(await page.textContent(".events li"), /^\S+.* Link lost for [56] s$/);
  assert.match(await page.getAttribute(".spark", "aria-label"),
    /^Signal history, since .+: lowest \d+ of 55, link lost once, packet loss none\.$/);

  await page.focus("[data-key=spark]");
  await page.keyboard.press("End");
  for (let i = 0; i < 3; i++) await page.keyboard.press("ArrowLeft");
  await p.tick();
  assert.equal(await page.evaluate(() => state.spark.frac.toFixed(4)), (1 - 30 / 600).toFixed(4));
  assert.match(await page.textContent(".spark__tip"), /^\d+ of 5530 s ago, /);
  assert.equal(await page.getAttribute(".spark__tip", "class"), "spark__tip spark__tip--left");
  await shoot(page, "drawer-history-1360");
  await p.tick(1000);
  assert.equal(await page.evaluate(() => document.activeElement.dataset.key), "spark", "the redraw keeps the chart focused");
  await page.keyboard.press("Escape");
  await p.tick();
  assert.equal(await page.locator(".spark__tip").count(), 0);
  assert.equal(await page.isVisible("#drawer"), true);
  await page.keyboard.press("Escape");
  await p.tick();
  assert.equal(await page.isHidden("#drawer"), true);
  await done(p);
});

test("offline alerts: alone, joined within 5 s, repeated, and settled", async () => {
  const p = await openPage(browser, origin, { query: "?demo" });
  const { page } = p;
  await p.tick(1000);
  await poke(page, "Wedge 1", { online: false });
  await p.tick(1000);
  await poke(page, "Wedge 2", { online: false });
  await poke(page, "Spare", { online: false });
  await p.tick();
  assert.deepEqual(await texts(page, ".alert__text"),
    ["3 units stopped responding together: Wedge 1, Wedge 2, Spare. If they dropped at once, check this computer's network connection."]);
  await poke(page, "Wedge 1", { online: true });
  await poke(page, "Wedge 2", { online: true });
  await p.tick();
  assert.match(await page.textContent(".alert__text"), / 2 back so far\.$/);
  // Down again while the joined alert is still open: no longer counted as back.
  await poke(page, "Wedge 2", { online: false });
  await p.tick();
  assert.match(await page.textContent(".alert__text"), / 1 back so far\.$/);
  await poke(page, "Wedge 2", { online: true });
  await poke(page, "Spare", { online: true });
  await p.tick();
  assert.match(await page.textContent(".alert__text"), / All back at \d\d:\d\d:\d\d( [AP]M)?\.$/);
  assert.equal(await page.getAttribute(".alert", "class"), "alert alert--over");

  await p.tick(6000);
  await poke(page, "FOH rack", { online: false });
  await p.tick();
  await poke(page, "FOH rack", { online: true });
  await p.tick(10_000);
  await poke(page, "FOH rack", { online: false });
  await p.tick();
  const [top] = await texts(page, ".alert__text");
  assert.match(top, /^FOH rack stopped responding, twice since \d\d:\d\d:\d\d( [AP]M)?\.$/);
  assert.equal(await page.locator(".alert").count(), 2);
  assert.deepEqual(await texts(page, ".alerts__more button"), ["Clear all"]);
  await page.click(".alert:first-child [data-act=open]");
  await p.tick();
  assert.equal(await page.inputValue(".drawer__name"), "FOH rack");
  await shoot(page, "alerts-1360");
  await page.click("[data-act=alerts-clear]");
  await p.tick();
  assert.equal(await page.isHidden("#alerts"), true);
  await done(p);
});

test("link and battery alerts, the quiet time after the user's own actions, and the limit", async () => {
  const p = await openPage(browser, origin, { query: "?demo&select=Wedge%201" });
  const { page } = p;
  await p.tick(1000);
  await page.evaluate(() => omvelaPreview.invoke("apply", { id: "127.0.0.1:52001", action: { type: "linkingMode", value: true } }));
  await p.tick();
  assert.equal(await page.locator(".alert").count(), 0, "linking mode is no lost link");
  await page.evaluate(() => omvelaPreview.invoke("apply", { id: "127.0.0.1:52001", action: { type: "unlink" } }));
  await p.tick();
  assert.deepEqual(await texts(page, ".alert__text"), []);
  await page.evaluate(() => omvelaPreview.invoke("apply", { id: "127.0.0.1:52002", action: { type: "unlink" } }));
  await p.tick();
  assert.deepEqual(await texts(page, ".alert__text"), ["Wedge 2 lost its link to Stage left."]);
  // Not awaited in the page: the preview's 1.5 s wait runs on the paused clock.
  await page.evaluate(() => { omvelaPreview.invoke("link_units", { tx: "127.0.0.1:52000", receivers: ["127.0.0.1:52002"] }); });
  await p.tick(1600);
  assert.match(await page.textContent(".alert__text"), /^Wedge 2 lost its link to Stage left\. Linked again at \S+/);

  // FOH rack is at 14 % when first seen: no alert until it has charged and dropped again.
  await poke(page, "FOH rack", { battery: { percent: 19, charging: true, external: false } });
  await poke(page, "FOH rack", { battery: { percent: 19, charging: false, external: false } });
  await poke(page, "FOH rack", { battery: { percent: 20, charging: false, external: false } });
  await poke(page, "FOH rack", { battery: { percent: 19, charging: false, external: false } });
  await p.tick();
  assert.deepEqual((await texts(page, ".alert__text")).filter((t) => t.includes("battery")), ["FOH rack: battery low, 19%."]);
  await poke(page, "FOH rack", { battery: { percent: 25, charging: false, external: false } });
  await p.tick();
  assert.match(await page.textContent(".alert:has-text('battery') .alert__text"), /^FOH rack: battery low, 19%\. Back to 25% at \S+/);

  // A restart confirmed in the drawer: its dropout is expected for 90 s.
  await page.click("[data-key=reboot]");
  await p.tick();
  await page.click("[data-key=reboot-yes]");
  await p.tick();
  await poke(page, "Wedge 1", { online: false });
  await poke(page, "Wedge 1", { online: true });
  await p.tick(91_000);
  const before = await page.locator(".alert").count();
  await poke(page, "Wedge 1", { online: false });
  await p.tick();
  assert.equal(await page.locator(".alert").count(), before + 1);
  assert.match(await page.textContent(".alert__text"), /^Wedge 1 stopped responding\.$/);

  await page.evaluate(() => {
    for (let i = 0; i < 31; i++) raise("link", { id: `x${i}`, name: `Unit ${i}`, address: "x" });
  });
  await p.tick();
  assert.equal(await page.evaluate(() => state.alerts.length), 30);
  assert.equal(await page.locator(".alert").count(), 3);
  assert.deepEqual(await texts(page, ".alerts__more button"), ["Show all 30", "Clear all"]);
  await page.click("[data-act=alerts-more]");
  await p.tick();
  assert.equal(await page.locator(".alert").count(), 30);
  await page.click(".alert:first-child [data-act=alert-dismiss]");
  await p.tick();
  assert.equal(await page.evaluate(() => state.alerts[0].ids[0]), "x29");
  await done(p);
});

test("an alert about one of two units of one name says which by its address", async () => {
  const p = await openPage(browser, origin, { query: "?demo" });
  const { page } = p;
  await p.tick(1000);
  await page.evaluate(() => Promise.all(["127.0.0.1:52001", "127.0.0.1:52002"].map((id) =>
    omvelaPreview.invoke("rename_unit", { id, name: "Wedge" }))));
  await page.evaluate(() => omvelaPreview.invoke("apply", { id: "127.0.0.1:52002", action: { type: "unlink" } }));
  await p.tick();
  await poke(page, "Wedge", { online: false });
  await p.tick();
  assert.deepEqual(await texts(page, ".alert__text"), [
    "Wedge (127.0.0.1:52001) stopped responding.", "Wedge (127.0.0.1:52002) lost its link to Stage left.",
  ]);
  await done(p);
});

// A demo page with `query` whose thirty alerts are all shown.
async function thirtyShown(query, viewport) {
  const p = await openPage(browser, origin, { query, viewport });
  await p.tick(1000);
  await p.page.evaluate(() => {
    for (let i = 0; i < 30; i++) raise("link", { id: `x${i}`, name: `Unit ${i}`, address: "x" }, "Stage left");
  });
  await p.tick();
  await p.page.click("[data-act=alerts-more]");
  await p.tick();
  return p;
}

test("thirty alerts shown all keep the board in view and their footer in reach", async () => {
  for (const viewport of [{ width: 1360, height: 860 }, { width: 980, height: 620 }]) {
    const p = await thirtyShown("?demo&select=Wedge%201", viewport);
    const { page } = p;
    const box = (selector) => page.locator(selector).boundingBox();
    const board = await box("#board");
    const drawer = await box("#drawer");
    // The board and the drawer keep a working height under the open list.
    assert.ok(board.height >= 150 && drawer.height >= 150, `${viewport.width}: board ${board.height}, drawer ${drawer.height}`);
    // The footer's buttons are on screen and are what a click there reaches.
    for (const selector of ["[data-act=alerts-more]", "[data-act=alerts-clear]"]) {
      const b = await box(selector);
      assert.ok(b.y >= 0 && b.y + b.height <= viewport.height, `${viewport.width}: ${selector} at ${b.y}`);
      const hit = await page.evaluate(([x, y, sel]) => document.elementFromPoint(x, y)?.closest(sel) !== null,
        [b.x + b.width / 2, b.y + b.height / 2, selector]);
      assert.ok(hit, `${viewport.width}: ${selector} is covered`);
    }
    // The list scrolls on its own to its oldest alert.
    await page.hover(".alert:first-child");
    await page.mouse.wheel(0, 5000);
    // The engine scrolls on its own time, not the page's paused clock.
    await p.until(() => document.querySelector("#alerts").scrollTop > 0, "the alert list scrolls", { step: 0 });
    await shoot(page, `alerts-30-open-${viewport.width}`);
    assert.equal(await page.textContent("[data-act=alerts-more]"), "Show fewer");
    await page.click("[data-act=alerts-more]");
    await p.tick();
    assert.equal(await page.locator(".alert").count(), 3);
    await done(p);
  }
});

test("a new alert at the top of the open list leaves the alerts scrolled to where they were", async () => {
  const p = await thirtyShown("?demo");
  const { page } = p;
  await page.evaluate(() => { document.querySelector("#alerts").scrollTop = 300; });
  await p.tick();
  // The alert in the middle of the list's view, and where it is on screen.
  const read = () => page.evaluate(() => {
    const list = document.querySelector("#alerts").getBoundingClientRect();
    const middle = document.elementFromPoint(list.left + 60, (list.top + list.bottom) / 2)?.closest(".alert");
    return { text: middle?.querySelector(".alert__text")?.textContent, top: middle?.getBoundingClientRect().top };
  });
  const before = await read();
  assert.match(before.text ?? "", /Unit \d+/);
  await page.evaluate(() => raise("link", { id: "y", name: "Newcomer", address: "y" }, "Stage left"));
  await p.tick();
  assert.match(await page.textContent(".alert:first-child .alert__text"), /Newcomer/);
  const after = await read();
  assert.equal(after.text, before.text);
  assert.ok(Math.abs(after.top - before.top) < 1, `the alert stayed where it was (${before.top} → ${after.top})`);
  await done(p);
});

// A stand-in for the desktop shell's bridge: one unit, events sent by the test, and a
// record of every attention request.
const fakeShell = () => {
  const handlers = {};
  window.__attention = [];
  window.__focused = true;
  document.hasFocus = () => window.__focused;
  window.__emit = (event, payload) => handlers[event]({ event, payload });
  window.omvelaBridge = {
    invoke: async (cmd) => (cmd === "list_units" ? [] : cmd === "update_status" ? null : null),
    listen: async (event, fn) => { handlers[event] = fn; },
    requestUserAttention: async (type) => { window.__attention.push(type); },
  };
};

test("a unit listed at start-up whose events repeat its listed view still has its battery watched", async () => {
  const listed = { id: "10.1.1.2:10001", address: "10.1.1.2", demo: false, online: true, connecting: false, error: null,
    name: "Wedge 8", kind: "RX", link: "none", linkMac: null, battery: { percent: 30, charging: false, external: false },
    delay: null, signal: null, channels: [], features: {} };
  const context = await browser.newContext();
  await context.addInitScript(fakeShell);
  await context.addInitScript((v) => {
    const invoke = window.omvelaBridge.invoke;
    window.omvelaBridge.invoke = async (cmd, args) => (cmd === "list_units" ? [v] : invoke(cmd, args));
  }, listed);
  const p = await openPage(browser, origin, { context });
  const { page } = p;
  await p.tick();
  await page.evaluate((v) => window.__emit("unit", v), listed);
  await page.evaluate((v) => window.__emit("unit", { ...v, battery: { percent: 15, charging: false, external: false } }), listed);
  await p.tick();
  assert.deepEqual(await texts(page, ".alert__text"), ["Wedge 8: battery low, 15%."]);
  await done(p);
});

test("the window asks for attention only inside the app and only when not focused", async () => {
  const context = await browser.newContext();
  await context.addInitScript(fakeShell);
  const p = await openPage(browser, origin, { context });
  const { page } = p;
  const view = (changes) => ({ id: "10.1.1.1:10001", address: "10.1.1.1", demo: false, online: true, connecting: false,
    error: null, name: "Wedge 9", kind: "RX", link: "linked", linkMac: null, battery: { percent: 50, charging: false, external: false },
    delay: null, signal: null, channels: [], features: {}, ...changes });
  await page.evaluate((v) => window.__emit("unit", v), view({}));
  await page.evaluate((v) => window.__emit("unit", v), view({ online: false }));
  await p.tick();
  assert.equal(await page.locator(".alert").count(), 1);
  assert.deepEqual(await page.evaluate(() => window.__attention), [], "focused: no request");
  await page.evaluate(() => { window.__focused = false; });
  await page.evaluate((v) => window.__emit("unit", v), view({}));
  await page.evaluate((v) => window.__emit("unit", v), view({ battery: { percent: 10, charging: false, external: false } }));
  await p.tick(10_000);
  await page.evaluate((v) => window.__emit("unit", v), view({ online: false }));
  await p.tick();
  assert.deepEqual(await page.evaluate(() => window.__attention), [2, 1]);
  // In the app the demo parameters of a plain browser do nothing.
  assert.equal(await page.evaluate(() => typeof window.omvelaPreview), "undefined");
  await done(p);
});
