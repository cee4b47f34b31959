#!/usr/bin/env bash
# Runs the launcher's Windows tests (the cross build's tests/launcher_tests.exe: the platform
# layer, WinHTTP against the tests' local server, the journal on Windows, and the portable parts)
# under Wine, in a Wine prefix of its own in the build folder. Each Wine run has a time limit, so
# that a hang fails the check rather than stopping CI, and the prefix's wineserver is ended on
# every way out.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
dir=$root/build/launcher-cross
bash "$root/scripts/build-launcher-cross.sh" "$dir"

# Debian installs Wine's loader and server outside PATH.
wine=$(command -v wine64 || true)
[ -n "$wine" ] || wine=/usr/lib/wine/wine64
wineserver=$(command -v wineserver || true)
[ -n "$wineserver" ] || wineserver=/usr/lib/wine/wineserver64
for tool in "$wine" "$wineserver"; do
  if [ ! -x "$tool" ]; then
    echo "launcher wine check: $tool is missing (scripts/setup.sh installs wine64)" >&2
    exit 1
  fi
done

export WINEPREFIX=$dir/wine-prefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko installer prompts in a new prefix
export WINEARCH=win64
unset DISPLAY WAYLAND_DISPLAY
cleanup() {
  "$wineserver" -k >/dev/null 2>&1 || true
  timeout 30 "$wineserver" -w >/dev/null 2>&1 || true
}
trap cleanup EXIT
# A prefix left by a run that was stopped half-way is made anew.
if [ ! -f "$WINEPREFIX/.made" ]; then
  rm -rf "$WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  timeout -k 10 300 "$wine" wineboot --init </dev/null >"$dir/wineboot.log" 2>&1 || {
    echo "launcher wine check: making the Wine prefix failed" >&2
    tail -20 "$dir/wineboot.log" >&2
    exit 1
  }
  # The prefix is whole once its server has ended (a service that lingers is ended after a while).
  timeout 60 "$wineserver" -w || "$wineserver" -k
  touch "$WINEPREFIX/.made"
fi

# The tests write their scratch folders under the prefix's temporary folder; the test program
# finds the programs it starts beside itself.
status=0
timeout -k 10 600 "$wine" "$dir/tests/launcher_tests.exe" --gtest_color=no </dev/null || status=$?
if [ $status -ne 0 ]; then
  [ $status -eq 124 ] && echo "launcher wine check: the tests did not end within 10 minutes" >&2
  echo "launcher wine check: failed (exit code $status)" >&2
  exit 1
fi
echo "launcher wine check: ok"
