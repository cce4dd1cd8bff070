#!/usr/bin/env bash
# Builds the fuzz targets (preset "fuzz") and runs each one, as many at a time as there are cores.
#   ./scripts/fuzz.sh [seconds]   each target for that long (default 60)
#   ./scripts/fuzz.sh --runs N    each target for N inputs from a fixed seed (what CI runs)
# The seeds in fuzz/corpus/<target> stay as they are; new inputs go to build/fuzz/corpus/<target>
# and an input that fails is saved in build/fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" = --runs ]; then
  limit=(-runs="${2:?--runs needs a number}" -seed=1)
else
  limit=(-max_total_time="${1:-60}")
fi
jobs=${KIVO_JOBS:-$(nproc)}
out=build/fuzz

./scripts/install-deps.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"

rm -rf "$out/logs"
mkdir -p "$out/logs" "$out/artifacts"

# -timeout makes an input that runs for 10 s a reported hang.
run_target() {
  local target=$1
  mkdir -p "$out/corpus/$target"
  "$out/fuzz/fuzz_$target" "${limit[@]}" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$out/artifacts/$target-" "$out/corpus/$target" "fuzz/corpus/$target" \
    >"$out/logs/$target.log" 2>&1 || touch "$out/logs/$target.failed"
}

for dir in fuzz/corpus/*/; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  run_target "$(basename "$dir")" &
done
wait

status=0
for dir in fuzz/corpus/*/; do
  target=$(basename "$dir")
  if [ -e "$out/logs/$target.failed" ]; then
    echo "fuzz: $target FAILED"
    tail -n 60 "$out/logs/$target.log"
    status=1
  else
    echo "fuzz: $target $(grep -o 'Done [0-9]* runs in [0-9]* second(s)' "$out/logs/$target.log")"
  fi
done
exit $status
