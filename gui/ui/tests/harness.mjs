// What every page test stands on: the page's documents served on 127.0.0.1 under
// the app's content security policy, headless chromium with a fresh profile, seeded
// randomness, a paused clock that the test moves on by hand, and a page that fails the
// test on any script error, console error or policy violation.
import http from "node:http";
import fs from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";
import assert from "node:assert/strict";
import { before, after } from "node:test";
import { chromium } from "playwright-core";

export const uiDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
export const artifactDir = path.resolve(uiDir, "../../build/page-artifacts");

// The app's policy; the IPC origin is the shell's own and never answers here.
export const CSP = "default-src 'self' ipc: http://ipc.localhost; style-src 'self' 'unsafe-inline'; img-src 'self' data:";

const TYPES = { ".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8", ".css": "text/css; charset=utf-8" };
const DOCUMENTS = new Set(["/index.html", "/app.js", "/naming.js", "/kit_match.js", "/style.css", "/preview.js"]);
export const T0 = Date.parse("2026-03-02T09:00:00Z");

// Serves only the page's documents, as the shell does; anything else is a 404.
export async function serve() {
  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    const name = url.pathname === "/" ? "/index.html" : url.pathname;
    if (!DOCUMENTS.has(name)) {
      res.writeHead(404).end();
      return;
    }
    const body = await fs.readFile(path.join(uiDir, name));
    res.writeHead(200, { "content-type": TYPES[path.extname(name)], "content-security-policy": CSP, "cache-control": "no-store" });
    res.end(body);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { server, origin: `http://127.0.0.1:${server.address().port}` };
}

// The server and the browser a test file shares, started before its first test and
// closed after its last: `shared().browser`, `shared().origin`.
export function shared() {
  const env = {};
  before(async () => {
    ({ server: env.server, origin: env.origin } = await serve());
    env.browser = await launch();
  });
  after(async () => {
    await env.browser.close();
    env.server.close();
  });
  return env;
}

export async function launch() {
  return chromium.launch({
    executablePath: process.env.OMVELA_CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-extensions"],
  });
}

// A seeded generator in place of Math.random, so every run draws the same signals.
const seededRandom = () => {
  let seed = 0x2f6b1d;
  Math.random = () => {
    seed = (seed + 0x6d2b79f5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  window.__violations = [];
  document.addEventListener("securitypolicyviolation", (e) => window.__violations.push(`${e.violatedDirective} ${e.blockedURI}`));
};

// Opens the page in a fresh context. `problems` collects everything that fails a test;
// `check()` asserts there were none. `tick(ms)` moves the page's clock on, running its
// timers and animation frames.
export async function openPage(browser, origin, { query = "", viewport = { width: 1360, height: 860 }, storage, context: given } = {}) {
  const context = given || (await browser.newContext({ viewport, reducedMotion: "reduce" }));
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (err) => problems.push(`page error: ${err.message}`));
  page.on("console", (msg) => {
    if (msg.type() === "error") problems.push(`console error: ${msg.text()}`);
  });
  await page.addInitScript(seededRandom);
  if (storage) {
    await page.addInitScript((entries) => {
      if (sessionStorage.getItem("seeded")) return;
      sessionStorage.setItem("seeded", "1");
      for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
    }, storage);
  }
  // The clock starts an hour before the moment it pauses at: it runs in real time until
  // the pause, and however long a loaded machine takes to get there, the pause still
  // lies ahead of it.
  await page.clock.install({ time: T0 - 3600 * 1000 });
  await page.clock.pauseAt(T0 + 1000);
  await page.goto(`${origin}/index.html${query}`);
  const tick = async (ms = 50) => {
    await page.clock.runFor(ms);
  };
  await tick();
  const check = async () => {
    const violations = await page.evaluate(() => window.__violations);
    return [...problems, ...violations.map((v) => `policy violation: ${v}`)];
  };
  // Waits until `holds(arg)`, run in the page, answers true, moving the clock on by
  // `step` ms between looks; fails saying `what` after `within` ms of real time. For what
  // the engine does on its own frames and not on the page's clock: an observer's report,
  // a scroll, a layout. Such a thing may come before or after any number of the clock's
  // frames, so a test waits for it instead of ticking a fixed time and looking.
  const until = async (holds, what, { arg, step = 16, within = 15_000 } = {}) => {
    const deadline = Date.now() + within;
    for (;;) {
      if (await page.evaluate(holds, arg)) return;
      if (Date.now() > deadline) assert.fail(`${what}: not so within ${within / 1000} s`);
      await tick(step);
      // Real time for the engine's own frames, which the paused clock does not hold back.
      await new Promise((resolve) => setTimeout(resolve, 10));
    }
  };
  return { page, context, tick, check, until };
}

// Waits until the board's observer has reported the strip of unit `id` in its sight
// (`near`) or out of it. It reports on the engine's frames: after a strip is written or
// the board scrolls, the page's clock may run any number of frames before it does.
export const sighted = (p, id, near = true) =>
  p.until(([id, near]) => state.board.nodes.get(id)?.__near === near,
    `the board's observer reports ${id}'s strip ${near ? "in" : "out of"} sight`, { arg: [id, near] });

// Waits until the board's observer has reported on every strip it watches, then draws
// what those reports asked for, so that a test that counts frames or writes counts only
// its own.
export async function sightSettled(p) {
  await p.until(() => [...state.board.nodes.values()].every((el) => !el.classList.contains("strip") || el.__near !== undefined),
    "the board's observer reports on every strip");
  await p.tick();
}

export async function shoot(page, name) {
  await fs.mkdir(artifactDir, { recursive: true });
  await page.screenshot({ path: path.join(artifactDir, `${name}.png`) });
}

// The texts of every element the selector finds.
export const texts = (page, selector) => page.locator(selector).allTextContents();

// Ends a test's page: it must have seen no page error, console error or policy violation.
export async function clean(p) {
  assert.deepEqual(await p.check(), []);
  await p.context.close();
}

// A page whose backend calls are kept in window.__calls, as [command, arguments]; a test
// answers a command in the preview's place by putting a function in window.__fake.
export async function openRecorded(browser, origin, options) {
  const p = await openPage(browser, origin, options);
  await p.tick(100);
  await p.page.evaluate(() => {
    const real = omvelaPreview.invoke;
    window.__calls = [];
    window.__fake = {};
    omvelaPreview.invoke = (cmd, args) => {
      window.__calls.push([cmd, args === undefined ? null : JSON.parse(JSON.stringify(args))]);
      return window.__fake[cmd] ? window.__fake[cmd](args) : real.call(omvelaPreview, cmd, args);
    };
  });
  return p;
}

// A demo page with `query`, prepared by `prepare` while its units answer at once. From then
// on every `apply` (and every other command named in `commands`) waits until the test
// answers it through the preview, and every rename and link run waits in window.__held as
// {cmd, args, ok, no}. The notices from before have gone.
export async function openHeld(browser, origin, query, prepare, commands = ["apply"]) {
  const p = await openRecorded(browser, origin, { query });
  await p.until(() => !!document.querySelector("#drawer section"), "the drawer shows");
  if (prepare) await prepare(p);
  await p.page.evaluate((commands) => {
    omvelaPreview.holdAnswers(commands);
    window.__held = [];
    const hold = (cmd) => (args) => new Promise((ok, no) => window.__held.push({ cmd, args, ok, no }));
    window.__fake.rename_unit = hold("rename_unit");
    window.__fake.link_units = hold("link_units");
  }, commands);
  await p.tick(8000);
  return p;
}

// The setup "Show", saved in the Setups panel as the demo starts; then Stage left's power
// (+3) and Wedge 2's mute (on) are changed, which its restore puts back.
export async function savedShow(p) {
  await p.page.fill("[data-key=kit-name]", "Show");
  await p.page.keyboard.press("Enter");
  await p.tick();
  await p.page.evaluate(() => Promise.all([
    omvelaPreview.invoke("apply", { id: "127.0.0.1:52000", action: { type: "tpc", value: 3 } }),
    omvelaPreview.invoke("apply", { id: "127.0.0.1:52002", action: { type: "mute", value: true } }),
  ]));
}
