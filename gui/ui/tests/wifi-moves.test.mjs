// A Wi-Fi change, scan, restart or read on its way to Wedge 1's module while the user
// looks at other units. The module answers late (the preview holds the answer until the
// test lets it go): the change goes to Wedge 1 alone; Wedge 1's section says it waits
// whenever it is shown meanwhile; what came of it shows in Wedge 1's section, and as a
// notice naming Wedge 1 when another drawer is shown as it comes. The Wi-Fi setup panel
// keeps what came of its apply until it has shown it.
import { test } from "node:test";
import assert from "node:assert/strict";
import { shared, openRecorded, shoot, clean } from "./harness.mjs";

const env = shared();
const WEDGE_1 = "127.0.0.1:52001";
const WEDGE_2 = "127.0.0.1:52002";
const WAITING = "Waiting for the unit's Wi-Fi module…";

// The drawer's Wi-Fi section as the user sees it: its notes (warnings marked "!"), its
// saved networks, the open form with what is typed in it, and its disabled controls.
const look = (page) => page.evaluate(() => {
  const sec = [...document.querySelectorAll("#drawer .section")]
    .find((s) => s.querySelector(":scope > .section__head > .section__title")?.textContent === "Wi-Fi");
  if (!sec) return null;
  const form = sec.querySelector("form");
  return {
    unit: document.querySelector("#drawer .drawer__name").value,
    notes: [...sec.querySelectorAll(":scope > .section__note")]
      .map((n) => (n.classList.contains("section__note--warn") ? `! ${n.textContent}` : n.textContent)),
    saved: [...sec.querySelectorAll(".netlist__name")].map((n) => n.textContent),
    form: form ? [form.dataset.form, ...[...form.querySelectorAll("[data-wf]")].map((i) => i.value)] : null,
    disabled: [...sec.querySelectorAll("button[data-key]:disabled")].map((b) => b.dataset.key).sort(),
    scan: sec.querySelector("[data-key=wifi-scan]")?.textContent ?? null,
    nearby: [...sec.querySelectorAll(".nearby button")].map((b) => b.dataset.value),
  };
});
// A picture of the page with Wedge 1's or Wedge 2's Wi-Fi section in sight.
async function picture(p, name) {
  await p.page.evaluate(() => [...document.querySelectorAll("#drawer .section")]
    .find((s) => s.querySelector(":scope > .section__head > .section__title")?.textContent === "Wi-Fi")
    .scrollIntoView({ block: "start" }));
  await p.tick();
  await shoot(p.page, name);
}

// The notices, a "!" before those that tell a failure.
const notices = (page) => page.evaluate(() => [...document.querySelectorAll(".toast")]
  .map((t) => (t.classList.contains("toast--error") ? `! ${t.textContent}` : t.textContent)));

// Moves the page's clock on a frame at a time until `probe` (run here) answers what
// `want` accepts; after 15 s of real time it fails showing what the probe last answered.
async function until(p, probe, want, what) {
  const deadline = Date.now() + 15_000;
  for (;;) {
    const got = await probe();
    if (want(got)) return got;
    if (Date.now() > deadline) assert.fail(`${what}: ${JSON.stringify(got)}`);
    await p.tick(16);
  }
}

// Runs a command of the preview backend to its end.
async function backend(p, cmd, args) {
  await p.page.evaluate(([c, a]) => { window.__done = omvelaPreview.invoke(c, a).then(() => true); }, [cmd, args]);
  await until(p, () => p.page.evaluate(() => Promise.race([window.__done, Promise.resolve(false)])), (v) => v, `${cmd} ends`);
}

// Counts, per command, the page's calls whose answers have come (the page has taken each
// answer in by the time the test looks).
async function countAnswers(page) {
  await page.evaluate(() => {
    const invoke = omvelaPreview.invoke;
    window.__answered = {};
    omvelaPreview.invoke = (cmd, args) => {
      const done = () => { window.__answered[cmd] = (window.__answered[cmd] || 0) + 1; };
      const answer = invoke.call(omvelaPreview, cmd, args);
      answer.then(done, done);
      return answer;
    };
  });
}
const answeredCount = (page, cmd) => page.evaluate((c) => window.__answered[c] || 0, cmd);

const open = async (p, id, name) => {
  await p.page.click(`#board [data-id='${id}']`);
  await until(p, () => look(p.page), (l) => l !== null && l.unit === name && !l.notes.includes("Reading the unit's Wi-Fi module…"),
    `${name}'s section shows`);
};

// Wedge 2's section, its module untouched.
const IDLE = {
  unit: "Wedge 2",
  notes: ["None. The unit only offers its own access point.",
    "The unit joins the first saved network it finds; there is no order of preference. Its Wi-Fi works on 2.4 GHz only."],
  saved: [], form: null, disabled: [], scan: null, nearby: [],
};

const SECURED = { apPassphrase: "hall keyphrase" };
const OFFICE = { networks: [{ ssid: "Office", passphrase: "office-pass" }] };

// Each action on Wedge 1: its module's settings before it (a plan applied first), how the
// user makes it, the command that carries it, what the section shows while it waits, and,
// once the module has answered (`how`, as `omvelaPreview.answer` takes it), what the
// section shows and the notice that names the unit when another drawer is shown.
const ACTIONS = [
  {
    name: "add a network", cmd: "wifi_apply",
    make: async (page, tick) => {
      await page.click("[data-key=wifi-add]");
      await tick();
      await page.fill("[data-key=wifi-ssid]", "Office");
      await page.fill("[data-key=wifi-pass]", "office-pass");
      await page.press("[data-key=wifi-pass]", "Enter");
    },
    waits: (l) => [l.notes.includes(WAITING), l.form, l.disabled.includes("wifi-add-save")],
    waiting: [true, ["wifi-add", "Office", "office-pass"], true],
    accepted: { how: {}, shows: (l) => [l.notes.at(-1), l.saved, l.form], want: ["Saved Office; Wi-Fi restarting.", ["Office"], null],
      notice: "Wedge 1: Saved Office; Wi-Fi restarting." },
    // The module refuses: the form stays open with what was typed, for another try.
    refused: { how: { fail: "HTTP: 503 Service Unavailable" }, shows: (l) => [l.notes.at(-1), l.saved, l.form],
      want: ["! HTTP: 503 Service Unavailable", [], ["wifi-add", "Office", "office-pass"]], notice: "! Wedge 1: HTTP: 503 Service Unavailable" },
  },
  {
    name: "forget a network", cmd: "wifi_apply", before: OFFICE,
    make: async (page, tick) => {
      await page.click("[data-key='wifi-forget-Office']");
      await tick();
      await page.click("[data-key=wifi-forget-yes]");
    },
    waits: (l) => [l.notes.includes(WAITING), l.disabled.includes("wifi-forget-Office"), l.disabled.includes("wifi-add")],
    waiting: [true, true, true],
    accepted: { how: {}, shows: (l) => [l.notes.at(-1), l.saved],
      want: ["Forgot Office, the network it was on; Wi-Fi restarting.", []],
      notice: "Wedge 1: Forgot Office, the network it was on; Wi-Fi restarting." },
    refused: { how: { fail: "HTTP: 401 Unauthorized" }, shows: (l) => [l.notes.at(-1), l.saved],
      want: ["! HTTP: 401 Unauthorized", ["Office Connected"]], notice: "! Wedge 1: HTTP: 401 Unauthorized" },
  },
  {
    name: "set the access point password", cmd: "wifi_apply",
    make: async (page, tick) => {
      await page.click("[data-key=wifi-ap]");
      await tick();
      await page.fill("[data-key=wifi-ap-pass]", "new keyphrase");
      await page.press("[data-key=wifi-ap-pass]", "Enter");
    },
    waits: (l) => [l.notes.includes(WAITING), l.form, l.disabled.includes("wifi-ap-save")],
    waiting: [true, ["wifi-ap", "new keyphrase"], true],
    accepted: { how: {}, shows: (l) => [l.notes.at(-1), l.form], want: ["Access point password set.", null],
      notice: "Wedge 1: Access point password set." },
    // The whole plan refused by the backend.
    refused: { how: { refuse: "access point: the passphrase may only contain printable ASCII characters" },
      shows: (l) => [l.notes.at(-1), l.form],
      want: ["! access point: the passphrase may only contain printable ASCII characters", ["wifi-ap", "new keyphrase"]],
      notice: "! Wedge 1: access point: the passphrase may only contain printable ASCII characters" },
  },
  {
    name: "remove the access point password", cmd: "wifi_apply", before: SECURED,
    make: async (page, tick) => {
      await page.click("[data-key=wifi-open]");
      await tick();
      await page.click("[data-key=wifi-open-yes]");
    },
    waits: (l) => [l.notes.includes(WAITING), l.disabled.includes("wifi-open"), l.disabled.includes("wifi-ap")],
    waiting: [true, true, true],
    accepted: { how: {}, shows: (l) => [l.notes.at(-1)], want: ["Access point password removed."],
      notice: "Wedge 1: Access point password removed." },
    refused: { how: { refuse: "HTTP: connection refused" }, shows: (l) => [l.notes.at(-1)], want: ["! HTTP: connection refused"],
      notice: "! Wedge 1: HTTP: connection refused" },
  },
  {
    name: "restart the module", cmd: "wifi_restart",
    make: async (page, tick) => {
      await page.click("[data-key=wifi-restart]");
      await tick();
      await page.click("[data-key=wifi-restart-yes]");
    },
    waits: (l) => [l.notes.includes(WAITING), l.disabled.includes("wifi-restart"), l.disabled.includes("wifi-add")],
    waiting: [true, true, true],
    // A restart is told by a notice that names the unit wherever the user is.
    accepted: { how: {}, shows: (l) => [l.notes[0]], want: ["The Wi-Fi module is restarting. Its settings are read again in about 20 seconds."],
      notice: "Wedge 1: Wi-Fi module restarting", shownNotice: "Wedge 1: Wi-Fi module restarting" },
    refused: { how: { refuse: "HTTP: 503 busy" }, shows: (l) => [l.notes.at(-1)],
      want: ["The unit joins the first saved network it finds; there is no order of preference. Its Wi-Fi works on 2.4 GHz only."],
      // Away, the failure waits in the section as well.
      wantAway: ["! HTTP: 503 busy"], notice: "! Wedge 1: HTTP: 503 busy", shownNotice: "! HTTP: 503 busy" },
  },
  {
    name: "scan for networks", cmd: "wifi_scan",
    make: async (page, tick) => {
      await page.click("[data-key=wifi-add]");
      await tick();
      await page.fill("[data-key=wifi-ssid]", "Off");
      await page.click("[data-key=wifi-scan]");
    },
    waits: (l) => [l.form, l.scan, l.disabled.includes("wifi-scan")],
    waiting: [["wifi-add", "Off", ""], "Scanning…", true],
    // Networks found are no news to tell: they show in the form.
    accepted: { how: {}, shows: (l) => [l.form, l.nearby], want: [["wifi-add", "Off", ""], ["Venue Wi-Fi", "Office", "Guest"]] },
    refused: { how: { refuse: "scanning failed: HTTP: 500" }, shows: (l) => [l.form, l.notes.at(-1)],
      want: [["wifi-add", "Off", ""], "! scanning failed: HTTP: 500"], notice: "! Wedge 1: scanning failed: HTTP: 500" },
  },
  {
    name: "refresh", cmd: "wifi_status",
    make: (page) => page.click("[data-key=wifi-refresh]"),
    // Reading shows on the Refresh button.
    waits: (l) => [l.disabled.includes("wifi-refresh")],
    waiting: [true],
    refused: { how: { refuse: "HTTP: connection refused" }, shows: (l) => [l.notes[0]], want: ["! HTTP: connection refused"],
      notice: "! Wedge 1: HTTP: connection refused" },
  },
];

// Where the user is when the module answers: back on Wedge 1 after a look at Wedge 2, or
// still on Wedge 2 (and then back on Wedge 1 to see what came of it).
const ROWS = [];
for (const a of ACTIONS) {
  for (const answer of ["accepted", "refused"]) {
    for (const away of [false, true]) {
      const r = a[answer];
      // Nothing is wrong with these: a read shows in its section whenever it comes, and
      // a restart's notice always named its unit.
      if (!r || (a.cmd === "wifi_status" && !away) || (a.cmd === "wifi_restart" && answer === "accepted" && away)) continue;
      ROWS.push({ name: `${a.name}, ${answer}, ${away ? "answered while another unit is shown" : "back before the answer"}`, a, r, away });
    }
  }
}

test("a Wi-Fi change's outcome reaches Wedge 1's section, and the user, wherever the drawer went", async (t) => {
  for (const { name, a, r, away } of ROWS) await t.test(name, async () => {
    const p = await openRecorded(env.browser, env.origin, { query: "?demo" });
    const { page } = p;
    await countAnswers(page);
    if (a.before) await backend(p, "wifi_apply", { ids: [WEDGE_1], plan: a.before });
    await open(p, WEDGE_2, "Wedge 2");
    await open(p, WEDGE_1, "Wedge 1");
    // A restart that came with the plan is over once the module has been read again.
    await until(p, () => page.evaluate((id) => !state.wifi.get(id).restarting && !state.wifi.get(id).loading, WEDGE_1), (v) => v, "Wedge 1 is read");
    const sent = await page.evaluate(() => window.__calls.length);
    await page.evaluate((cmd) => omvelaPreview.holdAnswers([cmd]), a.cmd);
    await a.make(page, p.tick);
    await until(p, () => page.evaluate((cmd) => omvelaPreview.awaiting(cmd), a.cmd), (n) => n === 1, `${a.cmd} waits for the module`);

    await open(p, WEDGE_2, "Wedge 2");
    assert.deepEqual(await look(page), IDLE, "Wedge 2's section shows nothing of Wedge 1's change");
    if (!away) {
      await open(p, WEDGE_1, "Wedge 1");
      assert.deepEqual(a.waits(await look(page)), a.waiting, "back on Wedge 1, its section says it waits");
      if (name === "add a network, refused, back before the answer") await picture(p, "wifi-moves-waiting");
    }
    const answered = await answeredCount(page, a.cmd);
    assert.equal(await page.evaluate(([how, cmd]) => omvelaPreview.answer(how, cmd), [r.how, a.cmd]), true);
    await until(p, () => answeredCount(page, a.cmd), (n) => n > answered, `${a.cmd} is answered`);
    await p.tick();

    const noticesNow = await notices(page);
    if (away) {
      assert.deepEqual(noticesNow, r.notice ? [r.notice] : [], "a notice names the unit");
      assert.deepEqual(await look(page), IDLE, "Wedge 2's section shows nothing of Wedge 1's change");
      if (name === "add a network, refused, answered while another unit is shown") await picture(p, "wifi-moves-notice");
      await open(p, WEDGE_1, "Wedge 1");
    } else {
      assert.deepEqual(noticesNow, r.shownNotice ? [r.shownNotice] : [], "in its own section, no notice but the section's");
    }
    assert.deepEqual(r.shows(await look(page)), away && r.wantAway ? r.wantAway : r.want, "Wedge 1's section shows what came of it");
    if (name === "add a network, refused, back before the answer") await picture(p, "wifi-moves-refused");
    // Everything sent since went to Wedge 1.
    const ids = await page.evaluate((from) => window.__calls.slice(from).filter(([c]) => c.startsWith("wifi_"))
      .map(([, args]) => args.ids ?? [args.id]).flat(), sent);
    assert.deepEqual([...new Set(ids)], [WEDGE_1]);
    await clean(p);
  });
});

// The setup panel as the user sees it: its Apply button, the units picked, its warning
// and its results.
const panel = (page) => page.evaluate(() => ({
  apply: document.querySelector("#drawer [data-key=setup-apply]")?.textContent ?? null,
  picked: [...document.querySelectorAll("#drawer .pick input:checked")].map((i) => i.dataset.value),
  warning: document.querySelector("#drawer .section__note--warn")?.textContent ?? null,
  results: [...document.querySelectorAll("#drawer .result")]
    .map((r) => [r.querySelector(".result__name").textContent, r.querySelector(".result__text").textContent]),
}));
const REFUSAL = "choose either a new access point password or no password";
const APPLIED = "Networks: Venue; Wi-Fi restarting.";
const PICKED = [WEDGE_1, WEDGE_2];

// Where the user goes while the panel applies (another unit's drawer, or the panel
// closed), how the modules answer, the notice meanwhile, and the panel when opened again.
const SETUP_ROWS = [
  { name: "refused while Wedge 2's drawer is shown", how: { refuse: REFUSAL }, notices: [`! Wi-Fi setup: ${REFUSAL}`],
    shows: { warning: REFUSAL, results: [] } },
  { name: "applied while Wedge 2's drawer is shown", how: {}, notices: ["Wi-Fi settings applied to 2 units"],
    shows: { warning: null, results: [["Wedge 1", APPLIED], ["Wedge 2", APPLIED]] } },
  { name: "turned down by the modules while Wedge 2's drawer is shown", how: { fail: "HTTP: 401 Unauthorized" },
    notices: ["! Wi-Fi setup: Wedge 1, Wedge 2 were not changed"],
    shows: { warning: null, results: [["Wedge 1: not changed", "HTTP: 401 Unauthorized"], ["Wedge 2: not changed", "HTTP: 401 Unauthorized"]] } },
  { name: "refused once the panel is closed", away: "Escape", how: { refuse: REFUSAL }, notices: [`! Wi-Fi setup: ${REFUSAL}`],
    shows: { warning: REFUSAL, results: [] } },
  // Opened again while it applies, the panel shows the apply on its way, then its results.
  { name: "opened again while it applies", back: true, how: {}, notices: ["Wi-Fi settings applied to 2 units"],
    shows: { warning: null, results: [["Wedge 1", APPLIED], ["Wedge 2", APPLIED]] } },
];

test("the Wi-Fi setup panel keeps what came of its apply until it has shown it", async (t) => {
  for (const row of SETUP_ROWS) await t.test(row.name, async () => {
    const p = await openRecorded(env.browser, env.origin, { query: "?demo&panel=wifi", viewport: { width: 1360, height: 1300 } });
    const { page } = p;
    await countAnswers(page);
    await page.evaluate(() => omvelaPreview.holdAnswers(["wifi_apply"]));
    await page.fill("[data-key=setup-ssid-0]", "Venue");
    await page.fill("[data-key=setup-pass-0]", "hall keyphrase");
    await page.click("[data-key=setup-none]");
    await p.tick();
    for (const id of PICKED) await page.check(`[data-key='setup-pick-${id}']`);
    await p.tick();
    await page.click("[data-key=setup-apply]");
    await p.tick();
    await page.click("[data-key=setup-yes]");
    await until(p, () => page.evaluate(() => omvelaPreview.awaiting("wifi_apply")), (n) => n === 1, "the apply waits for the modules");

    if (row.away === "Escape") await page.keyboard.press("Escape");
    else await open(p, WEDGE_2, "Wedge 2");
    await p.tick();
    if (row.back) {
      await page.click("#wifi-btn");
      await p.tick();
      assert.deepEqual(await panel(page), { apply: "Applying…", picked: PICKED, warning: null, results: [] }, "the apply on its way");
    }
    assert.equal(await page.evaluate((how) => omvelaPreview.answer(how, "wifi_apply"), row.how), true);
    await until(p, () => answeredCount(page, "wifi_apply"), (n) => n > 0, "the apply is answered");
    await p.tick();
    assert.deepEqual(await notices(page), row.notices);

    // Opened again (or still open), the panel shows what came of the apply, until closed.
    if (!row.back) await page.click("#wifi-btn");
    await p.tick();
    assert.deepEqual(await panel(page), { apply: "Apply to 2 units", picked: PICKED, ...row.shows });
    if (row.name === "refused while Wedge 2's drawer is shown") await shoot(page, "wifi-moves-setup-kept");
    await page.click("#wifi-btn");
    await p.tick();
    await page.click("#wifi-btn");
    await p.tick();
    const fresh = await panel(page);
    assert.deepEqual({ ...fresh, picked: fresh.picked.length }, { apply: "Apply to 7 units", picked: 7, warning: null, results: [] },
      "once shown, it goes when the panel is opened again");
    await clean(p);
  });
});

test("what was typed in a section that waits for nothing goes when another unit's section is drawn", async () => {
  const p = await openRecorded(env.browser, env.origin, { query: "?demo" });
  const { page } = p;
  await open(p, WEDGE_1, "Wedge 1");
  await page.click("[data-key=wifi-add]");
  await p.tick();
  await page.fill("[data-key=wifi-ssid]", "Office");
  await page.fill("[data-key=wifi-pass]", "office-pass");
  // Closing and opening the same unit keeps it.
  await page.click("[data-key=close]");
  await p.tick();
  await open(p, WEDGE_1, "Wedge 1");
  assert.deepEqual((await look(page)).form, ["wifi-add", "Office", "office-pass"]);
  await open(p, WEDGE_2, "Wedge 2");
  await open(p, WEDGE_1, "Wedge 1");
  assert.equal((await look(page)).form, null);
  assert.equal(await page.evaluate(() => JSON.stringify([...state.wf.values()]).includes("office-pass")), false,
    "the password is kept nowhere");
  await clean(p);
});
