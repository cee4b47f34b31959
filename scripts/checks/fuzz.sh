#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan+UBSan) and runs each briefly from its seed corpus.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
seconds=${FUZZ_SECONDS:-30}
bash scripts/build.sh build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DQUILLFEN_FUZZ=ON -DQUILLFEN_TESTS=OFF
# The targets run side by side: each fuzzes on one core for the same time.
pids=()
names=()
for bin in build/fuzz/xlate/fuzz/fuzz_*; do
  [ -x "$bin" ] || continue
  name=$(basename "$bin")
  work=build/fuzz/corpus-work/$name
  mkdir -p "$work"
  seeds=xlate/fuzz/corpus/$name
  args=("$work")
  [ -d "$seeds" ] && args+=("$seeds")
  echo "fuzzing $name for ${seconds}s"
  ASAN_OPTIONS=detect_leaks=1 "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
    -print_final_stats=0 "${args[@]}" 2>build/fuzz/$name.log &
  pids+=($!)
  names+=("$name")
done
failed=0
for i in "${!pids[@]}"; do
  if ! wait "${pids[$i]}"; then
    echo "== ${names[$i]} found a fault:"
    tail -60 "build/fuzz/${names[$i]}.log"
    failed=1
  fi
done
exit $failed
