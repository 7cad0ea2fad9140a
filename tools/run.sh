#!/usr/bin/env bash
# Sets up, builds and runs Corvane: the engine on a short test recording (with pass-through models,
# since no trained weights ship), then the standalone application (under Xvfb for
# $CORVANE_RUN_SECONDS seconds, default 10, when there is no display).
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${CORVANE_BUILD:-$repo/build}
bash "$repo/tools/build.sh"
engine="$build/native/src/corvane_engine"
app="$build/plugin/Corvane_artefacts/RelWithDebInfo/Standalone/Corvane"
echo "== $engine --help"
"$engine" --help

# The engine's demonstration lives in the build folder: its own machine-wide data folder (so the
# models folder is build/run/data/Ostrand Works/Corvane/Models, the room pack's .../Rooms beside
# it), a three-second recording and the analysis folder.
run="$build/run"
models="$run/data/Ostrand Works/Corvane/Models"
rooms="$run/data/Ostrand Works/Corvane/Rooms"
rm -rf "$run/analysis"
mkdir -p "$run" "$models"
sox -D -n -r 48000 -c 2 -b 16 "$run/recording.wav" synth 3 pluck C3 pluck E4 fade 0 3 0.5 gain -3 reverb 60
echo "== pass-through models into $models"
"$build/native/src/tools/corvane_make_models" --out "$models"
echo "== the default room pack into $rooms"
"$build/rooms/tools/corvane_make_rooms" --out "$rooms" | tail -n 1
echo "== $engine --input $run/recording.wav --out $run/analysis --device cpu"
XDG_DATA_DIRS="$run/data" "$engine" --input "$run/recording.wav" --out "$run/analysis" --device cpu
echo "the engine's results (dry, room and rest files, meta.json) are in $run/analysis:"
ls "$run/analysis"
echo "== $app"
# The application finds the models and the room pack in the demonstration's data folder.
export XDG_DATA_DIRS="$run/data:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}"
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
