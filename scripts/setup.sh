#!/usr/bin/env bash
# Installs every Debian 12 package that building, running and testing Quillfen needs. Safe to run
# again: apt-get skips what is already there.
set -euo pipefail
packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev
  libgtest-dev libgmock-dev googletest libfmt-dev nlohmann-json3-dev
  spirv-headers spirv-tools glslang-tools
  libvulkan-dev mesa-vulkan-drivers vulkan-tools vulkan-validationlayers
  zlib1g-dev libcurl4-openssl-dev libsdl2-dev libpng-dev xvfb xauth
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64
  python3 valgrind time libbenchmark-dev glslang-dev
)
SUDO=
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
