#!/usr/bin/env bash
# Cross-compiles the launcher's Windows sources with mingw-w64 (warnings are errors), so that CI
# proves the Windows platform layer and everything built on it compile and link for Windows.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
dir=$root/build/launcher-cross
cmake -S "$root/launcher" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/launcher/cmake/mingw-w64.cmake" >/dev/null
cmake --build "$dir" -j"$(nproc)"
echo "launcher cross build: ok"
