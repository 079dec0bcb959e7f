#!/usr/bin/env python3
"""Units one app backend keeps live: adds UNITS simulated units through omvela-bridge,
times until every one is online, reads the backend's memory per unit, then counts the
"unit" events per second while every linked receiver's signal moves. All traffic stays
on 127.0.0.1. Usage: bench/bridge_bench.py BUILD_DIR [UNITS] [SECONDS]"""
import json, os, select, socket, subprocess, sys, time

build, units = sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 200
listen_s = float(sys.argv[3]) if len(sys.argv) > 3 else 5.0
omvela, bridge_exe = os.path.join(build, "omvela"), os.path.join(build, "omvela-bridge")

def listening(port):
    with socket.socket() as s:
        s.settimeout(0.2)
        return s.connect_ex(("127.0.0.1", port)) == 0

def start_sim():
    kinds = ["tx" if i % 4 == 0 else "rp" if i % 4 == 3 else "rx" for i in range(units)]
    for base in (21001, 25001, 29001, 41001, 46001, 51001, 56001):
        last = base + units - 1
        if listening(base) or listening(last):
            continue
        sim = subprocess.Popen([omvela, "sim", "--port", str(base), *kinds],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(200):
            if listening(last) or sim.poll() is not None:
                break
            time.sleep(0.05)
        if listening(last):
            return sim, base
        sim.terminate()
        sim.wait()
    sys.exit(f"could not start {units} simulated units")

def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0

class Lines:
    """The bridge's output, one JSON line at a time, each with the moment it arrived: the
    moment the read that completed it returned (the output is read as it comes)."""
    def __init__(self, f):
        self.f, self.buf, self.arrived = f, b"", 0.0
    def next(self, deadline):
        while b"\n" not in self.buf:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.f], [], [], left)[0]:
                return None
            chunk = os.read(self.f.fileno(), 1 << 16)
            if not chunk:
                return None
            self.arrived = time.monotonic()
            self.buf += chunk
        line, self.buf = self.buf.split(b"\n", 1)
        return json.loads(line)

sim, base = start_sim()
bridge = subprocess.Popen([bridge_exe], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, env={**os.environ, "OMVELA_LOG": "error"})
try:
    out = Lines(bridge.stdout)
    time.sleep(0.3)
    before = rss_kib(bridge.pid)
    ids = [f"127.0.0.1:{base + i}" for i in range(units)]
    start = time.monotonic()
    calls = "".join(json.dumps({"id": i, "cmd": "add_unit", "args": {"address": a}}) + "\n"
                    for i, a in enumerate(ids))
    bridge.stdin.write(calls.encode())
    bridge.stdin.flush()
    online, deadline = set(), start + 60
    while len(online) < units:
        line = out.next(deadline)
        if line is None:
            sys.exit(f"only {len(online)} of {units} units came online")
        if line.get("event") == "unit" and line["payload"]["online"]:
            online.add(line["payload"]["id"])
    all_online_ms = (time.monotonic() - start) * 1000
    # The first signal requests settle for a second, read as they come and not counted;
    # then every "unit" event that arrives within the window counts, and none from before
    # it: the output is read all along, so nothing queued earlier is counted late.
    window_start = time.monotonic() + 1.0
    while out.next(window_start) is not None:
        pass
    after = rss_kib(bridge.pid)
    window_start = time.monotonic()
    window_end = window_start + listen_s
    events = 0
    while (line := out.next(window_end)) is not None:
        if window_start <= out.arrived < window_end:
            events += line.get("event") == "unit"
    print(f"bridge: {units} units online in {all_online_ms:.0f} ms")
    print(f"bridge: memory per unit {(after - before) / units:.1f} KiB ({before / 1024:.1f} -> {after / 1024:.1f} MiB)")
    print(f"bridge: unit events/s with signals moving {events / listen_s:.0f}")
finally:
    bridge.stdin.close()
    bridge.kill()
    bridge.wait()
    sim.send_signal(2)
    sim.wait()
