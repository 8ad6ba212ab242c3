#!/usr/bin/env bash
# The cost of the hardening flags: builds three benchmarks of parsing paths (the EMV tag sections'
# codec, the packet layer's frame receiver, the receiver's WebSocket round trip) in two Release trees, once with the hardening flags
# (ZEM_HARDENING=ON, the default) and once without, runs the two builds in turn and prints, per
# benchmark, the ratio of the hardened real time to the plain one: of the median of each side's
# runs, and of the fastest (on a busy machine the least disturbed) run of each side.
#
# Usage: bash bench/hardening-pair.sh [ROUNDS]   (default 3 rounds of 5 repetitions per build)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
rounds=${1:-3}
benches=(emv_codec_bench packet_bench websocket_bench)
# What each benchmark runs of itself: the WebSocket one only its round trips (its idle connections
# measure memory, not time).
declare -A filters=([websocket_bench]=RoundTrip)

for flavour in hardened plain; do
  hardening=ON
  [[ $flavour == plain ]] && hardening=OFF
  cmake -S . -B "build-bench-$flavour" -DCMAKE_BUILD_TYPE=Release -DZEM_HARDENING=$hardening >/dev/null
  cmake --build "build-bench-$flavour" -j "$(nproc)" --target "${benches[@]}" >/dev/null
done

results=$(mktemp -d "${TMPDIR:-/tmp}/zem-hardening-pair.XXXXXX")
trap 'rm -rf "$results"' EXIT
for ((round = 1; round <= rounds; round++)); do
  for bench in "${benches[@]}"; do
    for flavour in hardened plain; do
      "build-bench-$flavour/bench/$bench" --benchmark_repetitions=5 --benchmark_filter="${filters[$bench]:-.}" \
        --benchmark_out="$results/$bench-$flavour-$round.json" --benchmark_out_format=json >/dev/null
    done
  done
done

python3 - "$results" <<'EOF'
import glob, json, os, statistics, sys

times = {}
for path in glob.glob(os.path.join(sys.argv[1], "*.json")):
    flavour = os.path.basename(path).rsplit("-", 2)[1]
    for run in json.load(open(path))["benchmarks"]:
        if run.get("run_type") == "iteration":
            times.setdefault(run["run_name"], {}).setdefault(flavour, []).append(run["real_time"])
print(f"{'real time':34} {'median: hardened':>16} {'plain':>10} {'ratio':>6}"
      f" {'fastest: hardened':>18} {'plain':>10} {'ratio':>6}")
for name in sorted(times):
    hardened, plain = times[name]["hardened"], times[name]["plain"]
    median = statistics.median(hardened), statistics.median(plain)
    fastest = min(hardened), min(plain)
    print(f"{name:34} {median[0]:16.1f} {median[1]:10.1f} {median[0] / median[1]:6.3f}"
          f" {fastest[0]:18.1f} {fastest[1]:10.1f} {fastest[0] / fastest[1]:6.3f}")
EOF
