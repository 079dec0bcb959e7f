// Every question the page asks, answered by keys: the question takes the focus when it
// shows, Tab goes between its buttons, and Escape, Cancel or the answer itself give the
// focus back to the control that asked (never to the page body).
import { test } from "node:test";
import assert from "node:assert/strict";
import { shared, openRecorded, clean } from "./harness.mjs";

const env = shared();
const WEDGE_1 = "127.0.0.1:52001";

// The focused element by its data-key, else its id, else its tag.
const active = (page) => page.evaluate(() => {
  const el = document.activeElement;
  return el.dataset.key || el.id || el.tagName;
});

// Moves the page's clock on, a step at a time and a bounded number of steps, until
// `probe` answers `want`.
async function until(p, probe, want, what) {
  let got;
  for (let i = 0; i < 40; i++) {
    got = await probe();
    if (got === want) return;
    await p.tick(100);
  }
  assert.equal(got, want, what);
}

// Probes that answer at once, whether or not the element is drawn yet.
const enabled = (p, selector) => p.page.evaluate((sel) => {
  const el = document.querySelector(sel);
  return !!el && !el.disabled;
}, selector);
const shown = (p, selector, hasText) =>
  until(p, () => p.page.locator(selector, { hasText }).count().then((n) => n > 0), true, `${selector} ${hasText || ""} shows`);

// Runs a command of the preview backend to its end, moving the clock while it waits.
async function backend(p, cmd, args) {
  await p.page.evaluate(([c, a]) => { window.__done = omvelaPreview.invoke(c, a).then(() => true); }, [cmd, args]);
  await until(p, () => p.page.evaluate(() => Promise.race([window.__done, Promise.resolve(false)])), true, `${cmd} ends`);
}

// The unit's Wi-Fi section once its module has been read, with no restart or change on
// its way.
const wifiRead = (p) => until(p, () => p.page.evaluate((id) => {
  const rec = state.wifi.get(id);
  const busy = document.querySelector("#drawer [data-key=wifi-restart]:disabled");
  return !!rec && !!rec.view && !rec.loading && !rec.restarting && !busy;
}, WEDGE_1), true, "the Wi-Fi section is read");

async function saveKit(p, name) {
  await p.page.fill("[data-key=kit-name]", name);
  await p.page.press("[data-key=kit-name]", "Enter");
  await shown(p, ".kitlist__name", name);
}

// Each question, on the page where it is asked: what comes before it, the `data-key` of
// the control that asks and of the question, how keys ask it (Enter on the asker unless
// said), and where the focus is after the answer when the answer takes the asker away
// or leaves it disabled: on the nearest control, the next one first.
const PLACES = [
  {
    query: "?demo",
    // Wedge 1, its access point secured and two networks saved.
    prepare: async (p) => {
      await backend(p, "wifi_apply", { ids: [WEDGE_1], plan: {
        apPassphrase: "hall keyphrase", networks: [{ ssid: "Venue Wi-Fi", open: true }, { ssid: "Office", open: true }] } });
      await p.page.click(`#board [data-id='${WEDGE_1}']`);
      await wifiRead(p);
    },
    questions: [
      { name: "Restart unit", asker: "reboot", key: "reboot" },
      { name: "Quenzo", asker: "quenzo", key: "quenzo" },
      {
        name: "Region", asker: "zone", key: "zone",
        ask: async (p) => {
          await p.page.keyboard.press("ArrowDown");
          await p.tick(1000);
        },
      },
      { name: "Restart Wi-Fi module", before: wifiRead, asker: "wifi-restart", key: "wifi-restart" },
      // The network goes, and its button with it: the one after it takes the focus.
      { name: "Forget a network", before: wifiRead, asker: "wifi-forget-Office", key: "wifi-forget", answered: "wifi-add" },
      // The password goes, and the button with it.
      { name: "Remove the access point's password", before: wifiRead, asker: "wifi-open", key: "wifi-open",
        answered: "wifi-forget-Venue Wi-Fi" },
    ],
  },
  {
    query: "?demo&panel=wifi",
    prepare: async (p) => {
      await p.page.fill("[data-key=setup-ssid-0]", "Venue");
      await p.page.fill("[data-key=setup-pass-0]", "hall keyphrase");
    },
    // Disabled while it applies, the button takes the focus back once it is done.
    questions: [{ name: "Apply of the Wi-Fi setup", asker: "setup-apply", key: "setup" }],
  },
  {
    query: "?demo&panel=kits",
    prepare: async (p) => {
      await saveKit(p, "Main hall");
      await saveKit(p, "Foyer");
      await backend(p, "apply", { id: WEDGE_1, action: { type: "mute", value: true } });
    },
    questions: [
      {
        name: "Restore a setup", asker: "kit-apply", key: "kit-apply",
        before: async (p) => {
          await p.page.click("[data-key=kit-open-0]");
          await until(p, () => enabled(p, "[data-key=kit-apply]"), true, "the restore has a change to make");
        },
        // Restored: nothing is left to change, and the button says so, disabled; the
        // results after it hold the focus.
        answered: "kit-results",
      },
      { name: "Replace a setup", before: (p) => p.page.fill("[data-key=kit-name]", "Main hall"), asker: "kit-save", key: "kit-replace" },
      // The other setup moves up into its place: its Delete button has the focus.
      { name: "Delete a setup", asker: "kit-delete-0", key: "kit-delete" },
    ],
  },
];

test("every question takes the focus, keeps Tab between its buttons, and gives the focus back on Escape, Cancel and its answer", async (t) => {
  for (const place of PLACES) {
    const p = await openRecorded(env.browser, env.origin, { query: place.query });
    const { page } = p;
    await p.tick(100);
    await place.prepare(p);
    for (const q of place.questions) await t.test(q.name, async () => {
      if (q.before) await q.before(p);
      const yes = `${q.key}-yes`, no = `${q.key}-no`;
      const ask = async () => {
        await page.focus(`[data-key="${q.asker}"]`);
        if (q.ask) await q.ask(p);
        else await page.keyboard.down("Enter");
        await until(p, () => active(page), yes, `${q.name}: the question takes the focus`);
        if (q.ask) return;
        // Held down, the Enter that asked doesn't answer as well.
        await page.keyboard.down("Enter");
        await page.keyboard.up("Enter");
        await p.tick();
        assert.equal(await active(page), yes, `${q.name}: a held Enter leaves the question asked`);
      };
      const back = (want = q.asker) => until(p, () => active(page), want, `${q.name}: the focus goes back`);

      await ask();
      await page.keyboard.press("Tab");
      assert.equal(await active(page), no, `${q.name}: Tab goes on to the question's Cancel`);
      await page.keyboard.press("Shift+Tab");
      assert.equal(await active(page), yes, `${q.name}: Shift+Tab goes back to its answer`);
      await page.keyboard.press("Escape");
      await back();
      assert.equal(await page.locator(`[data-key="${yes}"]`).count(), 0, `${q.name}: Escape takes the question away`);
      assert.equal(await page.isVisible("#drawer"), true, `${q.name}: the first Escape leaves the drawer open`);

      await ask();
      await page.keyboard.press("Tab");
      await page.keyboard.press("Enter");
      await back();

      await ask();
      await page.keyboard.press("Enter");
      await back(q.answered);
    });
    await clean(p);
  }
});
