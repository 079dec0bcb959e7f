#!/usr/bin/env python3
"""How long `omvela --demo` takes from its start to the board drawn with the demo's
seven units, in the real window under Xvfb. WebKit's WebDriver starts the app (as the
window tests do) and the page is watched from inside: at every animation frame a script
counts the board's unit strips, and the frame that first shows seven marks the moment.
Also reported, from the page's own clock: when its document began to load (how long the
process, GTK and WebKit took to come up) and when it had loaded. The WebDriver session
is asked for just before the app starts, so its own set-up counts against the app. The
demo's units and modules listen on 127.0.0.1 only.
Usage: bench/demo_start.py BUILD_DIR [RUNS]   (one more run first, as a warm-up)"""
import os, statistics, subprocess, sys, time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "tools"))
from webdriver import Driver

build = sys.argv[1]
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
omvela = os.path.abspath(os.path.join(build, "omvela"))
UNITS = 7

# Resolves at the first animation frame whose board has every unit's strip, with the
# wall-clock time of that frame and the page's own load times, all in ms since the epoch.
WATCH = """
const done = arguments[arguments.length - 1];
const units = arguments[0];
const t = performance.timing;
const first = document.querySelectorAll('#board [data-id]').length >= units;
const look = () => {
  if (document.querySelectorAll('#board [data-id]').length >= units) {
    done({drawn: Date.now(), navigation: t.navigationStart, loaded: t.loadEventEnd || null, already: first});
  } else {
    requestAnimationFrame(look);
  }
};
look();
"""

try:
    driver = Driver()
except RuntimeError as e:
    sys.exit(f"demo start: {e}")
with driver:
    samples = []
    for run in range(runs + 1):
        started = time.time() * 1000
        session = driver.open(omvela, ["--demo"])
        try:
            seen = session.run_async(WATCH, UNITS, timeout=60)
        finally:
            session.close()
            # The next run starts only once this app has ended: one still shutting down
            # holds the demo's ports and would keep the next one from starting.
            wait_until = time.monotonic() + 20
            while subprocess.run(["pgrep", "-f", f"^{omvela} "], stdout=subprocess.DEVNULL).returncode == 0:
                if time.monotonic() > wait_until:
                    sys.exit("demo start: the app did not end after its session")
                time.sleep(0.05)
        if seen["already"]:
            # Drawn before the page could be watched: the figure would only be a bound.
            print(f"run {run}: the board was drawn before it could be watched", file=sys.stderr)
            continue
        sample = {"drawn": seen["drawn"] - started, "navigation": seen["navigation"] - started,
                  "loaded": (seen["loaded"] - started) if seen["loaded"] else None}
        print(f"run {run}: " + ", ".join(f"{k} {v:.0f} ms" for k, v in sample.items() if v is not None),
              file=sys.stderr)
        if run > 0:
            samples.append(sample)
    if not samples:
        sys.exit("demo start: no run could be measured")

    def median(key):
        values = [s[key] for s in samples if s[key] is not None]
        return statistics.median(values) if values else float("nan")
    drawn = [s["drawn"] for s in samples]
    print(f"demo start: board with {UNITS} units drawn after median {median('drawn'):.0f} ms "
          f"(best {min(drawn):.0f}, worst {max(drawn):.0f}, {len(samples)} runs); "
          f"page began loading at {median('navigation'):.0f} ms, loaded at {median('loaded'):.0f} ms")
