// The page's helpers against their tables, the coalesced redraw, and policy hygiene:
// the documents load nothing from elsewhere, carry no inline script, and nothing from
// outside ever becomes markup.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs/promises";
import path from "node:path";
import { serve, launch, openPage, clean, uiDir, CSP } from "./harness.mjs";

let server, origin, browser, p;

before(async () => {
  ({ server, origin } = await serve());
  browser = await launch();
  p = await openPage(browser, origin);
});
after(async () => {
  await browser.close();
  server.close();
});

const run = (fn, arg) => p.page.evaluate(fn, arg);

test("formatDelay and toSamples follow their tables", async () => {
  const formatted = await run(() => [
    [0, 1, 24, 48, 1000, 144000].map((s) => formatDelay(s, "ms")),
    ["samples", "m", "ft"].map((unit) => formatDelay(144000, unit)),
    formatDelay(1, "samples"),
    [delayInputValue(1000, "ms"), delayInputValue(144000, "m"), delayInputValue(144000, "ft"), delayInputValue(7, "samples")],
  ]);
  assert.deepEqual(formatted, [
    ["0 ms", "0.02 ms", "0.5 ms", "1 ms", "20.83 ms", "3000 ms"],
    ["144000 samples", "1029.00 m", "3376.0 ft"],
    "1 samples",
    ["20.83", "1029.00", "3376.0", "7"],
  ]);
  const cases = [
    ["10", "ms", 480], ["1", "m", 140], ["1", "ft", 43], ["0.0105", "ms", 1], ["", "ms", 0], ["   ", "m", 0],
    [" 12.5 ", "ms", 600], ["1e1", "ms", 480], ["-1", "ms", null], ["ten", "ms", null], ["0x10", "samples", null],
    ["Infinity", "ms", null], ["3376", "ft", 144001], ["600.4", "samples", 600],
  ];
  const got = await run((list) => list.map(([value, unit]) => toSamples(value, unit)), cases);
  assert.deepEqual(got, cases.map(([, , want]) => want));
});

test("meters, batteries, signal paths and esc", async () => {
  const got = await run(() => {
    const lit = (level) => (meterHtml(level, false, false).match(/meter__seg--on/g) || []).length;
    const rx = (tx, rp, kind = "RX", link = "linked") =>
      ({ kind, link, online: true, signal: { tx: { level: tx, loss: "none" }, rp: { level: rp, loss: "none" } } });
    return {
      lit: [0, 1, 5, 6, 55, null].map(lit),
      battery37: batteryHtml({ percent: 37, charging: false, external: false }),
      low: [[19, true], [19, false], [20, false]].map(([percent, charging]) =>
        batteryHtml({ percent, charging, external: false }).includes("battery--low")),
      external: batteryHtml({ percent: 80, charging: false, external: true }),
      none: [batteryHtml(null), batteryHtml({ percent: null, charging: false, external: false })],
      paths: [signalOf(rx(30, 40)), signalOf(rx(30, 30)), signalOf(rx(30, 40, "RP")), signalOf(rx(30, 40, "RX", "none"))],
      weak: [isWeak(rx(11, 0)), isWeak(rx(12, 0)), isWeak({ ...rx(12, 0), signal: { tx: { level: 12, loss: "medium" }, rp: { level: 0, loss: "none" } } })],
      esc: [esc(null), esc(undefined), esc(`<a href="x">Tom's & co</a>`), esc(5)],
    };
  });
  assert.deepEqual(got.lit, [0, 1, 1, 2, 11, 0]);
  assert.match(got.battery37, /style="width: 5.9px"/);
  assert.match(got.battery37, /title="Battery 37%"/);
  assert.match(got.battery37, />37%<\/span>$/);
  assert.deepEqual(got.low, [false, true, false]);
  assert.equal(got.external, '<span class="battery">External power</span>');
  assert.deepEqual(got.none, ["", ""]);
  assert.deepEqual(got.paths, [
    { level: 40, loss: "none", via: "rp" },
    { level: 30, loss: "none", via: "tx" },
    { level: 30, loss: "none", via: "tx" },
    null,
  ]);
  assert.deepEqual(got.weak, [true, false, true]);
  assert.deepEqual(got.esc, ["", "", "&lt;a href=&quot;x&quot;&gt;Tom&#39;s &amp; co&lt;/a&gt;", "5"]);
});

test("the preview's add_unit reads an address as the app's backend does, and refuses in its words", async () => {
  const cases = [
    ["127.0.0.7", "127.0.0.7:10001"],
    [" 127.0.0.7:4000 ", "127.0.0.7:4000"],
    ["::1", "[::1]:10001"],
    ["[::1]:20001", "[::1]:20001"],
    ["127.0.0.1:65535", "127.0.0.1:65535"],
    ["127.0.0.1:99999", '"127.0.0.1:99999": port 99999 is out of range (ports are 1 to 65535)'],
    [" [::1]:123456", '" [::1]:123456": port 123456 is out of range (ports are 1 to 65535)'],
    ["127.0.0.1:0", '"127.0.0.1:0": port 0 is no unit\'s port (ports are 1 to 65535)'],
    ["127.0.0.1:", '"127.0.0.1:" is not an IP address'],
    ["127.0.0.1:+5", '"127.0.0.1:+5" is not an IP address'],
    ["unit-7:99999", '"unit-7:99999" is not an IP address'],
    ["unit-7", '"unit-7" is not an IP address'],
  ];
  const got = await run((list) => Promise.all(list.map(([address]) =>
    omvelaPreview.invoke("add_unit", { address }).catch((refusal) => refusal))), cases);
  assert.deepEqual(got, cases.map(([, want]) => want));
  await run((list) => Promise.all(list.map(([, id]) => omvelaPreview.invoke("remove_unit", { id }))), cases);
});

test("ten render calls before a frame draw once; one made while drawing draws again", async () => {
  const pending = run(() => {
    let drawn = 0;
    const board = renderBoard;
    renderBoard = () => { drawn += 1; board(); };
    for (let i = 0; i < 10; i++) render();
    return new Promise((resolve) => {
      requestAnimationFrame(() => {
        const first = drawn;
        render();
        requestAnimationFrame(() => {
          renderBoard = board;
          resolve([first, drawn]);
        });
      });
    });
  });
  // The clock is paused: the frames run only when the test moves it on.
  await p.tick(100);
  assert.deepEqual(await pending, [1, 2]);
});

test("names, addresses and errors from outside are shown as text, never read as markup", async () => {
  const q = await openPage(browser, origin, { query: "?demo" });
  await q.tick(100);
  const hostile = `<img src=x onerror="alert(1)">"'&`;
  await q.page.evaluate((name) => omvelaPreview.poke("Wedge 1", { name }), hostile);
  await q.page.evaluate((name) => omvelaPreview.poke("Stage left", { name }), hostile);
  await q.tick();
  assert.equal(await q.page.textContent("[data-id='127.0.0.1:52001'] .strip__name"), hostile);
  assert.equal(await q.page.textContent("[data-id='127.0.0.1:52000'] .tx__name"), hostile);
  assert.equal(await q.page.locator("#board img").count(), 0);
  await q.page.click("[data-id='127.0.0.1:52001']");
  await q.tick();
  assert.equal(await q.page.inputValue("#drawer .drawer__name"), hostile);
  assert.equal(await q.page.locator("#drawer img").count(), 0);

  // An IPv6 id is full of characters that selectors treat specially; focus still comes back.
  await q.page.evaluate(() => omvelaPreview.invoke("add_unit", { address: "::1" }));
  await q.tick();
  await q.page.focus(`[data-id="[::1]:10001"]`);
  await q.tick(2000);
  assert.equal(await q.page.evaluate(() => document.activeElement.dataset.id), "[::1]:10001");

  const failing = await q.page.evaluate(() => omvelaPreview.invoke("apply", { id: "nope", action: { type: "mute", value: true } }).catch((e) => e));
  assert.equal(failing, "unknown unit nope");
  assert.deepEqual(await q.check(), []);
  await q.context.close();
});

// Where `phrase` (the page's own words) is drawn beside the outside text `name` inside
// `selector`: where it starts against where the name ends. The page reads left to right,
// so the phrase must start after the name ends, on its line or a later one.
function phraseAfterName([selector, name, phrase]) {
  const root = document.querySelector(selector);
  if (!root) return `${selector} not drawn`;
  const rectOf = (text) => {
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const at = n.data.indexOf(text);
      if (at < 0) continue;
      const range = document.createRange();
      range.setStart(n, at);
      range.setEnd(n, at + text.length);
      return [...range.getClientRects()];
    }
    return null;
  };
  const name_ = rectOf(name), phrase_ = rectOf(phrase);
  if (!name_ || !phrase_) return `${selector}: text not found`;
  // Where the name ends and the phrase starts; a phrase on a later line is in order.
  const a = name_[name_.length - 1], b = phrase_[0];
  const ok = b.top > a.top + 1 || b.left >= a.right - 1;
  return ok ? "in order" : `${selector}: "${phrase}" drawn at ${b.left}, left of the name's end ${a.right}`;
}

test("a direction mark in an outside text never reorders the page's words around it", async () => {
  const p = await openPage(browser, origin, { query: "?demo&select=Stage%20left" });
  const { page } = p;
  await p.tick(100);
  const evil = "\u202Eevil";
  await page.evaluate((name) => omvelaPreview.poke("Wedge 1", { name }), evil);
  await page.evaluate((name) => omvelaPreview.poke("Drum riser", { name, channel: 149 }), evil);
  await p.tick();
  await page.evaluate(() => omvelaPreview.poke("\u202Eevil", { online: false }));
  await p.tick();
  const places = [
    [".alert__text", "evil", " stopped responding"],
    ["[data-id='127.0.0.1:52000'] .tx__flags", "evil", "Same channel as"],
    [".section__note--warn", "evil", " is also on channel"],
  ];
  for (const [selector, name, phrase] of places) {
    const where = phrase === "Same channel as" ? [selector, "Same channel as", "evil"] : [selector, name, phrase];
    assert.equal(await page.evaluate(phraseAfterName, where), "in order", selector);
  }
  // A notice that names the unit, by its address too: Wedge 1 has its name.
  await page.evaluate(() => select("127.0.0.1:52004"));
  await p.tick();
  await page.click("[data-key=reboot]");
  await p.tick();
  await page.click("[data-key=reboot-yes]");
  await p.tick();
  assert.equal(await page.evaluate(phraseAfterName, [".toast", "evil", " is restarting"]), "in order");
  assert.equal(await page.textContent(".toast"), "\u202Eevil (127.0.0.1:52004) is restarting");
  await clean(p);
});

test("the documents load only from their own origin and carry no inline script", async () => {
  const html = await fs.readFile(path.join(uiDir, "index.html"), "utf8");
  const scripts = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)];
  assert.deepEqual(scripts.map((m) => m[1].trim()), ['src="preview.js"', 'src="naming.js"', 'src="kit_match.js"', 'src="app.js"']);
  assert.ok(scripts.every((m) => m[2] === ""), "no inline script");
  assert.doesNotMatch(html, /\son[a-z]+\s*=/i, "no inline event handler");
  for (const name of ["index.html", "app.js", "naming.js", "kit_match.js", "style.css", "preview.js"]) {
    const text = await fs.readFile(path.join(uiDir, name), "utf8");
    assert.doesNotMatch(text, /(https?:)?\/\/[a-z0-9.-]+\.[a-z]{2,}\//i, `${name} names no outside address`);
    assert.doesNotMatch(text, /@import|url\(/i, `${name} pulls in nothing`);
  }

  const q = await openPage(browser, origin, { query: "?demo" });
  await q.tick(1500);
  const response = await q.page.request.get(`${origin}/index.html`);
  assert.equal(response.headers()["content-security-policy"], CSP);
  const handlers = await q.page.evaluate(() =>
    [...document.querySelectorAll("*")].flatMap((el) => [...el.attributes].map((a) => a.name)).filter((n) => n.startsWith("on")));
  assert.deepEqual(handlers, []);
  assert.deepEqual(await q.check(), []);
  // The policy really holds: an inline script is refused, and the refusal is noticed.
  await q.page.evaluate(() => {
    const s = document.createElement("script");
    s.textContent = "window.ran = true";
    document.body.append(s);
  });
  assert.equal(await q.page.evaluate(() => window.ran), undefined);
  const problems = await q.check();
  assert.ok(problems.some((m) => m.startsWith("policy violation: script-src")), problems.join(" | "));
  await q.context.close();
});

test("a start-up read that fails shows its text and leaves a working page", async () => {
  const context = await browser.newContext();
  await context.addInitScript(() => {
    window.omvelaBridge = {
      invoke: async (cmd) => { if (cmd === "list_units") throw "backend gone"; return null; },
      listen: async () => {},
    };
  });
  const q = await openPage(browser, origin, { context });
  assert.deepEqual(await q.page.locator(".toast--error").allTextContents(), ["backend gone"]);
  assert.equal(await q.page.textContent(".empty__title"), "No units yet");
  assert.deepEqual(await q.check(), []);
  await context.close();
});
