// The page under a live system, in headless chromium: simulated units (event-source)
// whose receivers report their moving signal once a second, the app's real backend
// (omvela-bridge) following every one of them, and the page fed the backend's events
// as the window feeds them: the shell's own bridge script in the page, its delivery
// function called with the events that came in the last 16 ms, in a task of its own. The events reach the page
// by an event stream from this process (the devtools protocol would cost the page's
// thread twice as much per event). Units are added spread over one second, so their
// reports stay spread evenly over every second.
//
// For each count of units, after a warm-up, in rounds of a few seconds each:
//   fps            animation frames per second (a requestAnimationFrame counter)
//   long_share     share of the time spent in frames longer than 50 ms
//   busy_share     share of the main thread's time spent in tasks, measured with the
//                  counter stopped (it would force a frame 60 times a second;
//                  busy_share_counting is the same with the counter running)
// each as the median over the rounds, with the lowest and the highest beside it. Beside
// them, medians of the rounds without the counter: the events the backend sent per
// second (events_per_s), those whose view differs from the unit's last one
// (changed_per_s), those the page took (handled_per_s); the shares of script, style and
// layout in the main thread's time, its processor time (cpu_share: below busy_share
// when a loaded machine keeps the thread waiting) and its layouts per second; the
// processor time of the page's whole renderer process, every thread of it, per second
// (renderer_cores, as the real window's web_cores in bench/window_load.py); and at the
// end the events still on their way to the page (backlog).
//
// Then the feed alone: the same events delivered the same way into a bare page that has
// the shell's bridge script and no app (every event parsed, nobody listening). Its busy
// share (feed_share, as busy_share) is the cost of the delivery itself, which the
// window's own delivery has in its place; page_share = busy_share - feed_share is what
// the page's own handling and drawing take.
//
// Then, with the events held back, a full board redraw: every receiver and repeater
// moves to the next transmitter's lane at once (1000 "unit" events handed over in one
// task), then back, alternately. Figures are medians over the rounds:
//   frame_ms       the frame that draws it: from the start of the frame's callbacks
//                  until its style, layout and paint are done
//   callbacks_ms   the part of it in the frame's callbacks, where the page draws (the
//                  rest is the engine's style, layout and paint)
//   handling_ms    the page's handlers for those events, outside the frame
//
// Prints one JSON object. All traffic stays on 127.0.0.1.
// Usage: node bench/page_load.mjs BUILD_DIR [--units 200,500,1000] [--warmup S]
//          [--round S] [--rounds N] [--redraws N] [--redraw-units N] [--interval MS]
//          [--shots DIR] [--trace DIR] [--feed off]
// --interval sets the units' report interval (event-source's own by default; at 1000 ms
// nearly every report repeats the unit's last view); --shots keeps a screenshot of the
// page after the warm-up; --trace a chromium trace of one more round for each count (and
// of four more full redraws), to see where the main thread's time goes.
import { spawn } from "node:child_process";
import fs from "node:fs/promises";
import path from "node:path";
import readline from "node:readline";
import { fileURLToPath } from "node:url";
import { serve, launch } from "../gui/ui/tests/harness.mjs";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const frameCounter = path.join(root, "bench", "tools", "frame_counter.js");

function options(argv) {
  const o = { build: argv[0], units: [200, 500, 1000], warmup: 6, round: 2, rounds: 5, redraws: 15, redrawUnits: 1000, interval: null, shots: null, trace: null, feed: true };
  for (let i = 1; i < argv.length; i += 2) {
    const [key, value] = [argv[i], argv[i + 1]];
    if (value === undefined) throw new Error(`${key} needs a value`);
    if (key === "--units") o.units = value.split(",").map(Number);
    else if (key === "--warmup") o.warmup = Number(value);
    else if (key === "--round") o.round = Number(value);
    else if (key === "--rounds") o.rounds = Number(value);
    else if (key === "--redraws") o.redraws = Number(value);
    else if (key === "--redraw-units") o.redrawUnits = Number(value);
    else if (key === "--interval") o.interval = Number(value);
    else if (key === "--shots") o.shots = value;
    else if (key === "--trace") o.trace = value;
    else if (key === "--feed") o.feed = value !== "off";
    else throw new Error(`unknown option ${key}`);
  }
  if (!o.build) throw new Error("usage: node bench/page_load.mjs BUILD_DIR [options]");
  return o;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const round2 = (x) => Number(x.toFixed(2));
const spread = (xs) => ({ median: round2(median(xs)), min: round2(Math.min(...xs)), max: round2(Math.max(...xs)) });

// The promise's value, or an error once `ms` have passed without one.
async function within(promise, ms, what) {
  let timer;
  const limit = new Promise((resolve, reject) => {
    timer = setTimeout(() => reject(new Error(what())), ms);
  });
  try {
    return await Promise.race([promise, limit]);
  } finally {
    clearTimeout(timer);
  }
}

// The shell's bridge script, as the window injects it into the page.
async function shellBridgeScript() {
  const source = await fs.readFile(path.join(root, "gui/src/shell/bridge_script.cpp"), "utf8");
  const m = source.match(/R"js\(([\s\S]*?)\)js"/);
  if (!m) throw new Error("no bridge script found in gui/src/shell/bridge_script.cpp");
  return m[1];
}

// A child whose file limit is raised to the hard limit first: a thousand units take
// more descriptors than a desktop's usual soft limit.
function start(exe, args, env) {
  const child = spawn("bash", ["-c", 'ulimit -n "$(ulimit -Hn)" && exec "$0" "$@"', exe, ...args], {
    stdio: ["pipe", "pipe", "inherit"],
    env: { ...process.env, ...env },
  });
  children.add(child);
  child.on("exit", () => children.delete(child));
  return child;
}
const children = new Set();
process.on("exit", () => {
  for (const c of children) c.kill("SIGKILL");
});

async function stop(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const gone = new Promise((resolve) => child.once("exit", resolve));
  child.stdin.end();
  const timer = setTimeout(() => child.kill("SIGKILL"), 5000);
  await gone;
  clearTimeout(timer);
}

// The simulated units: their addresses once they listen.
async function startUnits(build, units, interval) {
  const child = start(path.join(build, "event-source"), [String(units), ...(interval ? [String(interval)] : [])]);
  const addresses = [];
  for await (const line of readline.createInterface({ input: child.stdout })) {
    if (line === "ready") return { child, addresses };
    addresses.push(line.split(" ")[1]);
  }
  throw new Error("event-source ended before its units were ready");
}

// The app's backend: calls in, answers and events out, one JSON object a line.
function startBackend(build) {
  const child = start(path.join(build, "omvela-bridge"), [], { OMVELA_LOG: "error" });
  const pending = new Map();
  const listeners = new Set();
  let nextId = 0;
  // Nothing it owes is ever answered once it has ended.
  child.on("exit", (code, signal) => {
    for (const answer of pending.values()) answer({ error: `omvela-bridge ended (${signal || code})` });
    pending.clear();
  });
  readline.createInterface({ input: child.stdout }).on("line", (line) => {
    const record = JSON.parse(line);
    if ("event" in record) {
      for (const fn of listeners) fn(record.event, record.payload);
    } else if (pending.has(record.id)) {
      pending.get(record.id)(record);
      pending.delete(record.id);
    }
  });
  return {
    child,
    onEvent: (fn) => listeners.add(fn),
    // The answer as the shell hands it to the page: {"ok": value} or {"error": text}.
    call(cmd, args) {
      const id = nextId++;
      child.stdin.write(`${JSON.stringify({ id, cmd, args: args ?? {} })}\n`);
      return new Promise((resolve) => pending.set(id, (r) => resolve("error" in r ? { error: r.error } : { ok: r.ok })));
    },
  };
}

// Adds the units spread over one second and waits until every one is online.
async function addUnits(backend, addresses) {
  const online = new Set();
  const all = new Promise((resolve) => backend.onEvent((event, view) => {
    if (event === "unit" && view.online) online.add(view.id);
    if (online.size === addresses.length) resolve();
  }));
  const began = Date.now();
  for (let i = 0; i < addresses.length; i++) {
    const due = began + (i * 1000) / addresses.length;
    if (due > Date.now()) await sleep(due - Date.now());
    backend.call("add_unit", { address: addresses[i] });
  }
  await within(all, 60000, () => `only ${online.size} of ${addresses.length} units came online`);
}

// In the page before its own scripts: the window's message channel, answered by the
// backend through this process; the backend's events from this process's event stream,
// each batch (its count, a line break, its JSON text) handed to the bridge's delivery
// function in a task of its own, as the window hands them. The frame counter that the
// bench starts and stops is tools/frame_counter.js, shared with window_load.py.
function standIn() {
  window.webkit = { messageHandlers: { omvela: { postMessage: (text) => window.__omvelaPost(text) } } };
  window.__delivered = 0;
  new EventSource("/feed").onmessage = (e) => {
    const cut = e.data.indexOf("\n");
    window.__omvelaDeliver(e.data.slice(cut + 1));
    window.__delivered += Number(e.data.slice(0, cut));
  };
}

// Hands a batch of "unit" events to the page in one task, then waits for the frame that
// draws them. The first frame callback is queued before the events, so it runs before
// the page's own; the message posted from the last one runs once the frame is done.
async function redrawInPage(texts) {
  let callbacksEnd = 0;
  const frameDone = () => new Promise((resolve) => requestAnimationFrame(() => {
    callbacksEnd = performance.now();
    const channel = new MessageChannel();
    channel.port1.onmessage = () => resolve(performance.now());
    channel.port2.postMessage(0);
  }));
  await frameDone();
  await frameDone();
  let frameStart = 0;
  requestAnimationFrame(() => { frameStart = performance.now(); });
  const t0 = performance.now();
  window.__omvelaDeliver(`[${texts.map((text) => `["unit",${text}]`).join(",")}]`);
  const t1 = performance.now();
  const end = await frameDone();
  return { handling: t1 - t0, frame: end - frameStart, callbacks: callbacksEnd - frameStart };
}

// Every receiver and repeater of each transmitter's lane moved to the next transmitter.
function movedViews(views) {
  const txs = views.filter((v) => v.kind === "TX" && v.linkMac);
  const next = new Map(txs.map((tx, i) => [tx.linkMac, txs[(i + 1) % txs.length]]));
  return views.map((v) => {
    const to = v.kind !== "TX" && v.link === "linked" ? next.get(v.linkMac) : undefined;
    return to ? { ...v, linkMac: to.linkMac, channel: to.channel } : v;
  });
}

async function metrics(cdp) {
  const { metrics: list } = await cdp.send("Performance.getMetrics");
  return Object.fromEntries(list.map((m) => [m.name, m.value]));
}

// Processor time (seconds) of the browser's renderer processes so far.
async function rendererTime(browserCdp) {
  const { processInfo } = await browserCdp.send("SystemInfo.getProcessInfo");
  return processInfo.filter((p) => p.type === "renderer").reduce((sum, p) => sum + p.cpuTime, 0);
}

async function measure(browser, site, bridgeScript, o, units) {
  const { child: source, addresses } = await startUnits(o.build, units, o.interval);
  const backend = startBackend(o.build);
  const context = await browser.newContext({ viewport: { width: 1360, height: 860 } });
  try {
    const latest = new Map();
    let feed = null;
    let sent = 0;
    let changed = 0;
    let pending = [];
    let pendingTimer = null;
    const flush = () => {
      clearTimeout(pendingTimer);
      pendingTimer = null;
      const batch = pending;
      pending = [];
      if (feed && batch.length) feed.write(`data: ${batch.length}\ndata: [${batch.join(",")}]\n\n`);
    };
    // What waits still goes to the page the feed was for.
    const stopFeed = () => {
      flush();
      feed = null;
    };
    const errors = [];
    backend.onEvent((event, payload) => {
      const text = JSON.stringify(payload);
      const before = event === "unit" ? latest.get(payload.id) : undefined;
      if (event === "unit") latest.set(payload.id, { view: payload, text });
      if (!feed) return;
      sent += 1;
      if (event === "unit" && (!before || before.text !== text)) changed += 1;
      // As the window does: events wait for the next frame and go over in one call.
      pending.push(`[${JSON.stringify(event)},${text}]`);
      pendingTimer ??= setTimeout(flush, 16);
    });
    await addUnits(backend, addresses);

    const page = await context.newPage();
    page.on("pageerror", (e) => errors.push(e.message));
    const stream = site.nextFeed();
    let started;
    const pageStarted = new Promise((resolve) => { started = resolve; });
    await page.exposeFunction("__omvelaPost", async (text) => {
      const message = JSON.parse(text);
      if (message.kind === "csp") errors.push(`content security policy: ${message.text}`);
      if (message.kind !== "invoke") return JSON.stringify({ ok: null });
      // The page listens to every event before its first call.
      feed ??= await stream;
      const answer = await backend.call(message.cmd, message.args);
      if (message.cmd === "list_units") started();
      return JSON.stringify(answer);
    });
    await page.addInitScript(standIn);
    await page.addInitScript({ path: frameCounter });
    await page.addInitScript(bridgeScript);
    const cdp = await context.newCDPSession(page);
    await cdp.send("Performance.enable", { timeDomain: "timeTicks" });
    await page.goto(`${site.origin}/index.html`);
    await within(pageStarted, 60000, () => "the page never listed its units");
    const delivered = () => page.evaluate(() => window.__delivered);
    await sleep(o.warmup * 1000);
    if (o.shots) {
      await fs.mkdir(o.shots, { recursive: true });
      await page.screenshot({ path: path.join(o.shots, `page_load_${units}.png`) });
    }

    const browserCdp = await browser.newBrowserCDPSession();
    const windowed = async (body, on = { cdp, delivered }) => {
      const m0 = await metrics(on.cdp);
      const h0 = await on.delivered();
      const r0 = await rendererTime(browserCdp);
      const s0 = sent, c0 = changed;
      const extra = await body();
      const m1 = await metrics(on.cdp);
      const h1 = await on.delivered();
      const r1 = await rendererTime(browserCdp);
      const s1 = sent, c1 = changed;
      const span = m1.Timestamp - m0.Timestamp;
      const share = (name) => (m1[name] - m0[name]) / span;
      return {
        busy: share("TaskDuration"), script: share("ScriptDuration"),
        style: share("RecalcStyleDuration"), layout: share("LayoutDuration"), cpu: share("ThreadTime"),
        layouts: share("LayoutCount"), renderer: (r1 - r0) / span,
        events: (s1 - s0) / span, changed: (c1 - c0) / span, handled: (h1 - h0) / span, ...extra,
      };
    };
    const framed = [];
    for (let k = 0; k < o.rounds; k++) {
      framed.push(await windowed(async () => {
        await page.evaluate(() => window.__startFrames());
        await sleep(o.round * 1000);
        const t = await page.evaluate(() => window.__stopFrames());
        // A round that drew no frame but its first was one long frame.
        if (t.length < 2) return { fps: 0, long: 1 };
        const gaps = t.slice(1).map((x, i) => x - t[i]);
        const span = t[t.length - 1] - t[0];
        return { fps: (gaps.length * 1000) / span, long: gaps.filter((g) => g > 50).reduce((a, b) => a + b, 0) / span };
      }));
    }
    if (o.trace) {
      await fs.mkdir(o.trace, { recursive: true });
      await browser.startTracing(page, { path: path.join(o.trace, `page_load_${units}.json`) });
      await sleep(o.round * 1000);
      await browser.stopTracing();
    }
    const quiet = [];
    for (let k = 0; k < o.rounds; k++) quiet.push(await windowed(() => sleep(o.round * 1000)));
    const taken = await delivered();
    const result = {
      units,
      events_per_s: round2(median(quiet.map((w) => w.events))),
      changed_per_s: round2(median(quiet.map((w) => w.changed))),
      handled_per_s: round2(median(quiet.map((w) => w.handled))),
      fps: spread(framed.map((w) => w.fps)),
      long_share: spread(framed.map((w) => w.long)),
      busy_share: spread(quiet.map((w) => w.busy)),
      busy_share_counting: spread(framed.map((w) => w.busy)),
      script_share: round2(median(quiet.map((w) => w.script))),
      style_share: round2(median(quiet.map((w) => w.style))),
      layout_share: round2(median(quiet.map((w) => w.layout))),
      cpu_share: round2(median(quiet.map((w) => w.cpu))),
      renderer_cores: spread(quiet.map((w) => w.renderer)),
      layouts_per_s: round2(median(quiet.map((w) => w.layouts))),
      backlog: sent - taken,
    };

    let redraw = null;
    if (units === o.redrawUnits && o.redraws > 0) {
      stopFeed();
      const drained = async () => {
        while ((await delivered()) < sent) await sleep(50);
      };
      await within(drained(), 120000, () => "the page never took the events sent to it");
      const home = [...latest.values()].map((l) => l.view);
      const sets = [movedViews(home), home].map((views) => views.map((v) => JSON.stringify(v)));
      const rounds = [];
      for (let k = 0; k < o.redraws + 2; k++) rounds.push(await page.evaluate(redrawInPage, sets[k % 2]));
      if (o.trace) {
        await browser.startTracing(page, { path: path.join(o.trace, `page_redraw_${units}.json`) });
        for (let k = 0; k < 4; k++) await page.evaluate(redrawInPage, sets[k % 2]);
        await browser.stopTracing();
      }
      const counted = rounds.slice(2);
      redraw = {
        units: latest.size,
        frame_ms: round2(median(counted.map((r) => r.frame))),
        callbacks_ms: round2(median(counted.map((r) => r.callbacks))),
        handling_ms: round2(median(counted.map((r) => r.handling))),
      };
    }
    // The feed alone: the same events, delivered the same way into a page with the shell's
    // bridge script and nothing listening. Its busy share is what delivering the events
    // costs whatever the page does with them; page_share is what is left to the page.
    if (o.feed) {
      stopFeed();
      await page.close();
      const bare = await context.newPage();
      bare.on("pageerror", (e) => errors.push(e.message));
      const bareStream = site.nextFeed();
      await bare.addInitScript(standIn);
      await bare.addInitScript({ path: frameCounter });
      await bare.addInitScript(bridgeScript);
      const bareCdp = await context.newCDPSession(bare);
      await bareCdp.send("Performance.enable", { timeDomain: "timeTicks" });
      await bare.goto(`${site.origin}/bare.html`);
      feed = await within(bareStream, 60000, () => "the bare page never opened its event stream");
      await sleep(2000);
      const on = { cdp: bareCdp, delivered: () => bare.evaluate(() => window.__delivered) };
      const alone = [];
      for (let k = 0; k < o.rounds; k++) alone.push(await windowed(() => sleep(o.round * 1000), on));
      result.feed_share = spread(alone.map((w) => w.busy));
      result.page_share = round2(result.busy_share.median - result.feed_share.median);
      stopFeed();
    }
    if (backend.child.exitCode !== null || backend.child.signalCode !== null) errors.push("omvela-bridge ended early");
    if (source.exitCode !== null || source.signalCode !== null) errors.push("event-source ended early");
    if (errors.length) throw new Error(`page errors with ${units} units: ${[...new Set(errors)].join("; ")}`);
    return { result, redraw };
  } finally {
    await context.close();
    await stop(backend.child);
    await stop(source);
  }
}

// The page's documents as the page tests serve them, and beside them the event stream
// that stands in for the window's delivery of events.
async function site() {
  const { server, origin } = await serve();
  const documents = server.listeners("request")[0];
  server.removeAllListeners("request");
  const waiting = [];
  server.on("request", (req, res) => {
    const name = new URL(req.url, origin).pathname;
    if (name === "/bare.html") return res.writeHead(200, { "content-type": "text/html; charset=utf-8" }).end("<!doctype html><title>feed</title>");
    if (name !== "/feed" || !waiting.length) return documents(req, res);
    res.writeHead(200, { "content-type": "text/event-stream", "cache-control": "no-store" });
    res.write(":\n\n");
    waiting.shift()(res);
  });
  return {
    server,
    origin,
    // The stream the next page opens.
    nextFeed: () => new Promise((resolve) => waiting.push(resolve)),
  };
}

const o = options(process.argv.slice(2));
const bridgeScript = await shellBridgeScript();
const web = await site();
const browser = await launch();
try {
  const out = { round_s: o.round, rounds: o.rounds, runs: [], redraw: null };
  for (const units of o.units) {
    process.stderr.write(`page_load: ${units} units ...\n`);
    const { result, redraw } = await measure(browser, web, bridgeScript, o, units);
    out.runs.push(result);
    if (redraw) out.redraw = redraw;
  }
  console.log(JSON.stringify(out));
} finally {
  await browser.close();
  web.server.closeAllConnections();
  web.server.close();
}
