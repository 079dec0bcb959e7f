#!/usr/bin/env python3
"""One unit that reports at line rate beside units that report once a second: adds
them all through omvela-bridge, then over a window counts the "unit" events of the
flooding unit and of the others, the bytes the backend writes for the window and the
backend's CPU time. All traffic stays on 127.0.0.1.
Usage: bench/flood_bench.py BUILD_DIR [UNITS] [SECONDS]"""
import json, os, select, subprocess, sys, time

build = sys.argv[1]
units = int(sys.argv[2]) if len(sys.argv) > 2 else 20
window = float(sys.argv[3]) if len(sys.argv) > 3 else 5.0
bridge_exe = os.path.join(build, "omvela-bridge")
ticks = os.sysconf("SC_CLK_TCK")

def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / ticks

def reports_sent():
    flood.stdin.write("\n")
    flood.stdin.flush()
    return int(flood.stdout.readline().split()[1])

def start(args):
    p = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    lines = []
    while (line := p.stdout.readline().strip()) != "ready":
        if not line:
            sys.exit(f"{args[0]} did not start")
        lines.append(line)
    return p, lines

flood, flood_lines = start([os.path.join(build, "flood-unit")])
steady, steady_lines = start([os.path.join(build, "event-source"), str(units)])
flood_id = flood_lines[0]
steady_ids = [line.split()[1] for line in steady_lines]
bridge = subprocess.Popen([bridge_exe], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, env={**os.environ, "OMVELA_LOG": "error"})
try:
    calls = "".join(json.dumps({"id": i, "cmd": "add_unit", "args": {"address": a}}) + "\n"
                    for i, a in enumerate(steady_ids + [flood_id]))
    bridge.stdin.write(calls.encode())
    bridge.stdin.flush()
    fd, buf = bridge.stdout.fileno(), b""

    def read_for(seconds, count):
        """Reads the backend's output for `seconds`; counts it when `count`."""
        global buf
        end = time.monotonic() + seconds
        tally = {"bytes": 0, "flood": 0, "steady": 0, "gaps": [], "last": None}
        while (left := end - time.monotonic()) > 0:
            if not select.select([fd], [], [], left)[0]:
                continue
            chunk = os.read(fd, 1 << 20)
            if not chunk:
                sys.exit("the backend ended")
            now = time.monotonic()
            tally["bytes"] += len(chunk)
            buf += chunk
            *lines, buf = buf.split(b"\n")
            for line in lines:
                message = json.loads(line)
                if message.get("event") != "unit":
                    continue
                if message["payload"]["id"] == flood_id:
                    tally["flood"] += 1
                    if tally["last"] is not None:
                        tally["gaps"].append(now - tally["last"])
                    tally["last"] = now
                else:
                    tally["steady"] += 1
        return tally

    read_for(3.0, False)  # every unit online, first reads settled
    cpu_before, sent_before = cpu_seconds(bridge.pid), reports_sent()
    t = read_for(window, True)
    cpu = (cpu_seconds(bridge.pid) - cpu_before) / window
    reports = (reports_sent() - sent_before) / window
    longest_gap = max(t["gaps"]) * 1000 if t["gaps"] else float("nan")
    print(f"flood: reports the backend took from the flooding unit per second {reports:.0f}")
    print(f"flood: flooding unit events/s {t['flood'] / window:.0f}")
    print(f"flood: other units' events/s per unit {t['steady'] / window / units:.2f} ({units} units)")
    print(f"flood: backend output {t['bytes'] / window / 1e6:.2f} MB/s")
    print(f"flood: backend CPU {cpu * 100:.0f} % of one core, {cpu * 1e6 / max(reports, 1):.2f} us per report")
    print(f"flood: longest gap between the flooding unit's events {longest_gap:.0f} ms")
finally:
    bridge.stdin.close()
    bridge.kill()
    bridge.wait()
    for p in (flood, steady):
        p.stdin.close()
        p.wait()
