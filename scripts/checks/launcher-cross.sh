#!/usr/bin/env bash
# Cross-compiles the launcher's Windows sources with mingw-w64 (warnings are errors), so that CI
# proves the Windows platform layer and everything built on it compile and link for Windows, and
# the Windows tests that launcher-wine.sh runs (in tests/, not release programs).
# Then every Windows program built must import no DLL but Windows' own and SDL3.dll, the one
# library the release ships beside the launcher: a missing runtime DLL would stop it on start.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
dir=$root/build/launcher-cross
bash "$root/scripts/build-launcher-cross.sh" "$dir"

allowed="advapi32.dll kernel32.dll msvcrt.dll ole32.dll shell32.dll user32.dll winhttp.dll sdl3.dll"
shopt -s nullglob
programs=("$dir"/*.exe)
if [ ${#programs[@]} -eq 0 ]; then
  echo "launcher cross build: no Windows program was built" >&2
  exit 1
fi
bad=0
for exe in "${programs[@]}"; do
  imports=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z')
  for dll in $imports; do
    case " $allowed " in
      *" $dll "*) ;;
      *) echo "$(basename "$exe") imports $dll, which the release does not ship" >&2; bad=1 ;;
    esac
  done
done
[ $bad -eq 0 ] || exit 1
echo "launcher cross build: ok"
