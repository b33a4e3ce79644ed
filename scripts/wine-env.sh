# shellcheck shell=bash
# Environment for running the Windows test tools under Wine. Source it:
#   source scripts/wine-env.sh [WINTOOLS_DIR]   (default: build/wintools under the repo)
# The prefix itself is made by scripts/build-windows-tools.sh.

_wine_env_repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
WINTOOLS_DIR=${1:-${WINTOOLS_DIR:-$_wine_env_repo/build/wintools}}
case "$WINTOOLS_DIR" in /*) ;; *) WINTOOLS_DIR="$_wine_env_repo/$WINTOOLS_DIR" ;; esac
unset _wine_env_repo
export WINTOOLS_DIR
export WINEPREFIX="$WINTOOLS_DIR/wineprefix"
export WINEARCH=win64
# Console programs only: no debug channels, no Mono/Gecko install prompts, no X.
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export DISPLAY=
unset WAYLAND_DISPLAY
