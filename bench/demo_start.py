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
import json, os, random, shutil, socket, statistics, subprocess, sys, tempfile, time, urllib.request

build = sys.argv[1]
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
omvela = os.path.abspath(os.path.join(build, "omvela"))
UNITS = 7

for tool in ("xvfb-run", "WebKitWebDriver"):
    if shutil.which(tool) is None:
        sys.exit(f"demo start: {tool} is not installed")

def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]

def request(port, method, path, body=None, timeout=90):
    data = json.dumps(body).encode() if body is not None else None
    req = urllib.request.Request(f"http://127.0.0.1:{port}{path}", data=data, method=method,
                                 headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=timeout) as answer:
        return json.loads(answer.read())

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

home = tempfile.mkdtemp(prefix="omvela-demo-start-")
env = {**os.environ, "NO_COLOR": "1"}
for name in ("XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME"):
    env[name] = os.path.join(home, name.lower())
    os.makedirs(env[name])
port = free_port()
driver = subprocess.Popen(["xvfb-run", "-a", "-n", str(100 + random.randrange(5000)),
                           "-s", "-screen 0 1600x1000x24", "WebKitWebDriver", f"--port={port}"],
                          env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
try:
    deadline = time.monotonic() + 60
    while True:
        try:
            request(port, "GET", "/status", timeout=2)
            break
        except OSError:
            if time.monotonic() > deadline:
                sys.exit("demo start: WebKitWebDriver did not come up")
            time.sleep(0.1)

    samples = []
    for run in range(runs + 1):
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": omvela, "args": ["--demo"]}}}}
        started = time.time() * 1000
        session = request(port, "POST", "/session", caps)["value"]["sessionId"]
        try:
            seen = request(port, "POST", f"/session/{session}/execute/async",
                           {"script": WATCH, "args": [UNITS]}, timeout=60)["value"]
        finally:
            request(port, "DELETE", f"/session/{session}", timeout=30)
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
finally:
    os.killpg(driver.pid, 15)
    driver.wait()
    shutil.rmtree(home, ignore_errors=True)
