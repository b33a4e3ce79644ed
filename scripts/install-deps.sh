#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
set -euo pipefail

packages=(cmake ninja-build g++ libgtest-dev libbenchmark-dev libjsoncpp-dev libboost-dev
  putty-tools openssh-server sudo libarchive-tools libarchive-dev iproute2 util-linux libxml2-utils libxml2-dev
  g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 libz-mingw-w64-dev wine wine64 dpkg-dev python3
  clang libclang-rt-14-dev clang-format)
# clang with its sanitizer and libFuzzer runtimes for scripts/fuzz.sh;
# clang-format (Debian's, 14 on bookworm) for the formatting check.

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  if [[ $(id -u) -ne 0 ]]; then
    echo "missing packages: ${missing[*]} (run as root to install them)" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q "${missing[@]}"
fi
