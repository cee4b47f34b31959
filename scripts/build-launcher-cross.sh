#!/usr/bin/env bash
# build-launcher-cross.sh DIR: configures (once) and builds the launcher's Windows sources with
# mingw-w64 in DIR, with the tests that run as Windows programs (scripts/checks/launcher-cross.sh
# checks the programs, scripts/checks/launcher-wine.sh runs the tests; each builds first, so that
# it also runs on its own).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1
cmake -S "$root/launcher" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLFEN_TESTS=ON \
  -DCMAKE_TOOLCHAIN_FILE="$root/launcher/cmake/mingw-w64.cmake" >/dev/null
cmake --build "$dir" -j"$(nproc)"
