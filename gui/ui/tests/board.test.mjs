// The board in chromium on the preview backend: empty, searching, the demo system,
// units added by address, and what the page keeps in local storage.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { serve, launch, openPage, shoot, clean, texts, sighted } from "./harness.mjs";

let server, origin, browser;
const opened = [];

before(async () => {
  ({ server, origin } = await serve());
  browser = await launch();
});
after(async () => {
  await browser.close();
  server.close();
});

async function open(options) {
  const p = await openPage(browser, origin, options);
  opened.push(p);
  return p;
}

const stored = (page, key) => page.evaluate((k) => JSON.parse(localStorage.getItem(k)), key);

test("an empty table shows the empty state with its three buttons and no pills", async () => {
  const p = await open();
  assert.equal(await p.page.textContent(".empty__title"), "No units yet");
  assert.deepEqual(await texts(p.page, ".empty__actions .btn"), ["Find units", "Add 192.168.0.1", "Try the demo system"]);
  assert.equal(await p.page.innerHTML("#summary"), "");
  assert.equal(await p.page.isHidden("#drawer"), true);
  assert.equal(await p.page.isHidden("#demo-bar"), true);
  await shoot(p.page, "board-empty-1360");
  await clean(p);
});

test("finding units shows the search running, then the notice that nobody answered", async () => {
  const p = await open();
  await p.page.click("#find-btn");
  await p.tick();
  assert.equal(await p.page.textContent("#find-btn"), "Searching…");
  assert.equal(await p.page.isDisabled("#find-btn"), true);
  await p.tick(1200);
  assert.equal(await p.page.textContent("#find-btn"), "Find units");
  assert.equal(await p.page.isDisabled("#find-btn"), false);
  assert.deepEqual(await texts(p.page, ".toast--error"), ["No units answered. Check this computer is on the same network as the units."]);
  // An error notice stays 7 s, then leaves by itself.
  await p.tick(6900);
  assert.equal(await p.page.locator(".toast").count(), 1);
  await p.tick(200);
  assert.equal(await p.page.locator(".toast").count(), 0);
  // The empty board's own button runs the same search.
  await p.page.click(".empty [data-act=find]");
  await p.tick();
  assert.equal(await p.page.textContent("#find-btn"), "Searching…");
  await p.tick(1300);
  await clean(p);
});

test("the demo board: lanes by label, receivers before repeaters, trays, pills and kept colours", async () => {
  const p = await open();
  await p.page.click("#demo-btn");
  await p.tick(100);
  const { page } = p;
  assert.equal(await page.isVisible("#demo-bar"), true);
  assert.equal(await page.getAttribute("#demo-btn", "aria-pressed"), "true");
  assert.deepEqual(await texts(page, ".lane .tx__name"), ["Drum riser", "Stage left"]);
  assert.deepEqual(await texts(page, ".lane:nth-child(2) .strip__name"), ["Wedge 1", "Wedge 2", "Balcony repeater"]);
  assert.deepEqual(await texts(page, ".tray .tray__title"), ["Not linked"]);
  assert.deepEqual(await texts(page, ".tray .strip__name"), ["Spare"]);
  await page.evaluate(() => omvelaPreview.poke("Wedge 2", { signal: { tx: { level: 30, loss: "none" }, rp: { level: 40, loss: "none" } } }));
  await p.tick();
  assert.equal(await page.textContent("[data-id='127.0.0.1:52002'] .strip__signal"), "40of 55 via repeater");
  await page.evaluate(() => omvelaPreview.poke("Wedge 1", { signal: { tx: { level: 12, loss: "medium" }, rp: { level: 0, loss: "none" } } }));
  await p.tick();
  assert.equal(await page.textContent("[data-id='127.0.0.1:52001'] .strip__signal"), "12of 55Losing packets");
  assert.equal(await page.getAttribute("[data-id='127.0.0.1:52001'] .strip__level", "class"), "strip__level strip__level--weak");
  assert.equal(await page.textContent(".lane:nth-child(2) .tx__facts"), "TransmitterPower +588%");
  assert.equal(await page.textContent("[data-id='127.0.0.1:52003'] .strip__row"), "External power");
  // A name cut short on its strip shows whole as its tooltip.
  assert.equal(await page.getAttribute("[data-id='127.0.0.1:52003'] .strip__name", "title"), "Balcony repeater");
  assert.equal(await page.textContent("[data-id='127.0.0.1:52002'] .strip__row"), "41%Delay 12.5 ms");

  // Colours go to the lanes in the order drawn and are kept under each transmitter's MAC.
  assert.deepEqual(await stored(page, "omvela.colors"), { "02:4F:4D:56:00:05": "pink", "02:4F:4D:56:00:01": "green" });
  assert.equal(await page.getAttribute(".lane:nth-child(1)", "style"), "--code: var(--pink)");
  // A receiver shows its transmitter's colour, green (#5fc47d), on its ring and lit meter.
  const shown = (selector, property) => page.$eval(selector, (el, p) => getComputedStyle(el).getPropertyValue(p), property);
  assert.equal(await shown("[data-id='127.0.0.1:52001'] .ring", "border-top-color"), "rgb(95, 196, 125)");
  assert.equal(await shown("[data-id='127.0.0.1:52002'] .meter__seg--on", "background-color"), "rgb(95, 196, 125)");
  assert.equal(await page.locator("[data-id='127.0.0.1:52006'] .ring--empty").count(), 1);

  const pills = await texts(page, "#summary .pill");
  assert.equal(pills[0], "7 units");
  assert.ok(pills.includes("1 low battery"), pills.join(" | "));
  assert.equal(await page.getAttribute("[data-id='127.0.0.1:52005'] .battery", "class"), "battery battery--low");

  // Two transmitters on one channel: the clash shows on both lanes and in the summary.
  await page.evaluate(() => omvelaPreview.invoke("apply", { id: "127.0.0.1:52004", action: { type: "channel", value: 149 } }));
  await p.tick();
  assert.deepEqual(await texts(page, ".tag--warn[title='Transmitters on the same channel interfere']"),
    ["Same channel as Stage left", "Same channel as Drum riser"]);
  const clash = page.locator("#summary .pill--warn", { hasText: "Channel 149" });
  assert.equal(await clash.textContent(), "Channel 149 used twice");
  assert.equal(await clash.getAttribute("title"), "On channel 149: Stage left, Drum riser");
  // Linking mode and a transmitter that stops answering.
  await page.evaluate(() => omvelaPreview.invoke("apply", { id: "127.0.0.1:52006", action: { type: "linkingMode", value: true } }));
  await page.evaluate(() => omvelaPreview.poke("Drum riser", { online: false }));
  await p.tick();
  assert.ok((await texts(page, "#summary .pill")).includes("1 in linking mode"));
  assert.ok((await texts(page, "#summary .pill--warn")).includes("1 not responding"));
  assert.equal(await page.locator("#summary .pill", { hasText: "Channel 149" }).count(), 0);
  assert.equal(await page.getAttribute(".lane:nth-child(1)", "class"), "lane lane--offline");
  assert.equal(await page.textContent(".tray .strip__signal"), "Linking mode");

  // Stopping the demo empties the board; a fresh page keeps the colours.
  await page.click("#demo-stop");
  await p.tick();
  assert.equal(await page.textContent(".empty__title"), "No units yet");
  const again = await openPage(browser, origin, { query: "?demo", context: p.context });
  await again.tick(100);
  assert.equal(await again.page.getAttribute(".lane:nth-child(1)", "style"), "--code: var(--pink)");
  assert.equal(await again.page.getAttribute(".lane:nth-child(2)", "style"), "--code: var(--green)");
  assert.deepEqual(await again.check(), []);
  await clean(p);
});

// The app started again with --demo starts the demo without the page asking: its units
// arrive as events, and the page shows the demo as its own button would.
test("a demo started by the backend shows the demo bar and a pressed demo button", async () => {
  const p = await open();
  const { page } = p;
  await page.evaluate(() => omvelaPreview.invoke("start_demo"));
  await p.tick(100);
  assert.equal(await page.locator("#board [data-id]").count(), 7);
  assert.equal(await page.isVisible("#demo-bar"), true);
  assert.equal(await page.getAttribute("#demo-btn", "aria-pressed"), "true");
  await clean(p);
});

test("a selected unit keeps its ring and the keyboard focus across redraws", async () => {
  const p = await open({ query: "?demo" });
  await p.tick(100);
  const { page } = p;
  await page.click("[data-id='127.0.0.1:52001']");
  await p.tick();
  assert.equal(await page.getAttribute("[data-id='127.0.0.1:52001']", "aria-current"), "true");
  assert.equal(await page.isVisible("#drawer"), true);
  await page.focus("[data-id='127.0.0.1:52005']");
  await p.tick(2000);
  assert.equal(await page.evaluate(() => document.activeElement.dataset.id), "127.0.0.1:52005");
  await page.keyboard.press("Escape");
  await p.tick();
  assert.equal(await page.isHidden("#drawer"), true);
  await clean(p);
});

test("the board at the window's starting size and below the narrow breakpoint", async () => {
  const wide = await open({ query: "?demo" });
  await wide.tick(3000);
  const row = await wide.page.evaluate(() =>
    [...document.querySelectorAll(".brand, .topbar__actions .btn")].map((el) => el.getBoundingClientRect().top));
  assert.ok(Math.max(...row) - Math.min(...row) < 12, `top-bar buttons wrapped: ${row}`);
  await shoot(wide.page, "board-demo-1360");
  await wide.page.click("[data-id='127.0.0.1:52002']");
  await wide.tick(300);
  assert.equal(await wide.page.evaluate(() => getComputedStyle(document.getElementById("drawer")).position), "static");
  await shoot(wide.page, "board-demo-drawer-1360");
  await clean(wide);

  const narrow = await open({ query: "?demo&select=Wedge%202", viewport: { width: 1000, height: 720 } });
  await narrow.tick(3000);
  assert.equal(await narrow.page.evaluate(() => getComputedStyle(document.getElementById("drawer")).position), "absolute");
  await shoot(narrow.page, "board-demo-drawer-1000");
  await narrow.page.keyboard.press("Escape");
  await narrow.tick(300);
  await shoot(narrow.page, "board-demo-1000");
  await clean(narrow);
});

test("the top bar keeps one row at the starting width whatever its buttons say or show", async () => {
  // The preview's updater in its downloading mode, so the version button can read
  // "Downloading 35%".
  const p = await open({ query: "?demo&update=new" });
  const { page } = p;
  await p.tick(1000);
  const bar = () => page.evaluate(() => ({
    height: document.querySelector(".topbar").getBoundingClientRect().height,
    tops: [...document.querySelectorAll(".brand, .topbar__actions .btn")].map((el) => Math.round(el.getBoundingClientRect().top)),
    widths: [...document.querySelectorAll(".brand, .topbar__actions .btn")].map((el) => el.getBoundingClientRect().width),
  }));
  const first = await bar();
  assert.ok(Math.max(...first.tops) - Math.min(...first.tops) < 12, `top-bar buttons wrapped: ${first.tops}`);
  const same = async (what) => {
    const now = await bar();
    assert.deepEqual(now, first, what);
  };
  await page.click("#wifi-btn");
  await page.click("#sound-btn");
  await p.tick();
  await same("toggles pressed");
  await page.click("#kits-btn");
  await p.tick();
  await same("the other panel pressed");
  await shoot(page, "topbar-pressed-1360");
  await page.click("#find-btn");
  await p.tick();
  assert.equal(await page.textContent("#find-btn"), "Searching…");
  await same("searching");
  await p.tick(1300);
  await page.click("#version-btn");
  await p.tick(700);
  assert.equal(await page.textContent("#version-btn"), "Downloading 35%");
  await same("downloading");
  await p.tick(2000);

  // Six warning pills run along a row of their own rather than one above the other.
  await page.evaluate(() => {
    for (const [name, changes] of [["Stage left", { channel: 157 }], ["Wedge 1", { online: false }], ["Spare", { link: "linking" }],
      ["Wedge 2", { battery: { percent: 10, charging: false, external: false } }]]) omvelaPreview.poke(name, changes);
  });
  await p.tick();
  const pills = await page.evaluate(() => [...document.querySelectorAll("#summary .pill")].map((el) => el.getBoundingClientRect()));
  assert.ok(pills.length >= 6, `${pills.length} pills`);
  const rows = new Set(pills.map((r) => Math.round(r.top)));
  assert.ok(rows.size <= 2, `pills on ${rows.size} rows`);
  const tops = await bar();
  assert.ok(Math.max(...tops.tops) - Math.min(...tops.tops) < 12, `top-bar buttons wrapped beside the pills: ${tops.tops}`);
  await shoot(page, "topbar-pills-1360");
  await clean(p);
});

test("adding by address: the waiting tray, the address kept across a reload, then removal", async () => {
  const p = await open();
  const { page } = p;
  await page.fill("#add-input", "  10.0.0.7  ");
  await page.press("#add-input", "Enter");
  await p.tick();
  assert.equal(await page.inputValue("#add-input"), "");
  assert.deepEqual(await texts(page, ".tray .tray__title"), ["Waiting for a reply"]);
  assert.deepEqual(await texts(page, ".tray .strip__name"), ["10.0.0.7"]);
  assert.equal(await page.textContent(".tray .strip__signal"), "Not responding");
  assert.equal(await page.getAttribute(".tray .strip", "class"), "strip strip--offline");
  assert.deepEqual(await texts(page, "#summary .pill"), ["1 unit", "1 not responding"]);
  assert.deepEqual(await stored(page, "omvela.units"), ["10.0.0.7"]);

  // A refused address leaves the text in the field and says why.
  await page.fill("#add-input", "unit-7");
  await page.press("#add-input", "Enter");
  await p.tick();
  assert.equal(await page.inputValue("#add-input"), "unit-7");
  assert.deepEqual(await texts(page, ".toast--error"), ['"unit-7" is not an IP address']);

  // The empty board's button, pressed here on the preview only, which sends nothing.
  await page.evaluate(() => omvelaPreview.invoke("remove_unit", { id: "10.0.0.7:10001" }));
  await p.tick();
  await page.click("[data-act=add-default]");
  await p.tick();
  assert.deepEqual(await texts(page, ".tray .strip__name"), ["192.168.0.1"]);
  assert.deepEqual(await stored(page, "omvela.units"), ["10.0.0.7", "192.168.0.1"]);

  // A new page re-adds every remembered address.
  const again = await openPage(browser, origin, { context: p.context });
  await again.tick();
  assert.deepEqual(await texts(again.page, ".tray .strip__name"), ["10.0.0.7", "192.168.0.1"]);
  await again.page.click("[data-id='192.168.0.1:10001']");
  await again.tick();
  assert.equal(await again.page.getAttribute("#drawer .drawer__name", "placeholder"), "192.168.0.1");
  await again.page.evaluate(() => omvelaPreview.invoke("remove_unit", { id: "192.168.0.1:10001" }));
  await again.tick();
  assert.deepEqual(await texts(again.page, ".strip__name"), ["10.0.0.7"]);
  assert.equal(await again.page.isHidden("#drawer"), true, "removing the open unit closes its drawer");
  assert.deepEqual(await again.check(), []);
  await clean(p);
});

test("stored values of the wrong type fall back to their defaults", async () => {
  const p = await open({
    query: "?demo",
    storage: {
      "omvela.colors": JSON.stringify({ "02:4F:4D:56:00:05": "purple", "02:4F:4D:56:00:01": 7 }),
      "omvela.units": JSON.stringify({ address: "10.0.0.1" }),
      "omvela.sound": "not json",
      "omvela.delayUnit": "42",
      "omvela.kits": JSON.stringify("kits"),
    },
  });
  await p.tick(100);
  assert.equal(await p.page.getAttribute(".lane:nth-child(1)", "style"), "--code: var(--pink)");
  assert.equal(await p.page.getAttribute("#sound-btn", "aria-pressed"), "false");
  assert.deepEqual(await p.page.evaluate(() => [state.known, state.delayUnit, state.kits, state.sound]), [[], "ms", [], false]);
  await clean(p);
});

test("a unit listed at start-up never replaces the newer view that came by event", async () => {
  const p = await open({ storage: {} });
  await p.context.addInitScript(() => {
    Object.defineProperty(window, "omvelaPreview", {
      configurable: true,
      set(preview) {
        const handlers = {};
        const { listen, invoke } = preview;
        preview.listen = (event, fn) => { handlers[event] = fn; return listen(event, fn); };
        preview.invoke = async (cmd, args) => {
          if (cmd !== "list_units") return invoke(cmd, args);
          const view = { id: "127.0.0.1:9", address: "127.0.0.1:9", demo: true, online: true, connecting: false,
            kind: "RX", link: "none", battery: null, delay: null, signal: null };
          handlers.unit({ ...view, name: "fresh" });
          return [{ ...view, name: "stale" }];
        };
        Object.defineProperty(window, "omvelaPreview", { value: preview, configurable: true, writable: true });
      },
    });
  });
  const fresh = await openPage(browser, origin, { context: p.context });
  await fresh.tick();
  assert.deepEqual(await texts(fresh.page, ".strip__name"), ["fresh"]);
  assert.deepEqual(await fresh.check(), []);
  await clean(p);
});

test("an address in a lane breaks only before its colon, and a strip's rows keep their places as tags come and go", async () => {
  const p = await open({ query: "?demo" });
  const { page } = p;
  await p.tick(100);
  // A transmitter known by its address alone, one too long for the lane's name column.
  await page.evaluate(() => omvelaPreview.poke("Stage left", { name: null, address: "255.255.255.255:65535" }));
  await p.tick();
  const lines = await page.evaluate(() => {
    const name = document.querySelector("[data-id='127.0.0.1:52000'] .tx__name");
    const out = [];
    let top = null;
    const walker = document.createTreeWalker(name, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      for (let i = 0; i < n.data.length; i++) {
        const range = document.createRange();
        range.setStart(n, i);
        range.setEnd(n, i + 1);
        const t = Math.round(range.getBoundingClientRect().top);
        if (top === null || t > top + 2) out.push("");
        top = t;
        out[out.length - 1] += n.data[i];
      }
    }
    return { out, title: name.getAttribute("title") };
  });
  assert.deepEqual(lines, { out: ["255.255.255.255", ":65535"], title: "255.255.255.255:65535" });
  await shoot(page, "lane-address-name-1360");

  // Wedge 2's level, battery and delay stay put while "Losing packets" and "Muted" come and go.
  const places = () => page.evaluate(() => [".strip__level", ".strip__scale", ".battery", ".strip__delay"].map((selector) =>
    document.querySelector(`[data-id='127.0.0.1:52002'] ${selector}`).getBoundingClientRect().top));
  const view = (changes) => page.evaluate((c) => onUnit({ ...state.units.get("127.0.0.1:52002"), ...c }), changes);
  const signal = (loss) => ({ signal: { tx: { level: 30, loss }, rp: { level: 0, loss: "none" } } });
  await view(signal("none"));
  await p.tick();
  const first = await places();
  for (const [changes, tags] of [[{ mute: true }, 1], [signal("high"), 2], [{ mute: false }, 1], [signal("none"), 0]]) {
    await view(changes);
    await p.tick();
    assert.equal(await page.locator("[data-id='127.0.0.1:52002'] .tag").count(), tags, JSON.stringify(changes));
    assert.deepEqual(await places(), first, JSON.stringify(changes));
  }
  await clean(p);
});

test("every strip's words fit inside it at the common height, in every state, so no state moves its neighbours; words that outgrow it grow it", async () => {
  const p = await open({ query: "?demo" });
  const { page } = p;
  await p.tick(100);
  const sig = (tx, loss, rp = 0) => ({ tx: { level: tx, loss }, rp: { level: rp, loss } });
  const signals = {
    reading: { signal: sig(44, "none") }, losing: { signal: sig(12, "high") }, "via repeater, losing": { signal: sig(3, "high", 30) },
    "not responding": { online: false }, linking: { link: "linking" }, "linked elsewhere": { signal: null, link: "linked", mac: "00:11:22:33:44:55" },
    "not linked": { signal: null, link: "unlinked" },
  };
  const batteries = { "no battery": { battery: null }, charging: { battery: { percent: 100, charging: true } }, external: { battery: { external: true } } };
  const delays = { "no delay": { delay: null }, delay: { delay: { samples: 47999, active: true, ms: 999.979 } } };
  const cases = [];
  for (const [s, sv] of Object.entries(signals))
    for (const mute of [false, true])
      for (const [b, bv] of Object.entries(batteries))
        for (const [d, dv] of Object.entries(delays)) cases.push([`${s}, ${mute ? "muted" : "not muted"}, ${b}, ${d}`, { mute, ...sv, ...bv, ...dv }]);
  const ids = await page.evaluate((cases) => {
    const wedge = state.units.get("127.0.0.1:52001");
    return cases.map(([, changes], i) => {
      const id = `127.0.0.1:${54000 + i}`;
      onUnit({ ...structuredClone(wedge), id, address: id, name: "A receiver with a long name", ...changes });
      return id;
    });
  }, cases);
  await p.tick(200);
  for (const [i, id] of ids.entries()) {
    const strip = `#board [data-id='${id}']`;
    await page.$eval(strip, (el) => el.scrollIntoView({ block: "center" }));
    // A strip is fitted once the board's observer has it in sight.
    await sighted(p, id);
    await p.tick(100);
    const fit = await page.$eval(strip, (el) => {
      const box = el.getBoundingClientRect();
      const inner = { top: box.top + el.clientTop, bottom: box.top + el.clientTop + el.clientHeight };
      const out = [...el.querySelectorAll("*")].filter((d) => {
        const r = d.getBoundingClientRect();
        return r.height > 0 && (r.top < inner.top - 0.5 || r.bottom > inner.bottom + 0.5);
      });
      return { out: out.map((d) => d.className), height: Math.round(box.height), grown: el.classList.contains("strip--grown") };
    });
    assert.deepEqual(fit.out, [], `${cases[i][0]}: every part inside the strip`);
    assert.deepEqual([fit.grown, fit.height], [false, 140], `${cases[i][0]}: the common height`);
  }
 // Words larger than the strip was made for (a larger type) grow it; back to the usual
  // type, it takes the common height again.
  const id = ids[cases.findIndex(([c]) => c === "losing, muted, charging, delay")];
  const strip = `#board [data-id='${id}']`;
  // The strip is fitted once the board's observer has seen it near, on the engine's frames.
  const again = async (level, grown) => {
    await page.evaluate(([id, level]) => onUnit({ ...structuredClone(state.units.get(id)), signal: { tx: { level, loss: "high" }, rp: { level: 0, loss: "high" } } }), [id, level]);
    await p.until(([sel, grown]) => {
      const el = document.querySelector(sel);
      return el.classList.contains("strip--grown") === grown && (Math.round(el.getBoundingClientRect().height) > 140) === grown;
    }, `larger type: the strip ${grown ? "grown" : "back to the common height"}`, { arg: [strip, grown] });
  };
  await page.$eval(strip, (el) => el.scrollIntoView({ block: "center" }));
  await sighted(p, id);
  await page.evaluate(() => { document.documentElement.style.fontSize = "20px"; });
  await again(11, true);
  await page.evaluate(() => { document.documentElement.style.fontSize = ""; });
  await again(12, false);
  await clean(p);
});
