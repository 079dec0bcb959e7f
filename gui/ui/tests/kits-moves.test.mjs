// A restore on its way while the user leaves the Setups panel: the units answer late (the
// preview holds their answers until the test lets them go). The panel shows the restore
// whenever it is opened meanwhile, keeps what came of it until it has shown it, and the
// notice names the units not restored. Moves × outcomes.
import { test } from "node:test";
import assert from "node:assert/strict";
import { shared, openRecorded, shoot, clean, texts } from "./harness.mjs";

const env = shared();
const STAGE_LEFT = "127.0.0.1:52000";
const WEDGE_2 = "127.0.0.1:52002";
const SPARE = "127.0.0.1:52006";

// Ways to leave the panel while the restore runs; the Setups button pressed once more opens it again.
const MOVES = {
  "Escape": (page) => page.keyboard.press("Escape"),
  "a strip": (page) => page.click(`#board [data-id="${SPARE}"]`),
  "the Setups button": (page) => page.click("#kits-btn"),
};
const OUTCOMES = {
  refused: {
    how: { refuse: "timed out" },
    notice: "! Stage left, Wedge 2 not fully restored",
    results: [["Stage left", "Power +3 → +5: timed out.", true], ["Wedge 2", "Unmute audio: timed out.", true]],
  },
  ok: {
    how: {},
    notice: "Restored “Show”",
    results: [["Stage left", "Power +3 → +5.", false], ["Wedge 2", "Unmute audio.", false]],
  },
};

const notices = (page) => page.evaluate(() => [...document.querySelectorAll(".toast")]
  .map((t) => (t.classList.contains("toast--error") ? `! ${t.textContent}` : t.textContent)));
// The Setups panel as the user sees it, or null when the drawer shows something else.
const look = (page) => page.evaluate(() => {
  if (document.querySelector("#drawer").dataset.showing !== "panel:kits") return null;
  return {
    rows: [...document.querySelectorAll(".kitrow__name")].map((x) => x.textContent),
    button: document.querySelector("[data-key=kit-apply]")?.textContent ?? null,
    results: [...document.querySelectorAll(".result")].map((r) =>
      [r.querySelector(".result__name").textContent, r.querySelector(".result__text").textContent, r.classList.contains("result--failed")]),
  };
});
const ROWS = ["Stage left TX", "Drum riser TX", "Wedge 1 RX", "Wedge 2 RX", "Balcony repeater RP", "FOH rack RX", "Spare RX"];

async function restoring(p) {
  const { page } = p;
  await page.fill("[data-key=kit-name]", "Show");
  await page.press("[data-key=kit-name]", "Enter");
  await p.tick();
  await page.evaluate(([tx, rx]) => Promise.all([
    omvelaPreview.invoke("apply", { id: tx, action: { type: "tpc", value: 3 } }),
    omvelaPreview.invoke("apply", { id: rx, action: { type: "mute", value: true } }),
  ]), [STAGE_LEFT, WEDGE_2]);
  await page.evaluate(() => omvelaPreview.holdAnswers());
  await page.click("[data-key=kit-open-0]");
  await p.tick();
  await page.click("[data-key=kit-apply]");
  await p.tick();
  await page.click("[data-key=kit-apply-yes]");
  await p.until(() => omvelaPreview.awaiting("apply") === 1, "Stage left's power on its way");
}

for (const [move, leave] of Object.entries(MOVES)) {
  for (const [outcome, o] of Object.entries(OUTCOMES)) {
    test(`a restore left by ${move}, the units' answers ${outcome}`, async () => {
      const p = await openRecorded(env.browser, env.origin, { query: "?demo&panel=kits", viewport: { width: 1360, height: 1300 } });
      const { page } = p;
      await restoring(p);

      await leave(page);
      await p.tick();
      assert.equal(await look(page), null);
      // Opened again while on its way: its rows, and that it is restoring.
      await page.click("#kits-btn");
      await p.tick();
      assert.deepEqual(await look(page), { rows: ROWS, button: "Restoring…", results: [] });
      if (move === "Escape" && outcome === "ok") await shoot(page, "kits-moves-reopened");

      await leave(page);
      await p.tick();
      await page.evaluate((how) => omvelaPreview.answer(how), o.how);
      await p.until(() => omvelaPreview.awaiting("apply") === 1, "Wedge 2's mute on its way");
      await page.evaluate((how) => omvelaPreview.answer(how), o.how);
      await p.until(() => !state.kit.busy, "the restore ends");
      await p.tick();
      assert.equal(await look(page), null);
      assert.deepEqual((await notices(page)).filter((t) => !t.startsWith("Saved")), [o.notice]);

      // What came of it waits for the panel.
      await page.click("#kits-btn");
      await p.tick();
      const seen = await look(page);
      assert.deepEqual(seen.results, o.results);
      assert.equal(seen.button, outcome === "ok" ? "Nothing to change" : "Make 2 changes");
      assert.equal(await page.evaluate(() => document.activeElement.dataset.key), "kit-results");
      if (move === "Escape") await shoot(page, `kits-moves-kept-${outcome}`);

      if (outcome === "refused") {
        // The power lands after all, seconds late: its result says so, Wedge 2's stays failed.
        await page.evaluate(() => omvelaPreview.poke("Stage left", { tpc: 5 }));
        await p.tick();
        assert.deepEqual((await look(page)).results, [
          ["Stage left", "Power +3 → +5: timed out, yet the unit has reported it made since.", false],
          ["Wedge 2", "Unmute audio: timed out.", true],
        ]);
        assert.deepEqual(await texts(page, ".kitrow__changes li"), ["Unmute audio"]);
      }

      // Shown once: the panel opened afresh starts afresh.
      await page.click("#kits-btn");
      await p.tick();
      await page.click("#kits-btn");
      await p.tick();
      assert.deepEqual(await look(page), { rows: [], button: null, results: [] });
      await clean(p);
    });
  }
}

// Whether the drawer's `selector` lies wholly within the drawer's part on screen.
const inView = (page, selector) => page.evaluate((sel) => {
  const el = document.querySelector(`#drawer ${sel}`);
  if (!el) return false;
  const r = el.getBoundingClientRect(), d = document.querySelector("#drawer").getBoundingClientRect();
  return r.top >= Math.max(d.top, 0) - 1 && r.bottom <= Math.min(d.bottom, innerHeight) + 1;
}, selector);

// Where the user is in the panel when the restore ends.
const STAYS = {
  "at the restore button": async () => {},
  "scrolled to the top": (page) => page.evaluate(() => { document.querySelector("#drawer").scrollTop = 0; }),
};

for (const [where, stay] of Object.entries(STAYS)) {
  test(`a restore that ends while the panel shows, ${where}: its results come into view`, async () => {
    const p = await openRecorded(env.browser, env.origin, { query: "?demo&panel=kits", viewport: { width: 1360, height: 860 } });
    const { page } = p;
    await restoring(p);
    await stay(page);
    await p.tick();
    for (const how of [{ refuse: "timed out" }, {}]) {
      await p.until(() => omvelaPreview.awaiting("apply") === 1, "a change on its way");
      await page.evaluate((h) => omvelaPreview.answer(h), how);
    }
    await p.until(() => !state.kit.busy, "the restore ends");
    await p.tick();
    assert.deepEqual((await look(page)).results, [["Stage left", "Power +3 → +5: timed out.", true], ["Wedge 2", "Unmute audio.", false]]);
    assert.equal(await inView(page, ".results"), true, "the results in view");
    if (where === "at the restore button") await shoot(page, "kits-moves-ended-in-view");
    await clean(p);
  });
}
