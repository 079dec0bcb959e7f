// The version button and the update card in chromium, in each of the preview's updater
// modes (`?update=`): checking, downloading, ready, put away for later, and a restart
// that fails.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { serve, launch, openPage, shoot, clean, texts } from "./harness.mjs";

let server, origin, browser;

before(async () => {
  ({ server, origin } = await serve());
  browser = await launch();
});
after(async () => {
  await browser.close();
  server.close();
});

const toasts = (page, error) => texts(page, error ? ".toast--error" : ".toast:not(.toast--error)");
const UNITS = "The units keep running; signal history and alerts start again.";
const HOURS_2 = 2 * 60 * 60 * 1000;

test("a copy that wasn't installed shows its version and asks the updater nothing", async () => {
  const p = await openPage(browser, origin);
  const { page } = p;
  assert.equal(await page.textContent("#version-btn"), "0.1.0");
  assert.equal(await page.getAttribute("#version-btn", "title"), "Check for updates");
  assert.equal(await page.isHidden("#update"), true);
  await page.evaluate(() => {
    window.__checks = 0;
    const real = omvelaPreview.invoke;
    omvelaPreview.invoke = (cmd, args) => ((cmd === "update_check" && window.__checks++), real.call(omvelaPreview, cmd, args));
  });
  await page.click("#version-btn");
  await p.tick();
  assert.deepEqual(await toasts(page), ["This copy wasn't installed, so it doesn't update itself."]);
  assert.equal(await page.evaluate(() => window.__checks), 0);
  await clean(p);
});

test("a release ready at start shows the card; Later puts it away for two hours", async () => {
  const p = await openPage(browser, origin, { query: "?update=ready" });
  const { page } = p;
  assert.equal(await page.isVisible("#update"), true);
  assert.equal(await page.textContent(".update__label"), "Update ready");
  assert.equal(await page.textContent(".update__title"), "Version 0.2.0");
  assert.equal(await page.textContent(".update__text"), `Restart now to install it, or it installs when you next close the app. ${UNITS}`);
  assert.deepEqual(await texts(page, ".update__actions .btn"), ["Restart now", "Later"]);
  await shoot(page, "update-card");

  // A redraw with the card unchanged keeps the focus on its button.
  await page.focus("[data-act=update-later]");
  await page.evaluate(() => { render(); });
  await p.tick(2000);
  assert.equal(await page.evaluate(() => document.activeElement.dataset.act), "update-later");

  await page.click("[data-act=update-later]");
  await p.tick();
  assert.equal(await page.isHidden("#update"), true);
  await p.page.clock.runFor(HOURS_2 - 2000);
  assert.equal(await page.isHidden("#update"), true);
  // Back at the first tick of the page's one-second timer after the two hours.
  await p.page.clock.runFor(3100);
  assert.equal(await page.isVisible("#update"), true);

  // Put away again, a check from the button that finds it ready brings it back at once.
  await page.click("[data-act=update-later]");
  await p.tick();
  await page.click("#version-btn");
  await p.tick();
  assert.equal(await page.textContent("#version-btn"), "Checking…");
  assert.equal(await page.isDisabled("#version-btn"), true);
  await p.tick(600);
  assert.equal(await page.textContent("#version-btn"), "0.1.0");
  assert.equal(await page.isVisible("#update"), true);
  await clean(p);
});

test("a restart that fails says why on the card, and trying again clears the reason", async () => {
  const p = await openPage(browser, origin, { query: "?update=mac" });
  const { page } = p;
  assert.equal(await page.textContent(".update__text"), `Restart the app to install it. ${UNITS}`);
  await page.click("[data-act=update-restart]");
  await p.tick();
  assert.equal(await page.textContent("[data-act=update-restart]"), "Restarting…");
  assert.equal(await page.isDisabled("[data-act=update-restart]"), true);
  await p.tick(800);
  assert.equal(await page.textContent(".update__text"), `Couldn't restart into it: the preview can't restart itself ${UNITS}`);
  assert.equal(await page.textContent("[data-act=update-restart]"), "Try again");
  assert.deepEqual(await toasts(page, true), []);
  await shoot(page, "update-card-failed");
  await page.click("[data-act=update-restart]");
  await p.tick();
  assert.equal(await page.textContent(".update__text"), `Restart the app to install it. ${UNITS}`);
  assert.equal(await page.textContent("[data-act=update-restart]"), "Restarting…");
  await p.tick(800);
  // A newer release gets a fresh card.
  await page.evaluate(() => onUpdate({ ...state.update, ready: "0.3.0" }));
  await p.tick();
  assert.equal(await page.textContent(".update__title"), "Version 0.3.0");
  assert.equal(await page.textContent("[data-act=update-restart]"), "Restart now");
  await clean(p);
});

test("a check that downloads a release follows its progress on the button, then shows the card", async () => {
  const p = await openPage(browser, origin, { query: "?update=new" });
  const { page } = p;
  assert.equal(await page.isHidden("#update"), true);
  await page.click("#version-btn");
  await p.tick();
  assert.equal(await page.textContent("#version-btn"), "Checking…");
  const seen = [];
  for (let i = 0; i < 4; i++) {
    await p.tick(300);
    seen.push(await page.textContent("#version-btn"));
  }
  // The last step is ready at once, so 100 % is drawn over by the version.
  assert.deepEqual(seen, ["Downloading 0%", "Downloading 35%", "Downloading 70%", "0.1.0"]);
  assert.equal(await page.isVisible("#update"), true);
  assert.equal(await page.textContent(".update__title"), "Version 0.2.0");
  assert.deepEqual(await toasts(page), []);
  await clean(p);
});

test("a check that finds nothing newer says so for 3.5 s; a failed one shows its error for 7 s", async () => {
  const p = await openPage(browser, origin, { query: "?update=current" });
  const { page } = p;
  await page.click("#version-btn");
  await p.tick(600);
  assert.deepEqual(await toasts(page), ["Version 0.1.0 is the latest."]);
  await p.tick(3500);
  assert.deepEqual(await toasts(page), []);

  await page.evaluate(() => {
    const real = omvelaPreview.invoke;
    omvelaPreview.invoke = (cmd, args) => cmd === "update_check"
      ? Promise.resolve({ ...state.update, phase: "idle", error: "feed: HTTP 404" })
      : real.call(omvelaPreview, cmd, args);
  });
  await page.click("#version-btn");
  await p.tick();
  assert.deepEqual(await toasts(page, true), ["Couldn't check for updates: feed: HTTP 404"]);
  await p.tick(6900);
  assert.equal(await page.locator(".toast").count(), 1);
  await p.tick(200);
  assert.equal(await page.locator(".toast").count(), 0);

  // A check that answers at once because a background one runs says nothing.
  await page.evaluate(() => {
    omvelaPreview.invoke = (cmd) => cmd === "update_check"
      ? Promise.resolve({ ...state.update, phase: "downloading", percent: 35, error: null })
      : Promise.reject("unexpected");
  });
  await page.click("#version-btn");
  await p.tick();
  assert.equal(await page.locator(".toast").count(), 0);
  assert.equal(await page.textContent("#version-btn"), "0.1.0");
  await clean(p);
});
