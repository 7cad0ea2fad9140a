#!/usr/bin/env bash
# Sets up, builds and runs Corvane: the engine's help, then the standalone application (under Xvfb
# for $CORVANE_RUN_SECONDS seconds, default 10, when there is no display).
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${CORVANE_BUILD:-$repo/build}
bash "$repo/tools/build.sh"
engine="$build/native/src/corvane_engine"
app="$build/plugin/Corvane_artefacts/RelWithDebInfo/Standalone/Corvane"
echo "== $engine --help"
"$engine" --help
echo "== $app"
if [ -n "${DISPLAY:-}" ]; then
    "$app" "$@"
else
    seconds=${CORVANE_RUN_SECONDS:-10}
    echo "(no display: running under Xvfb for $seconds s)"
    status=0
    timeout --signal=TERM "$seconds" xvfb-run -a -s "-screen 0 1600x1000x24" "$app" "$@" 2>/dev/null || status=$?
    [ $status = 0 ] || [ $status = 124 ] || { echo "the standalone application failed ($status)" >&2; exit $status; }
    echo "the standalone application ran for $seconds s and was closed"
fi
