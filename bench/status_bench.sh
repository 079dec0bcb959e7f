#!/usr/bin/env bash
# How `status` scales with the number of units: times `omvela status --no-names` over
# 200 simulated units against the same over one, and reports the peak memory of each.
# All traffic stays on 127.0.0.1. Usage: bench/status_bench.sh [UNITS] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
units=${1:-200}
runs=${2:-10}

cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DOMVELA_TESTS=OFF >/dev/null
cmake --build build-bench -j "$(nproc)" --target omvela >/dev/null
omvela=./build-bench/omvela

sim_pid=""
cleanup() {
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
for base in 40001 45001 50001 55001; do
  last=$((base + units - 1))
  if listening "$base" || listening "$last"; then continue; fi
  "$omvela" sim --port "$base" "${kinds[@]}" >/dev/null 2>&1 &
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
[ -n "$port" ] || { echo "could not start $units simulated units" >&2; exit 1; }

all=()
for ((i = 0; i < units; i++)); do all+=("127.0.0.1:$((port + i))"); done

python3 - "$omvela" "$runs" "${all[@]}" <<'PY'
import os, resource, statistics, subprocess, sys, time

omvela, runs, addrs = sys.argv[1], int(sys.argv[2]), sys.argv[3:]

def measure(targets):
    times, peaks = [], []
    for _ in range(runs):
        start = time.perf_counter()
        proc = subprocess.Popen([omvela, "status", "--no-names", *targets],
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        _, _, usage = os.wait4(proc.pid, 0)
        times.append(time.perf_counter() - start)
        peaks.append(usage.ru_maxrss)  # KiB on Linux
        err = proc.stderr.read()
        if err:
            sys.exit(f"status failed: {err.decode(errors='replace')}")
    return statistics.median(times), min(times), max(peaks)

one = measure(addrs[:1])
many = measure(addrs)
print(f"status of   1 unit : median {one[0]*1000:7.1f} ms  (best {one[1]*1000:.1f} ms)  peak RSS {one[2]/1024:.1f} MiB")
print(f"status of {len(addrs):3} units: median {many[0]*1000:7.1f} ms  (best {many[1]*1000:.1f} ms)  peak RSS {many[2]/1024:.1f} MiB")
ratio = many[0] / one[0]
print(f"ratio {ratio:.2f} (target: at most 3)")
sys.exit(0 if ratio <= 3 else 1)
PY
