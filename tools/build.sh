#!/usr/bin/env bash
# Sets the machine up (tools/setup.sh) and builds everything into build/ (or $CORVANE_BUILD).
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${CORVANE_BUILD:-$repo/build}
cache=$(realpath -m "${CORVANE_DEPS:-$HOME/.cache/corvane-deps}")
bash "$repo/tools/setup.sh"
# compiler cache entries are shared by every clone of the repository on this machine
export CCACHE_BASEDIR="$repo" CCACHE_NOHASHDIR=1
mkdir -p "$build"
cmake -S "$repo" -B "$build" -G Ninja -C "$cache/deps.cmake" -DCORVANE_BENCH=ON "$@" > "$build/configure.log" 2>&1 \
    || { cat "$build/configure.log" >&2; exit 1; }
cmake --build "$build" -j"$(nproc)"
