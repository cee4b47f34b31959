#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan+UBSan) and runs each briefly from its seed corpus.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
seconds=${FUZZ_SECONDS:-30}
bash scripts/build.sh build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DQUILLFEN_FUZZ=ON -DQUILLFEN_TESTS=OFF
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
    -print_final_stats=0 "${args[@]}" 2>build/fuzz/$name.log || { tail -60 build/fuzz/$name.log; exit 1; }
done
