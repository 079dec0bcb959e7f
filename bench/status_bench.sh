#!/usr/bin/env bash
# How `status` scales with the number of units: times `omvela status --no-names` over
# 200 simulated units against the same over one, and reports the peak memory of each.
# The same is timed for status-reference (one epoll loop, the same exchanges), the
# least a client can spend: the cost of each extra unit is compared side by side.
# With OMVELA_BENCH_BASELINE naming another build of omvela (an earlier commit's, say),
# that one is timed in the same turns, so a change is seen before and after in one run.
# All traffic stays on 127.0.0.1. Usage: bench/status_bench.sh [UNITS] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
units=${1:-200}
runs=${2:-10}

cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DOMVELA_TESTS=OFF >/dev/null
cmake --build build-bench -j "$(nproc)" --target omvela status-reference >/dev/null
omvela=./build-bench/omvela
reference=./build-bench/status-reference

sim_pid=""
sim_log=$(mktemp)
cleanup() {
  rm -f "$sim_log"
  if [ -n "$sim_pid" ]; then
    kill -INT "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT

listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

kinds=()
for ((i = 0; i < units; i++)); do
  case $((i % 4)) in 0) kinds+=(tx) ;; 3) kinds+=(rp) ;; *) kinds+=(rx) ;; esac
done
port=""
for base in 20001 24001 28001 40001 45001 50001 55001; do
  last=$((base + units - 1))
  if listening "$base" || listening "$last"; then continue; fi
  "$omvela" sim --port "$base" "${kinds[@]}" >"$sim_log" 2>&1 &
  sim_pid=$!
  for _ in $(seq 100); do
    listening "$last" && break
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.05
  done
  if listening "$last"; then port=$base; break; fi
  wait "$sim_pid" 2>/dev/null || true
  sim_pid=""
done
[ -n "$port" ] || { echo "could not start $units simulated units:" >&2; cat "$sim_log" >&2; exit 1; }

all=()
for ((i = 0; i < units; i++)); do all+=("127.0.0.1:$((port + i))"); done

python3 - "$omvela" "$reference" "$runs" "${all[@]}" <<'PY'
import os, resource, statistics, subprocess, sys, time

omvela, reference, runs, addrs = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4:]
status = [omvela, "status", "--no-names"]

baseline = os.environ.get("OMVELA_BENCH_BASELINE", "")
baseline_status = [baseline, "status", "--no-names"]

def peak_kib(targets, cmd=status):
    # A child started from this interpreter inherits its peak size; GNU time measures
    # omvela alone.
    if not os.path.exists("/usr/bin/time"):
        return None
    out = subprocess.run(["/usr/bin/time", "-f", "%M", *cmd, *targets],
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=True)
    return int(out.stderr.decode().strip().splitlines()[-1])

def cpu_of_children():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime

def run_once(cmd, targets):
    cpu = cpu_of_children()
    start = time.perf_counter()
    proc = subprocess.run([*cmd, *targets], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    took = time.perf_counter() - start
    if proc.returncode != 0 or proc.stderr:
        sys.exit(f"{cmd[0]} failed: {proc.stderr.decode(errors='replace')}")
    return took, cpu_of_children() - cpu

def rss(kib):
    return "n/a (no /usr/bin/time)" if kib is None else f"{kib / 1024:.1f} MiB"

# The four runs are taken in turns, so that a change in the machine's load touches
# each alike; start-up alone varies by more than 199 units cost, so the best runs
# are reported beside the medians.
cases = [(status, addrs[:1]), (status, addrs), ([reference], addrs[:1]), ([reference], addrs)]
if baseline:
    cases += [(baseline_status, addrs[:1]), (baseline_status, addrs)]
samples = [[] for _ in cases]
for _ in range(runs):
    for i, (cmd, targets) in enumerate(cases):
        samples[i].append(run_once(cmd, targets))
def summary(s):
    times = [t for t, _ in s]
    return statistics.median(times), min(times), statistics.median(c for _, c in s)
one, many, ref_one, ref_many = (summary(s) for s in samples[:4])
print(f"status of   1 unit : median {one[0]*1000:7.1f} ms  (best {one[1]*1000:.1f} ms)  peak RSS {rss(peak_kib(addrs[:1]))}")
print(f"status of {len(addrs):3} units: median {many[0]*1000:7.1f} ms  (best {many[1]*1000:.1f} ms)  peak RSS {rss(peak_kib(addrs))}")
extra = len(addrs) - 1
def per_unit(a, b, at):
    return (b[at] - a[at]) * 1000 / extra
print(f"per extra unit: status {per_unit(one, many, 0):.3f} ms wall, {per_unit(one, many, 2):.3f} ms CPU; "
      f"reference {per_unit(ref_one, ref_many, 0):.3f} ms wall, {per_unit(ref_one, ref_many, 2):.3f} ms CPU "
      f"(best runs: status {per_unit(one, many, 1):.3f} ms, reference {per_unit(ref_one, ref_many, 1):.3f} ms; "
      f"reference 1 unit {ref_one[0]*1000:.1f} ms, {len(addrs)} units {ref_many[0]*1000:.1f} ms)")
if baseline:
    base_one, base_many = (summary(s) for s in samples[4:])
    print(f"baseline per extra unit: status {per_unit(base_one, base_many, 0):.3f} ms wall, "
          f"{per_unit(base_one, base_many, 2):.3f} ms CPU; peak RSS 1 unit {rss(peak_kib(addrs[:1], baseline_status))}, "
          f"{len(addrs)} units {rss(peak_kib(addrs, baseline_status))}")
ratio = many[0] / one[0]
print(f"ratio {ratio:.2f} (target: at most 3)")
sys.exit(0 if ratio <= 3 else 1)
PY
