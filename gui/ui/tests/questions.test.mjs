// Every question the page asks, answered by keys: the question takes the focus when it
// shows, Tab goes between its buttons, and Escape, Cancel or the answer itself give the
// focus back to the control that asked (never to the page body).
import { test } from "node:test";
import assert from "node:assert/strict";
import { shared, openRecorded, shoot, clean } from "./harness.mjs";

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

// The unit's Wi-Fi section once its module has been read.
const wifiRead = (p) => until(p, async () => (await enabled(p, "#drawer [data-key=wifi-restart]")) && enabled(p, "#drawer [data-key=wifi-refresh]"),
  true, "the Wi-Fi section is read");

async function saveKit(p, name) {
  await p.page.fill("[data-key=kit-name]", name);
  await p.page.press("[data-key=kit-name]", "Enter");
  await shown(p, ".kitlist__name", name);
}

// Each question: where it is asked (the page's query and what comes before), the
// `data-key` of the control that asks and of the question, how keys ask it (Enter on the
// asker unless said), and where the focus is after the answer, when the answer takes the
// asker away.
const QUESTIONS = [
  { name: "Restart unit", query: "?demo&select=Wedge%201", asker: "reboot", key: "reboot" },
  { name: "Quenzo", query: "?demo&select=Wedge%201", asker: "quenzo", key: "quenzo" },
  {
    name: "Region", query: "?demo&select=Wedge%201", asker: "zone", key: "zone",
    ask: async (p) => {
      await p.page.keyboard.press("ArrowDown");
      await p.tick(1000);
    },
  },
  { name: "Restart Wi-Fi module", query: "?demo&select=Wedge%201", prepare: wifiRead, asker: "wifi-restart", key: "wifi-restart" },
  {
    name: "Remove the access point's password", query: "?demo",
    prepare: async (p) => {
      await backend(p, "wifi_apply", { ids: [WEDGE_1], plan: { apPassphrase: "hall keyphrase" } });
      await p.page.click(`#board [data-id='${WEDGE_1}']`);
      await wifiRead(p);
    },
    // The password went, and the button with it.
    asker: "wifi-open", key: "wifi-open", answered: "drawer",
  },
  {
    name: "Forget a network", query: "?demo",
    prepare: async (p) => {
      await backend(p, "wifi_apply", { ids: [WEDGE_1], plan: { networks: [{ ssid: "Venue Wi-Fi", open: true }, { ssid: "Office", open: true }] } });
      await p.page.click(`#board [data-id='${WEDGE_1}']`);
      await wifiRead(p);
    },
    asker: "wifi-forget-Office", key: "wifi-forget", answered: "drawer",
  },
  {
    name: "Apply of the Wi-Fi setup", query: "?demo&panel=wifi",
    prepare: async (p) => {
      await p.page.fill("[data-key=setup-ssid-0]", "Venue");
      await p.page.fill("[data-key=setup-pass-0]", "hall keyphrase");
    },
    asker: "setup-apply", key: "setup",
  },
  {
    name: "Restore a setup", query: "?demo&panel=kits",
    prepare: async (p) => {
      await saveKit(p, "Main hall");
      await backend(p, "apply", { id: WEDGE_1, action: { type: "mute", value: true } });
      await p.page.click("[data-key=kit-open-0]");
      await until(p, () => enabled(p, "[data-key=kit-apply]"), true, "the restore has a change to make");
    },
    // Restored: nothing is left to change, and the button says so, disabled.
    asker: "kit-apply", key: "kit-apply", answered: "drawer",
  },
  {
    name: "Replace a setup", query: "?demo&panel=kits",
    prepare: async (p) => {
      await saveKit(p, "Main hall");
      await p.page.fill("[data-key=kit-name]", "Main hall");
    },
    asker: "kit-save", key: "kit-replace",
  },
  {
    name: "Delete a setup", query: "?demo&panel=kits",
    prepare: async (p) => {
      await saveKit(p, "Main hall");
      await saveKit(p, "Foyer");
    },
    // The other setup moves up into its place: its Delete button has the focus.
    asker: "kit-delete-0", key: "kit-delete",
  },
];

test("every question takes the focus, keeps Tab between its buttons, and gives the focus back on Escape, Cancel and its answer", async (t) => {
  for (const q of QUESTIONS) await t.test(q.name, async () => {
    const p = await openRecorded(env.browser, env.origin, { query: q.query });
    const { page } = p;
    await p.tick(100);
    if (q.prepare) await q.prepare(p);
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
    if (q === QUESTIONS[0]) await shoot(page, "question-focused-1360");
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
    await clean(p);
  });
});
