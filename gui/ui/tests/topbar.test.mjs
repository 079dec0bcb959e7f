// The top bar and the add field in chromium on the preview backend: the bar keeps its
// height while the summary's pills come and go, the demo bar says when real units are
// listed, and the add field says what is wrong with an address.
import { test } from "node:test";
import assert from "node:assert/strict";
import { shared, openPage, shoot, clean, texts } from "./harness.mjs";

const env = shared();

const open = (options) => openPage(env.browser, env.origin, options);

// The top bar's height, the board's top and where the summary's pills are, in a demo
// with every warning cleared first (a unit reads its battery and signal from the poke).
async function quietDemo(viewport) {
  const p = await open({ query: "?demo", viewport });
  const { page } = p;
  await p.tick(1000);
  await page.evaluate(() => {
    omvelaPreview.poke("FOH rack", { base: 40, battery: { percent: 60, charging: false, external: false } });
  });
  await p.tick(1000);
  const bar = () => page.evaluate(() => ({
    bar: document.querySelector(".topbar").getBoundingClientRect().height,
    below: document.querySelector("#demo-bar").getBoundingClientRect().top,
    pills: [...document.querySelectorAll("#summary .pill:not(.pill--more)")].map((el) => el.textContent),
    folded: document.querySelector("#summary .pill--more")?.title.split(", ") ?? [],
    lines: new Set([...document.querySelectorAll("#summary .pill")].map((el) => Math.round(el.getBoundingClientRect().top))).size,
  }));
  return { p, page, bar };
}


test("the top bar keeps one height while pills come and go, and folds what doesn't fit", async () => {
  for (const viewport of [{ width: 1360, height: 860 }, { width: 1000, height: 720 }, { width: 1700, height: 860 }]) {
    const { p, page, bar } = await quietDemo(viewport);
    const one = await bar();
    assert.deepEqual(one.pills, ["7 units"], `${viewport.width}`);
    const steps = [
      ["Wedge 1", { online: false }, "1 not responding"],
      ["Spare", { link: "linking" }, "1 in linking mode"],
      ["Wedge 2", { base: 5, rp: 0, signal: { tx: { level: 5, loss: "none" }, rp: { level: 0, loss: "none" } } }, "1 weak signal"],
      ["FOH rack", { battery: { percent: 10, charging: false, external: false } }, "1 low battery"],
    ];
    for (const [name, changes, pill] of steps) {
      await page.evaluate(([n, c]) => omvelaPreview.poke(n, c), [name, changes]);
      await p.tick(300);
      const now = await bar();
      assert.deepEqual([pill, now.bar, now.below, now.lines], [pill, one.bar, one.below, 1], `${viewport.width}: ${now.pills}`);
      assert.ok(now.pills.includes(pill) || now.folded.includes(pill), `${viewport.width}: ${now.pills} | ${now.folded}`);
      if (viewport.width === 1360 && pill === "1 in linking mode") await shoot(page, "topbar-three-pills-1360");
    }
    // Channel clashes on every transmitter's channel, more pills than any place holds:
    // the last fold into one that counts them and names them as its tooltip.
    await page.evaluate(() => {
      for (let i = 0; i < 12; i++) {
        onUnit({ id: `10.9.0.${i}:10001`, address: `10.9.0.${i}`, demo: true, online: true, connecting: false, name: `Extra ${i}`,
          kind: "TX", link: "none", linkMac: null, channel: 36 + 4 * Math.floor(i / 2), battery: null, signal: null, channels: [], features: {} });
      }
    });
    await p.tick(1000);
    const many = await bar();
    assert.deepEqual([many.bar, many.below, many.lines], [one.bar, one.below, 1], `${viewport.width}: ${many.pills}`);
    const more = page.locator("#summary .pill--more");
    assert.match(await more.getAttribute("title"), /Channel 56 used twice, 1 in linking mode$/, "the last pills fold");
    assert.equal(await more.getAttribute("class"), "pill pill--more pill--warn");
    const folded = Number((await more.textContent()).match(/^\+(\d+) more/)[1]);
    assert.equal(many.pills.length + folded, 5 + 6, "every pill is shown or counted");
    const right = await page.evaluate(() => {
      const s = document.querySelector("#summary").getBoundingClientRect();
      return document.querySelector("#summary .pill--more").getBoundingClientRect().right <= s.right + 0.5;
    });
    assert.ok(right, "the folding pill shows whole");
    await shoot(page, `topbar-folded-${viewport.width}`);
    // Gone again: the pills come back, the bar stays.
    await page.evaluate(() => { for (let i = 0; i < 12; i++) onUnitRemoved(`10.9.0.${i}:10001`); });
    await p.tick(1000);
    const after = await bar();
    assert.deepEqual([after.bar, after.below, after.pills.length + after.folded.length], [one.bar, one.below, 5]);
    await clean(p);
  }
});

test("the demo bar says when real units are listed beside the simulated ones", async () => {
  const p = await open({ query: "?demo" });
  const { page } = p;
  await p.tick(100);
  const said = () => page.textContent("#demo-bar");
  assert.equal(await said(), "These units are simulated. Nothing is sent to real hardware. Stop the demo");
  await page.evaluate(() => omvelaPreview.invoke("add_unit", { address: "127.0.0.7" }));
  await p.tick();
  assert.equal(await said(), "The demo's units are simulated, but 1 unit listed here is real: what you change on it is sent to real hardware. Stop the demo");
  await page.evaluate(() => omvelaPreview.invoke("add_unit", { address: "127.0.0.8" }));
  await p.tick();
  assert.match(await said(), /^The demo's units are simulated, but 2 units listed here are real: what you change on them is sent/);
  await shoot(page, "demo-bar-real-units-1360");
  for (const id of ["127.0.0.7:10001", "127.0.0.8:10001"]) await page.evaluate((i) => omvelaPreview.invoke("remove_unit", { id: i }), id);
  await p.tick();
  assert.equal(await said(), "These units are simulated. Nothing is sent to real hardware. Stop the demo");
  await clean(p);
});

test("the add field: a wrong port is named with its range and goes once an add succeeds, an address already listed is said and shown", async () => {
  const p = await open({ query: "?demo" });
  const { page } = p;
  await p.tick(100);
  const add = async (text) => {
    await page.fill("#add-input", text);
    await page.press("#add-input", "Enter");
    await p.tick();
  };
  await add("127.0.0.1:99999");
  assert.deepEqual(await texts(page, ".toast--error"), ['"127.0.0.1:99999": port 99999 is out of range (ports are 1 to 65535)']);
  assert.equal(await page.inputValue("#add-input"), "127.0.0.1:99999");
  // The add field's latest answer stands alone: a second refusal takes the first's place,
  // and an add that succeeds takes the refusal away.
  await add("127.0.0.1:0");
  assert.deepEqual(await texts(page, ".toast--error"), ['"127.0.0.1:0": port 0 is no unit\'s port (ports are 1 to 65535)']);
  await add("127.0.0.9");
  assert.equal(await page.inputValue("#add-input"), "");
  assert.deepEqual(await texts(page, ".toast"), []);

  // Wedge 1 is 127.0.0.1:52001: said, its drawer opened, nothing sent, the demo unit kept.
  await add("127.0.0.1:52001 ");
  assert.deepEqual(await texts(page, ".toast"), ["127.0.0.1:52001 is already listed as Wedge 1."]);
  assert.equal(await page.inputValue(".drawer__name"), "Wedge 1");
  assert.equal(await page.getAttribute("[data-id='127.0.0.1:52001']", "aria-current"), "true");
  assert.equal(await page.inputValue("#add-input"), "127.0.0.1:52001 ");
  assert.equal(await page.evaluate(() => state.units.get("127.0.0.1:52001").online), true);
  assert.equal(await page.evaluate(() => document.activeElement.id), "add-input");
  await shoot(page, "add-already-listed-1360");
  await p.tick(3600);

  // Added by its IP alone, then again with the units' own port.
  await add("127.0.0.7");
  assert.equal(await page.inputValue("#add-input"), "");
  await add("127.0.0.7:10001");
  assert.deepEqual(await texts(page, ".toast"), ["127.0.0.7 is already listed."]);
  assert.equal(await page.inputValue(".drawer__name"), "");
  assert.equal(await page.getAttribute(".drawer__name", "placeholder"), "127.0.0.7");
  await clean(p);
});

test("the add field's placeholder shows whole in a narrow window", async () => {
  for (const width of [1360, 1100, 980]) {
    const p = await open({ viewport: { width, height: 700 } });
    const room = await p.page.evaluate(() => {
      const input = document.querySelector("#add-input");
      const style = getComputedStyle(input);
      const context = document.createElement("canvas").getContext("2d");
      context.font = `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
      return input.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight) - context.measureText(input.placeholder).width;
    });
    assert.ok(room >= 0, `${width}: the placeholder needs ${-room} px more`);
    await clean(p);
  }
});
