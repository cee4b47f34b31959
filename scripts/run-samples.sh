#!/usr/bin/env bash
# Sets up the machine, builds the translator and translates the bundled sample shaders into out/samples.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
bash scripts/build.sh build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
cd samples
"$root/build/release/xlate/quillfen_xlate" jobs.json "$root/out/samples"
