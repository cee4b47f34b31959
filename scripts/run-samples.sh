#!/usr/bin/env bash
# Sets up the machine, builds the translator and translates the bundled sample shaders into
# out/samples. Jobs that fail are listed on standard error; that does not fail the script (exit
# code 1 from the translator only means that some job failed), anything else does.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
cmake -S . -B build/app -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLFEN_TESTS=OFF >/dev/null
cmake --build build/app --target quillfen_xlate -j"$(nproc)"
cd samples
status=0
"$root/build/app/xlate/quillfen_xlate" jobs.json "$root/out/samples" || status=$?
if [ "$status" -ne 0 ] && [ "$status" -ne 1 ]; then
  echo "quillfen_xlate failed with exit code $status" >&2
  exit "$status"
fi
echo "results in $root/out/samples"
