#!/usr/bin/env bash
# Sets up the machine, builds the release and the sanitizer trees, runs every test in both, then
# the extra checks in scripts/checks/ (fuzzing, cross builds).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
jobs=$(nproc)

bash scripts/build.sh build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLFEN_WERROR=ON
(cd build/release && ctest --output-on-failure -j"$jobs")

bash scripts/build.sh build/asan -DCMAKE_BUILD_TYPE=Debug -DQUILLFEN_SANITIZE=ON -DQUILLFEN_VERIFY_IR=ON -DQUILLFEN_WERROR=ON
(cd build/asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
   ctest --output-on-failure -j"$jobs")

for check in scripts/checks/*.sh; do
  [ -e "$check" ] || continue
  echo "== $check"
  bash "$check"
done
echo "all tests passed"
