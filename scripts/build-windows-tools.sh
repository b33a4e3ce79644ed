#!/usr/bin/env bash
# Builds the Windows test tools that the Wine tests run, from Debian's own
# source packages, with the MinGW-w64 cross toolchain:
#   bin/plink.exe            PuTTY's plink (cmake, PuTTY's toolchain-mingw.cmake)
#   bin/bsdtar.exe           libarchive's bsdtar (autotools, static zlib)
#   bin/TarvenholtPlink.exe  the port/host-key wrapper from tests/wine/plinkwrap/
#   jsoncpp/                 a static jsoncpp for the DLL (include/, lib/libjsoncpp.a)
#   libarchive/              the static libarchive of bsdtar.exe, for the DLL's
#                            archive check (include/, lib/libarchive.a; zlib only)
#   wineprefix/              a headless 64-bit Wine prefix
# Usage: scripts/build-windows-tools.sh [OUT]   (default: build/wintools under the repo)
# Every step is skipped when its output exists, so CI pays for it once per clean
# clone. Runs as root on Debian bookworm; only Debian's archive is contacted.
# The last lines are KEY=VALUE pairs for callers to eval.
set -euo pipefail

REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
OUT=${1:-build/wintools}
case "$OUT" in /*) ;; *) OUT="$REPO/$OUT" ;; esac
mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)

HOST=x86_64-w64-mingw32
JOBS=$(nproc)
SRC="$OUT/src"
BLD="$OUT/build"
BIN="$OUT/bin"
LOGS="$OUT/logs"
mkdir -p "$SRC" "$BLD" "$BIN" "$LOGS"

log() { printf '[wintools] %s\n' "$*" >&2; }
die() { log "error: $*"; exit 1; }

# Times a step and keeps its output in logs/<name>.log; on failure the log's tail
# is shown so a CI run says where it stopped.
step() {
    local name=$1; shift
    local t0=$SECONDS
    log "$name: building (log: $LOGS/$name.log)"
    # A subshell outside any condition, so that errexit holds inside the step.
    set +e
    (set -e; "$@") >"$LOGS/$name.log" 2>&1
    local rc=$?
    set -e
    if [ $rc -ne 0 ]; then
        tail -n 40 "$LOGS/$name.log" >&2
        die "$name failed after $((SECONDS - t0)) s"
    fi
    log "$name: done in $((SECONDS - t0)) s"
}

APT_OPTS=(-o DPkg::Lock::Timeout=600 -o APT::Sandbox::User=root)
export DEBIAN_FRONTEND=noninteractive

# --- 1. deb-src entries and packages --------------------------------------------
ensure_deb_src() {
    # Source lists already known to apt: nothing to add, no update needed.
    [ -n "$(apt-cache showsrc putty 2>/dev/null)" ] && return
    local main=/etc/apt/sources.list.d/debian.sources
    local dst=/etc/apt/sources.list.d/debian-src.sources
    [ -f "$main" ] || die "$main not found; add a deb-src entry for the source packages by hand"
    if [ ! -f "$dst" ]; then
        # Copy every deb stanza with its URIs/Suites/Components/Signed-By, typed
        # deb-src. The binary list is left as it is: replacing it would leave apt
        # without its binary packages.
        awk '
            function flush() { if (isdeb && body != "") printf "Types: deb-src\n%s\n", body; body = ""; isdeb = 0 }
            /^[[:space:]]*$/ { flush(); next }
            /^#/ { next }
            /^Types:/ { for (i = 2; i <= NF; i++) if ($i == "deb") isdeb = 1; next }
            { body = body $0 "\n" }
            END { flush() }
        ' "$main" >"$dst.tmp"
        [ -s "$dst.tmp" ] || { rm -f "$dst.tmp"; die "no deb stanza found in $main"; }
        mv "$dst.tmp" "$dst"
        log "added $dst"
    fi
    apt-get "${APT_OPTS[@]}" update -qq
}

PKGS=(g++-mingw-w64-x86-64 gcc-mingw-w64-x86-64 libz-mingw-w64-dev wine wine64 dpkg-dev
      cmake make autoconf automake libtool pkg-config xz-utils)

ensure_packages() {
    local missing=() p
    for p in "${PKGS[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return
    log "installing: ${missing[*]}"
    apt-get "${APT_OPTS[@]}" install -y -qq --no-install-recommends "${missing[@]}" >"$LOGS/apt.log" 2>&1 || {
        # Package lists may be missing on a fresh machine.
        apt-get "${APT_OPTS[@]}" update -qq
        apt-get "${APT_OPTS[@]}" install -y -qq --no-install-recommends "${missing[@]}" >"$LOGS/apt.log" 2>&1 \
            || { tail -n 20 "$LOGS/apt.log" >&2; die "apt-get install failed"; }
    }
}

# --- 2. source packages ---------------------------------------------------------
# fetch_source PKG: unpacks `apt-get source PKG` (with Debian's patches applied)
# into $SRC; a stamp marks a complete unpack so an interrupted one is redone.
fetch_source() {
    local pkg=$1 dl="$SRC/.dl-$1"
    [ -f "$SRC/.$pkg.done" ] && return
    rm -rf "$dl"; mkdir -p "$dl"
    cd "$dl"
    if ! apt-get "${APT_OPTS[@]}" source -qq "$pkg" 2>&1 | tee apt-source.log; then
        # Some mirrors lack the upstream tarball's detached signature (.orig.*.asc),
        # and apt then gives up before unpacking. Every file it did fetch was
        # checked against the signed Sources index, and the .asc is not needed to
        # unpack, so go on when only signatures are missing.
        if grep -E '^E: Failed to fetch [a-z]+://' apt-source.log | grep -qv '\.asc '; then
            die "apt-get source $pkg failed"
        fi
        local dsc
        dsc=$(find . -maxdepth 1 -name '*.dsc' | head -n 1)
        [ -n "$dsc" ] || die "apt-get source $pkg fetched no .dsc"
        log "apt-get source $pkg: upstream signature missing on the mirror; unpacking the checked files"
        dpkg-source --no-check -x "$dsc"
    fi
    local dir
    dir=$(find "$dl" -mindepth 1 -maxdepth 1 -type d | head -n 1)
    [ -n "$dir" ] || die "apt-get source $pkg unpacked nothing"
    cd "$SRC"
    rm -rf "${SRC:?}/$pkg"
    mv "$dir" "$SRC/$pkg"
    rm -rf "$dl"
    touch "$SRC/.$pkg.done"
}

# --- 3. plink.exe ---------------------------------------------------------------
build_plink() {
    local b="$BLD/putty"
    cmake -S "$SRC/putty" -B "$b" \
        -DCMAKE_TOOLCHAIN_FILE="$SRC/putty/cmake/toolchain-mingw.cmake" \
        -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_EXE_LINKER_FLAGS="-static -static-libgcc"
    cmake --build "$b" --target plink -j "$JOBS"
    cp "$b/plink.exe" "$BIN/plink.exe.tmp"
    mv "$BIN/plink.exe.tmp" "$BIN/plink.exe"
}

# --- 4. bsdtar.exe --------------------------------------------------------------
build_bsdtar() {
    local b="$BLD/libarchive" s="$SRC/libarchive"
    # Debian's patches leave the shipped configure out of step with the libtool
    # installed here (make then stops on a libtool version mismatch), so
    # regenerate it once, as Debian's own build does.
    [ -f "$s/.autoreconf.done" ] || (cd "$s" && autoreconf -fi && touch .autoreconf.done)
    rm -rf "$b"; mkdir -p "$b"
    cd "$b"
    # Only zlib (gzip for .tgz); every other optional library is off so the
    # program needs nothing but system DLLs.
    "$s/configure" --host="$HOST" --disable-shared --enable-static \
        --enable-bsdtar=static --disable-bsdcpio --disable-bsdcat \
        --disable-acl --disable-xattr \
        --without-openssl --without-nettle --without-mbedtls --without-xml2 --without-expat \
        --without-lzma --without-zstd --without-lz4 --without-bz2lib --without-libb2 \
        --without-lzo2 --without-iconv --without-libiconv-prefix --without-cng \
        --with-zlib \
        CPPFLAGS="-I/usr/$HOST/include" LDFLAGS="-L/usr/$HOST/lib -static -static-libgcc"
    # libtool swallows a plain -static for programs; -all-static reaches the
    # linker, so libz.a is taken instead of the zlib1.dll import library.
    make -j "$JOBS" bsdtar.exe LDFLAGS="-L/usr/$HOST/lib -all-static -static-libgcc"
    cp bsdtar.exe "$BIN/bsdtar.exe.tmp"
    mv "$BIN/bsdtar.exe.tmp" "$BIN/bsdtar.exe"
}

# The library of bsdtar.exe again, with the same options (zlib only), for the
# DLL to link statically: compiled with LIBARCHIVE_STATIC so that its
# functions carry no dllexport and the DLL exports its seven names only.
# Kept with its two public headers.
build_libarchive() {
    local b="$BLD/libarchive-static" s="$SRC/libarchive" dst="$OUT/libarchive"
    [ -f "$s/.autoreconf.done" ] || (cd "$s" && autoreconf -fi && touch .autoreconf.done)
    rm -rf "$b" "$dst.tmp"; mkdir -p "$b" "$dst.tmp/lib" "$dst.tmp/include"
    cd "$b"
    "$s/configure" --host="$HOST" --disable-shared --enable-static \
        --disable-bsdtar --disable-bsdcpio --disable-bsdcat \
        --disable-acl --disable-xattr \
        --without-openssl --without-nettle --without-mbedtls --without-xml2 --without-expat \
        --without-lzma --without-zstd --without-lz4 --without-bz2lib --without-libb2 \
        --without-lzo2 --without-iconv --without-libiconv-prefix --without-cng \
        --with-zlib \
        CPPFLAGS="-DLIBARCHIVE_STATIC -I/usr/$HOST/include" LDFLAGS="-L/usr/$HOST/lib"
    make -j "$JOBS" libarchive.la
    cp .libs/libarchive.a "$dst.tmp/lib/"
    cp "$s/libarchive/archive.h" "$s/libarchive/archive_entry.h" "$dst.tmp/include/"
    rm -rf "$dst"
    mv "$dst.tmp" "$dst"
}

# --- 5. jsoncpp -----------------------------------------------------------------
build_jsoncpp() {
    local b="$BLD/jsoncpp"
    rm -rf "$b" "$OUT/jsoncpp"
    cmake -S "$SRC/libjsoncpp" -B "$b" \
        -DCMAKE_SYSTEM_NAME=Windows \
        -DCMAKE_C_COMPILER="$HOST-gcc" -DCMAKE_CXX_COMPILER="$HOST-g++" \
        -DCMAKE_RC_COMPILER="$HOST-windres" \
        -DCMAKE_FIND_ROOT_PATH="/usr/$HOST" \
        -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER \
        -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY \
        -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY \
        -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$OUT/jsoncpp" -DCMAKE_INSTALL_LIBDIR=lib \
        -DBUILD_SHARED_LIBS=OFF -DBUILD_STATIC_LIBS=ON -DBUILD_OBJECT_LIBS=OFF \
        -DJSONCPP_WITH_TESTS=OFF -DJSONCPP_WITH_POST_BUILD_UNITTEST=OFF \
        -DJSONCPP_WITH_EXAMPLE=OFF -DJSONCPP_WITH_PKGCONFIG_SUPPORT=OFF \
        -DJSONCPP_WITH_CMAKE_PACKAGE=ON
    cmake --build "$b" -j "$JOBS"
    cmake --install "$b"
}

# --- 6. TarvenholtPlink.exe -----------------------------------------------------
WRAP_SRC="$REPO/tests/wine/plinkwrap"
build_plinkwrap() {
    "$HOST-g++" -std=c++17 -O2 -Wall -Wextra -Werror -static -static-libgcc -static-libstdc++ \
        -o "$BIN/TarvenholtPlink.exe.tmp" \
        "$WRAP_SRC/plinkwrap.cpp" "$WRAP_SRC/plinkwrap_args.cpp" -ladvapi32
    mv "$BIN/TarvenholtPlink.exe.tmp" "$BIN/TarvenholtPlink.exe"
}
plinkwrap_stale() {
    local exe="$BIN/TarvenholtPlink.exe" f
    [ -f "$exe" ] || return 0
    for f in "$WRAP_SRC"/plinkwrap.cpp "$WRAP_SRC"/plinkwrap_args.cpp "$WRAP_SRC"/plinkwrap_args.h; do
        [ "$f" -nt "$exe" ] && return 0
    done
    return 1
}

# --- 7. Wine prefix -------------------------------------------------------------
# shellcheck source=scripts/wine-env.sh
source "$REPO/scripts/wine-env.sh" "$OUT"
make_prefix() {
    rm -rf "$WINEPREFIX"
    wineboot -i
    # wineboot returns before the registry is flushed; wait for the server.
    wineserver -w
    [ -f "$WINEPREFIX/system.reg" ] || die "wineboot left no system.reg"
}

# Checks that a built program imports only Windows system DLLs.
check_imports() {
    local exe=$1 dlls bad
    dlls=$("$HOST-objdump" -p "$exe" | awk '/DLL Name:/ {print tolower($3)}')
    bad=$(printf '%s\n' "$dlls" | grep -Ev '^(kernel32|user32|advapi32|shell32|ole32|oleaut32|gdi32|comdlg32|comctl32|ws2_32|msvcrt|bcrypt|crypt32|secur32|imm32|winmm|credui|userenv|ntdll|shlwapi|version|uuid|setupapi|dwmapi|uxtheme|powrprof|winspool\.drv|api-ms-win-[a-z0-9-]+\.dll)(\.dll)?$' || true)
    [ -z "$bad" ] || die "$exe imports non-system DLLs: $bad"
}

t_all=$SECONDS
ensure_deb_src
ensure_packages

for pkg in putty libarchive libjsoncpp; do
    [ -f "$SRC/.$pkg.done" ] || step "source-$pkg" fetch_source "$pkg"
done

[ -f "$BIN/plink.exe" ] || step plink build_plink
check_imports "$BIN/plink.exe"
[ -f "$BIN/bsdtar.exe" ] || step bsdtar build_bsdtar
check_imports "$BIN/bsdtar.exe"
[ -f "$OUT/libarchive/lib/libarchive.a" ] || step libarchive build_libarchive
[ -f "$OUT/jsoncpp/lib/libjsoncpp.a" ] || step jsoncpp build_jsoncpp
if plinkwrap_stale; then step plinkwrap build_plinkwrap; fi
check_imports "$BIN/TarvenholtPlink.exe"
[ -f "$WINEPREFIX/system.reg" ] || step wineprefix make_prefix
log "all tools ready in $((SECONDS - t_all)) s"

echo "PLINK_EXE=$BIN/plink.exe"
echo "BSDTAR_EXE=$BIN/bsdtar.exe"
echo "PLINKWRAP_EXE=$BIN/TarvenholtPlink.exe"
echo "JSONCPP_PREFIX=$OUT/jsoncpp"
echo "LIBARCHIVE_PREFIX=$OUT/libarchive"
echo "WINEPREFIX=$WINEPREFIX"
