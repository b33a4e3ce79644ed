#!/usr/bin/env bash
# Builds both artefacts: the native library (build/native) and the Windows
# DLL cross-built with MinGW-w64 (build/mingw).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

cmake -S "$root" -B "$root/build/native" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build/native" -j "$jobs"

# The Windows tools (cached): jsoncpp and libarchive for the DLL, plink,
# bsdtar, the wrapper.
"$root/scripts/build-windows-tools.sh" "$root/build/wintools" >/dev/null
cmake -S "$root" -B "$root/build/mingw" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -Djsoncpp_DIR="$root/build/wintools/jsoncpp/lib/cmake/jsoncpp" \
  -DLA_LIBARCHIVE_DIR="$root/build/wintools/libarchive" >/dev/null
cmake --build "$root/build/mingw" -j "$jobs"
"$root/scripts/check-dll-exports.sh" "$root/build/mingw/linuxagentless.dll"
