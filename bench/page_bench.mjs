// The page's redraw cost in headless chromium on the preview backend, with 200 units
// whose signals move every second: 20 transmitters with 9 receivers each, some of
// them weak, offline or losing packets. Prints one JSON object:
//   redraw_ms     median time of one full redraw of every region (board, summary, drawer)
//   burst_ms      median work of a burst of 200 "unit" events: their handlers plus the
//                 one frame they are coalesced into (the wait for that frame left out)
//   burst_frames  frames drawn for one burst (1 when the events coalesce)
// Usage: node bench/page_bench.mjs [rounds]
import { serve, launch } from "../gui/ui/tests/harness.mjs";

const rounds = Number(process.argv[2] || 30);
const { server, origin } = await serve();
const browser = await launch();
try {
  const context = await browser.newContext({ viewport: { width: 1360, height: 860 } });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  // The preview's event handlers, so the bench can deliver "unit" events as the
  // preview's own ticker does.
  await page.addInitScript(() => {
    window.__handlers = {};
    Object.defineProperty(window, "omvelaPreview", {
      configurable: true,
      set(preview) {
        const listen = preview.listen;
        preview.listen = (event, fn) => { window.__handlers[event] = fn; return listen(event, fn); };
        Object.defineProperty(window, "omvelaPreview", { value: preview, configurable: true, writable: true });
      },
    });
  });
  await page.goto(`${origin}/index.html`);
  await page.waitForFunction(() => window.__handlers["unit-removed"]);

  const result = await page.evaluate(async (rounds) => {
    const mac = (t) => `02:4F:4D:56:01:${t.toString(16).padStart(2, "0").toUpperCase()}`;
    const views = [];
    for (let t = 0; t < 20; t++) {
      for (let r = 0; r < 10; r++) {
        const i = t * 10 + r;
        views.push({
          id: `127.0.0.1:${52000 + i}`, address: `127.0.0.1:${52000 + i}`, demo: true, online: i % 37 !== 5,
          connecting: false, error: null, name: r === 0 ? `Stage ${t + 1}` : `Wedge ${t + 1}.${r}`,
          kind: r === 0 ? "TX" : r === 9 ? "RP" : "RX", firmware: { hmi: "4.0", omvela: "1.6", protocol: "4.0" },
          features: { mute: true, zone: true, rxAttenuator: true, autoReboot: true, temperature: true },
          channel: [36, 40, 44, 48, 149, 153, 157, 161, 165][t % 9], zone: { value: 1, name: "USA" },
          link: "linked", linkMac: mac(t), tpc: r === 0 ? 5 : null,
          battery: { percent: (i * 7) % 100, charging: i % 3 === 0, external: false },
          temperature: null, mute: i % 11 === 0, rxAttenuator: false, autoReboot: false, quenzo: false,
          interface: "Analog", interfaceConnected: true, delay: { samples: i * 10, active: i % 2 === 0, ms: (i * 10) / 48 },
          signal: null, channels: [],
        });
      }
    }
    const move = () => {
      for (const v of views) {
        if (v.kind === "TX") continue;
        const level = Math.floor(Math.random() * 56);
        v.signal = { tx: { level, loss: level < 14 && Math.random() < 0.3 ? "medium" : "none" }, rp: { level: 0, loss: "none" } };
      }
    };
    const nextFrame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    const onUnit = window.__handlers.unit;
    move();
    for (const v of views) onUnit(structuredClone(v));
    await nextFrame();

    let frames = 0, drawing = 0;
    const realDraw = draw;
    draw = () => {
      frames += 1;
      const t = performance.now();
      realDraw();
      drawing += performance.now() - t;
    };
    const median = (xs) => xs.sort((a, b) => a - b)[Math.floor(xs.length / 2)];

    const redraws = [];
    for (let k = 0; k < rounds; k++) {
      move();
      for (const v of views) state.units.set(v.id, structuredClone(v));
      const t = performance.now();
      realDraw();
      redraws.push(performance.now() - t);
      await nextFrame();
    }

    const bursts = [];
    const burstFrames = [];
    for (let k = 0; k < rounds; k++) {
      move();
      const copies = views.map((v) => structuredClone(v));
      await nextFrame();
      frames = 0;
      drawing = 0;
      const t = performance.now();
      for (const v of copies) onUnit(v);
      const handling = performance.now() - t;
      // The page's frame callback was queued first, so it has run once this one runs.
      await new Promise((resolve) => requestAnimationFrame(resolve));
      bursts.push(handling + drawing);
      burstFrames.push(frames);
      await nextFrame();
    }
    draw = realDraw;
    return {
      units: state.units.size,
      lanes: document.querySelectorAll(".lane").length,
      redraw_ms: Number(median(redraws).toFixed(2)),
      burst_ms: Number(median(bursts).toFixed(2)),
      burst_frames: Math.max(...burstFrames),
    };
  }, rounds);
  if (errors.length) throw new Error(`page errors: ${errors.join("; ")}`);
  console.log(JSON.stringify(result));
} finally {
  await browser.close();
  server.close();
}
