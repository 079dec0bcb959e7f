#!/usr/bin/env python3
"""The real window under a live system: what a user sees, measured in the app itself.
Simulated units (event-source) on 127.0.0.1 whose receivers report their moving signal
once a second; the real omvela app under Xvfb, started by WebKit's WebDriver as the
window tests start it; the units added through the page's own address form handler,
spread over one second, so that their reports stay spread evenly over every second. From
there on every "unit" event reaches the page the way a user's does: unit, session,
manager, the shell's inbox and its delivery into the web view.

After a warm-up, in rounds of a few seconds each:
  fps              animation frames per second (a requestAnimationFrame counter)
  long_share       share of the time spent in frames longer than 50 ms
  web_cores        processor time of WebKit's web process (the page's engine: script,
                   style, layout, paint, compositing) per second of wall time, measured
                   with the counter stopped; web_cores_counting the same with it running
  ui_cores         the same of the app's own process (backend and shell: the window's
                   thread, GTK, and WebKit's UI side that shows the web process's frames)
  xvfb_cores       the same of the X server, which draws what the window shows
each as the median over the rounds, with the lowest and the highest beside it. Beside
them, medians of the rounds without the counter: the "unit" events the page took per
second (events_per_s), the share of the page's thread in the page's own drawing
(draw_share: its frame callbacks, timed in the page) and the busiest threads of the web
process and of the app (web_threads, app_threads: cores by thread name; threads of one
name summed).

--perf DIR records one more round with perf (cpu-clock) in the web process, the app
and the X server, and writes the report by process, thread and library beside the data.
--paints watches one more round with strace for the shared memory the web process makes:
drawing without a graphics card, WebKit paints each frame's changes into a fresh shared
bitmap of the rectangle around them (4 bytes a pixel) and hands it to the window, so
their sizes tell how much of the window each frame repainted (paints: per second, median
and largest in pixels, and how many a second covered half the window or more).
--shot FILE keeps a screenshot of the window after the warm-up. --env NAME=VALUE (again
for more) starts the app with that in its environment, WebKit's own switches included, to
set one way of drawing against another.

Prints one JSON object. All traffic stays on 127.0.0.1.
Usage: bench/window_load.py BUILD_DIR [--units N] [--warmup S] [--round S] [--rounds N]
         [--interval MS] [--shot FILE] [--perf DIR] [--paints] [--env NAME=VALUE]"""
import argparse, base64, json, os, re, statistics, subprocess, sys, tempfile, time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "tools"))
from webdriver import Driver

p = argparse.ArgumentParser(usage=__doc__.rsplit("Usage: ", 1)[1])
p.add_argument("build")
p.add_argument("--units", type=int, default=1000)
p.add_argument("--warmup", type=float, default=8)
p.add_argument("--round", type=float, default=2)
p.add_argument("--rounds", type=int, default=5)
p.add_argument("--interval", type=int, default=None)
p.add_argument("--shot", default=None)
p.add_argument("--perf", default=None)
p.add_argument("--paints", action="store_true")
p.add_argument("--env", action="append", default=[])
o = p.parse_args()

omvela = os.path.abspath(os.path.join(o.build, "omvela"))
source_exe = os.path.abspath(os.path.join(o.build, "event-source"))
TICK = os.sysconf("SC_CLK_TCK")

def fail(text):
    sys.exit(f"window_load: {text}")

for exe in (omvela, source_exe):
    if not os.access(exe, os.X_OK):
        fail(f"{exe} is not built")

# ---- processes --------------------------------------------------------------------

def stat_of(pid):
    """(parent, processor ticks, name) of a process or thread, or None once it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            text = f.read()
    except OSError:
        return None
    name = text[text.index("(") + 1:text.rindex(")")]
    fields = text[text.rindex(")") + 2:].split()
    return int(fields[1]), int(fields[11]) + int(fields[12]), name

def descendants(root):
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            s = stat_of(entry)
            if s:
                parents[int(entry)] = s[0]
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        kids = [c for c, parent in parents.items() if parent == pid]
        found += kids
        todo += kids
    return found

def exe_of(pid):
    try:
        return os.readlink(f"/proc/{pid}/exe")
    except OSError:
        return ""

def ticks(pid):
    s = stat_of(pid)
    return s[1] if s else 0

def thread_ticks(pid):
    """Processor ticks by thread name (threads of one name summed)."""
    out = {}
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return out
    for tid in tids:
        s = stat_of(f"{pid}/task/{tid}")
        if s:
            out[s[2]] = out.get(s[2], 0) + s[1]
    return out

# ---- the page ---------------------------------------------------------------------

# Adds the units through the page's own handler of the address form, spread over one
# second; `done` once every call is made.
ADD = """
const [addresses, done] = [arguments[0], arguments[arguments.length - 1]];
addresses.forEach((a, i) => setTimeout(() => addUnit(a), (i * 1000) / addresses.length));
setTimeout(() => done(true), 1100);
"""

# A frame counter and a clock on the page's own drawing, started and stopped by the
# bench, and a count of the "unit" events the page took.
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "tools", "frame_counter.js")) as f:
    FRAME_COUNTER = f.read()
PROBE = """
window.__units = 0;
omvelaBridge.listen('unit', () => { window.__units += 1; });
window.__drawn = 0;
const realDraw = draw;
draw = function () {
  const t = performance.now();
  try { return realDraw(); } finally { window.__drawn += performance.now() - t; }
};
"""

def paints(web, window_pixels):
    span = max(o.round, 3)
    with tempfile.TemporaryDirectory() as tmp:
        log = os.path.join(tmp, "strace.txt")
        subprocess.run(["timeout", "-s", "INT", str(span), "strace", "-f", "-e", "trace=ftruncate", "-o", log,
                        "-p", str(web)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(log) as f:
            sizes = [int(m.group(1)) // 4 for m in re.finditer(r"ftruncate\(\d+, (\d+)\)\s*= 0", f.read())]
    if not sizes:
        return {"per_s": 0.0}
    return {"per_s": round(len(sizes) / span, 1), "median_px": statistics.median(sizes), "largest_px": max(sizes),
            "half_window_per_s": round(sum(s >= window_pixels / 2 for s in sizes) / span, 1)}

def median_spread(xs):
    return {"median": round(statistics.median(xs), 3), "min": round(min(xs), 3), "max": round(max(xs), 3)}

def main():
    source = subprocess.Popen([source_exe, str(o.units)] + ([str(o.interval)] if o.interval else []),
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        addresses = []
        for line in source.stdout:
            line = line.strip()
            if line == "ready":
                break
            addresses.append(line.split(" ")[1])
        if len(addresses) != o.units:
            fail("event-source ended before its units were ready")
        with Driver({"OMVELA_LOG": "error", **dict(e.split("=", 1) for e in o.env)}) as driver:
            measure(driver, addresses)
    except RuntimeError as e:
        fail(str(e))
    finally:
        source.stdin.close()
        try:
            source.wait(10)
        except subprocess.TimeoutExpired:
            source.kill()

def measure(driver, addresses):
    session = driver.open(omvela, [])
    run, run_async = session.run, session.run_async
    session.post("/timeouts", {"script": 60000})

    # The app, its web process and the X server, found below the driver.
    family = descendants(driver.process.pid)
    app = [pid for pid in family if exe_of(pid) == omvela]
    if len(app) != 1:
        fail(f"expected one app process, found {len(app)}")
    app = app[0]
    web = [pid for pid in descendants(app) if (stat_of(pid) or (0, 0, ""))[2].startswith("WebKitWebProces")]
    xvfb = [pid for pid in family if (stat_of(pid) or (0, 0, ""))[2] == "Xvfb"]
    if len(web) != 1 or len(xvfb) != 1:
        fail(f"expected one web process and one X server, found {len(web)} and {len(xvfb)}")
    web, xvfb = web[0], xvfb[0]

    deadline = time.monotonic() + 60
    while run("return typeof omvelaBridge === 'object' && typeof addUnit === 'function' && "
              "!!document.querySelector('#board .empty')") is not True:
        if time.monotonic() > deadline:
            fail("the page never came up")
        time.sleep(0.2)
    run(PROBE + FRAME_COUNTER)
    run_async(ADD, addresses)
    deadline = time.monotonic() + 120
    while True:
        online = run("return [...state.units.values()].filter((u) => u.online).length")
        if online == o.units:
            break
        if time.monotonic() > deadline:
            fail(f"only {online} of {o.units} units came online")
        time.sleep(0.5)
    time.sleep(o.warmup)
    if o.shot:
        with open(o.shot, "wb") as f:
            f.write(base64.b64decode(session.get("/screenshot")))

    def windowed(body):
        t0, w0, a0, x0 = time.monotonic(), ticks(web), ticks(app), ticks(xvfb)
        th0, ah0 = thread_ticks(web), thread_ticks(app)
        page0 = run("return [window.__units, window.__drawn, performance.now()]")
        extra = body()
        page1 = run("return [window.__units, window.__drawn, performance.now()]")
        t1, w1, a1, x1 = time.monotonic(), ticks(web), ticks(app), ticks(xvfb)
        th1, ah1 = thread_ticks(web), thread_ticks(app)
        span = t1 - t0
        cores = lambda a, b: (b - a) / TICK / span
        return {"web": cores(w0, w1), "ui": cores(a0, a1), "xvfb": cores(x0, x1),
                "events": (page1[0] - page0[0]) / span,
                "draw": (page1[1] - page0[1]) / (page1[2] - page0[2]),
                "threads": {n: cores(th0.get(n, 0), t) for n, t in th1.items()},
                "app_threads": {n: cores(ah0.get(n, 0), t) for n, t in ah1.items()}, **extra}

    def counted():
        run("window.__startFrames()")
        time.sleep(o.round)
        t = run("return window.__stopFrames()")
        if len(t) < 2:
            return {"fps": 0.0, "long": 1.0}
        gaps = [b - a for a, b in zip(t, t[1:])]
        span = t[-1] - t[0]
        return {"fps": len(gaps) * 1000 / span, "long": sum(g for g in gaps if g > 50) / span}

    framed = [windowed(counted) for _ in range(o.rounds)]
    quiet = [windowed(lambda: time.sleep(o.round) or {}) for _ in range(o.rounds)]

    def busiest(key):
        threads = {name: statistics.median(q[key].get(name, 0) for q in quiet)
                   for name in set().union(*(q[key] for q in quiet))}
        return {n: round(c, 3) for n, c in sorted(threads.items(), key=lambda nc: -nc[1])[:12] if c >= 0.01}
    result = {
        "units": o.units, "round_s": o.round, "rounds": o.rounds,
        "events_per_s": round(statistics.median(q["events"] for q in quiet), 1),
        "fps": median_spread([f["fps"] for f in framed]),
        "long_share": median_spread([f["long"] for f in framed]),
        "web_cores": median_spread([q["web"] for q in quiet]),
        "web_cores_counting": median_spread([f["web"] for f in framed]),
        "ui_cores": median_spread([q["ui"] for q in quiet]),
        "xvfb_cores": median_spread([q["xvfb"] for q in quiet]),
        "draw_share": round(statistics.median(q["draw"] for q in quiet), 3),
        "web_threads": busiest("threads"),
        "app_threads": busiest("app_threads"),
    }

    if o.paints:
        result["paints"] = paints(web, run("return innerWidth * innerHeight"))

    if o.perf:
        os.makedirs(o.perf, exist_ok=True)
        data = os.path.join(o.perf, "window.perf.data")
        subprocess.run(["perf", "record", "-q", "-e", "cpu-clock", "-F", "997", "-g", "-o", data,
                        "-p", f"{web},{app},{xvfb}", "--", "sleep", str(max(o.round, 4))],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        for sort, name in (("pid,comm", "by_thread"), ("pid,dso", "by_library"), ("pid,dso,sym", "by_symbol")):
            with open(os.path.join(o.perf, f"window.{name}.txt"), "w") as f:
                subprocess.run(["perf", "report", "-i", data, "--no-children", "--stdio", "-g", "none",
                                "--percent-limit", "0.5", "--sort", sort], stdout=f, stderr=subprocess.DEVNULL)
    session.close()
    print(json.dumps(result))

main()
