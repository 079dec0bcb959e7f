// A control whose change went to the unit, as a real unit answers: some time after the
// page sent it. The control keeps the focus it was given back (the delay field is left
// by Set) and shows the value being set until the unit answers, then the unit's value:
// the new one, or, when the unit refuses, the old one beside the notice that says why.
// The drawer around it follows the unit meanwhile.
import { test } from "node:test";
import assert from "node:assert/strict";
import { shared, openPage, shoot, clean, texts } from "./harness.mjs";

const env = shared();

const active = (page) => page.evaluate(() => document.activeElement.dataset.key || document.activeElement.id || document.activeElement.tagName);

// Moves the page's clock on a frame at a time until `probe`, run in the page, answers
// `want`; after 15 s of real time it fails showing what the probe last answered. Given
// `passing`, it fails at once on any other answer on the way.
async function becomes(p, probe, want, what, passing) {
  const deadline = Date.now() + 15_000;
  for (;;) {
    const got = await p.page.evaluate(probe);
    if (JSON.stringify(got) === JSON.stringify(want)) return;
    if (passing !== undefined) assert.deepEqual(got, passing, `${what}: on the way`);
    if (Date.now() > deadline) assert.deepEqual(got, want, what);
    await p.tick(16);
  }
}

const focusBack = (p, key) => becomes(p, () => document.activeElement.dataset.key ?? null, key, `the focus goes to ${key}`);

// What each control shows. The region menu: the region it reads, and whether channel 36
// (not allowed in the USA, allowed in Canada) is disabled. The slider: its value, its
// label, and the transmit power the drawer's head reads from the unit. The switch: on or off.
const SHOWS = {
  zone: () => {
    const menu = document.querySelector("#drawer [data-key=zone]");
    return [menu.options[menu.selectedIndex].text, document.querySelector("#drawer [data-key=ch-36]").disabled];
  },
  tpc: () => {
    const head = [...document.querySelectorAll(".drawer__live .stat")].find((s) => s.querySelector(".stat__label").textContent === "Transmit power");
    return [document.querySelector("#drawer [data-key=tpc]").value, document.querySelector("#tpc-value").textContent,
      head.querySelector(".stat__value").textContent];
  },
  quenzo: () => document.querySelector("#drawer [data-key=quenzo]").getAttribute("aria-checked"),
  delay: () => document.querySelector("#drawer [data-key=delay]").value,
};

// How the change is made, ending with the focus given back to the control. A question
// takes the focus when `ask` asks it; `answer` answers it.
async function answered(p, key, ask, answer) {
  await ask();
  await focusBack(p, `${key}-yes`);
  await answer();
  await focusBack(p, key);
}

const enter = (p) => () => p.page.keyboard.press("Enter");
const regionByKeys = (p) => answered(p, "zone", async () => {
  await p.page.focus("[data-key=zone]");
  await p.page.keyboard.press("ArrowDown");
}, enter(p));
const regionByPointer = (p) => answered(p, "zone", () => p.page.selectOption("[data-key=zone]", "2"), () => p.page.click("[data-key=zone-yes]"));
const quenzoByKeys = (p) => answered(p, "quenzo", async () => {
  await p.page.focus("[data-key=quenzo]");
  await p.page.keyboard.press("Enter");
}, enter(p));

// Set leaves the field, so that it can show the delay being set and then the unit's.
async function delayTyped(p) {
  await p.page.fill("[data-key=delay]", "20");
  await p.page.keyboard.press("Enter");
}

async function powerByKeys(p) {
  await p.page.focus("[data-key=tpc]");
  await p.page.keyboard.press("ArrowRight");
  await p.page.keyboard.press("ArrowRight");
}

// Each on Stage left (region USA, power +5, Quenzo off) unless it names another unit:
// the change, how the unit answers, what the control shows while the answer is awaited
// and once it has come, and where the focus is meanwhile when not on the control.
const REFUSED = "the unit reports zone USA";
const CASES = [
  { name: "region by keys, answered", control: "zone", change: regionByKeys, how: {},
    awaited: ["Canada", true], answered: ["Canada", false] },
  { name: "region by keys, answered, reported later", control: "zone", change: regionByKeys, how: { report: false },
    awaited: ["Canada", true], answered: ["Canada", false] },
  { name: "region by keys, refused", control: "zone", change: regionByKeys, how: { refuse: REFUSED },
    awaited: ["Canada", true], answered: ["USA", true], notice: REFUSED },
  { name: "region by the pointer, answered", control: "zone", change: regionByPointer, how: {},
    awaited: ["Canada", true], answered: ["Canada", false] },
  { name: "power by keys, answered", control: "tpc", change: powerByKeys, how: {},
    awaited: ["7", "+7", "+5"], answered: ["7", "+7", "+7"] },
  { name: "power by keys, refused", control: "tpc", change: powerByKeys, how: { refuse: "the unit reports TPC 5" },
    awaited: ["7", "+7", "+5"], answered: ["5", "+5", "+5"], notice: "the unit reports TPC 5" },
  // A switch shows the unit's state alone: it turns when the unit reports.
  { name: "Quenzo by keys, answered", control: "quenzo", change: quenzoByKeys, how: {},
    awaited: "false", answered: "true" },
  { name: "Quenzo by keys, refused", control: "quenzo", change: quenzoByKeys, how: { refuse: "the unit reports Quenzo off" },
    awaited: "false", answered: "false", notice: "the unit reports Quenzo off" },
  // Wedge 2's delay is 12.5 ms.
  { name: "delay typed and set, answered", unit: "Wedge 2", control: "delay", focus: "BODY", change: delayTyped, how: {},
    awaited: "20", answered: "20" },
  { name: "delay typed and set, refused", unit: "Wedge 2", control: "delay", focus: "BODY", change: delayTyped,
    how: { refuse: "the unit reports a delay of 12.5 ms (600 samples)" },
    awaited: "20", answered: "12.5", notice: "the unit reports a delay of 12.5 ms (600 samples)" },
];

test("a control shows the value being set, then the unit's, however late the unit answers", async (t) => {
  for (const c of CASES) await t.test(c.name, async () => {
    const p = await openPage(env.browser, env.origin, { query: `?demo&select=${encodeURIComponent(c.unit ?? "Stage left")}` });
    const { page } = p;
    await page.evaluate(() => omvelaPreview.holdAnswers());
    await becomes(p, () => !!document.querySelector(`#drawer [data-key=zone]`), true, "the drawer shows Stage left");
    await c.change(p);
    await becomes(p, () => omvelaPreview.awaiting(), 1, "the setting waits for the unit");
    await becomes(p, SHOWS[c.control], c.awaited, "while the unit's answer is awaited");
    assert.equal(await active(page), c.focus ?? c.control);
    // The unit reports at its pace meanwhile, its old value still.
    await p.tick(1000);
    assert.deepEqual(await page.evaluate(SHOWS[c.control]), c.awaited, "reports of the old value change nothing");

    assert.equal(await page.evaluate((how) => omvelaPreview.answer(how), c.how), true);
    // Nothing between the value being set and the unit's answer.
    await becomes(p, SHOWS[c.control], c.answered, "once the unit has answered", c.awaited);
    assert.equal(await active(page), c.focus ?? c.control, "the control keeps the focus");
    assert.deepEqual(await texts(page, ".toast--error"), c.notice ? [c.notice] : []);
    if (c.name === "region by keys, answered") await shoot(page, "drawer-region-answered-1360");
    if (c.name === "region by keys, refused") await shoot(page, "drawer-region-refused-1360");
    await clean(p);
  });
});
