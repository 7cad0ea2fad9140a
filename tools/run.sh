#!/usr/bin/env bash
# Sets up, builds and runs Corvane: the engine on a short test recording (with pass-through models,
# since no trained weights ship), then the standalone application with the audio files given here.
# With a file, the application processes it and the script waits for the analysis (at most
# $CORVANE_RUN_SECONDS seconds, default 120), says where the results and the log are, and fails
# when the analysis fails. Without a display the application runs under Xvfb: with no file for
# $CORVANE_RUN_SECONDS seconds (default 10), with a file until its analysis has ended.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# Absolute, since the XDG rules ignore a relative entry of $XDG_DATA_DIRS.
build=$(realpath -m "${CORVANE_BUILD:-$repo/build}")
export CORVANE_BUILD=$build
bash "$repo/tools/build.sh"
engine="$build/native/src/corvane_engine"
app="$build/plugin/Corvane_artefacts/RelWithDebInfo/Standalone/Corvane"
makeRooms="$build/rooms/tools/corvane_make_rooms"

# The files to open, as absolute paths (the application takes only those).
songs=()
for song in "$@"; do
    [ -f "$song" ] || { echo "tools/run.sh: $song: no such file" >&2; exit 1; }
    songs+=("$(realpath "$song")")
done

echo "== $engine --help"
"$engine" --help

# The demonstration lives in the build folder: its own machine-wide data folder with the engine,
# the models and the room pack (build/run/data/Ostrand Works/Corvane/Engine, .../Models,
# .../Rooms), a three-second recording, the engine's analysis folder, and a home of its own for
# the application (its settings, cache and log), so the user's own stay untouched.
run="$build/run"
data="$run/data"
corvane="$data/Ostrand Works/Corvane"
models="$corvane/Models"
rooms="$corvane/Rooms"
rm -rf "$run/analysis"
mkdir -p "$run" "$models" "$corvane/Engine"
sox -D -n -r 48000 -c 2 -b 16 "$run/recording.wav" synth 3 pluck C3 pluck E4 fade 0 3 0.5 gain -3 reverb 60
echo "== the engine into $corvane/Engine"
ln -sfn "$engine" "$corvane/Engine/corvane_engine"
echo "== pass-through models into $models"
"$build/native/src/tools/corvane_make_models" --out "$models"
# The pack takes a while to make: it is made again only when it is missing or its tool changed.
madeBy=$(sha256sum "$makeRooms" | cut -d' ' -f1)
if [ -f "$rooms/catalogue.json" ] && [ "$(cat "$run/rooms.made-by" 2>/dev/null)" = "$madeBy" ]; then
    echo "== the default room pack is in $rooms"
else
    echo "== the default room pack into $rooms"
    rm -f "$run/rooms.made-by"
    "$makeRooms" --out "$rooms" | tail -n 1
    echo "$madeBy" > "$run/rooms.made-by"
fi
echo "== $engine --input $run/recording.wav --out $run/analysis --device cpu"
XDG_DATA_DIRS="$data" "$engine" --input "$run/recording.wav" --out "$run/analysis" --device cpu
echo "the engine's results (dry, room and rest files, meta.json) are in $run/analysis:"
ls "$run/analysis"

echo "== $app ${songs[*]}"
home="$run/home"
logFolder="$home/Desktop/corvane"
log="$logFolder/corvane.log"
tracks="$home/.config/Ostrand Works/Corvane/Cache/Tracks"
results="$run/app-analysis"
mkdir -p "$logFolder"
rm -rf "$results"
logStart=$(( $(stat -c %s "$log" 2>/dev/null || echo 0) + 1 ))
export XAUTHORITY=${XAUTHORITY:-$HOME/.Xauthority}
export HOME="$home" XDG_CONFIG_HOME="$home/.config"
export XDG_DATA_DIRS="$data:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}"

if [ ${#songs[@]} = 0 ]; then
    seconds=${CORVANE_RUN_SECONDS:-10}
else
    seconds=${CORVANE_RUN_SECONDS:-120}
fi
if [ -n "${DISPLAY:-}" ]; then
    "$app" "${songs[@]}" &
else
    echo "(no display: running under Xvfb for at most $seconds s)"
    timeout --signal=TERM "$seconds" xvfb-run -a -s "-screen 0 1600x1000x24" "$app" "${songs[@]}" 2> "$run/app.stderr" &
fi
pid=$!

# Waits for the application to end; fails when it did not end cleanly or by the time limit.
finish() {
    local status=0
    wait "$pid" || status=$?
    [ $status = 0 ] || [ $status = 124 ] || [ $status = 143 ] \
        || { echo "the standalone application failed ($status)" >&2; exit $status; }
}

if [ ${#songs[@]} = 0 ]; then
    finish
    echo "the standalone application ran and was closed; its log is $log"
    exit 0
fi

# The application writes to its log "D 0x0202 0 <error code>" when the import fails,
# "D 0x0204 <outcome>" when its analysis ends (0: success) and "D 0x0205 <error code>" when the
# session can't use a result.
newLog() { tail -c +"$logStart" "$log" 2>/dev/null || true; }
endings() { newLog | grep -E ' D (0x0202 0 |0x0204 |0x0205 )' || true; }
ended() { [ -n "$(endings)" ]; }
end=$(( $(date +%s) + seconds ))
while ! ended && kill -0 "$pid" 2>/dev/null && [ "$(date +%s)" -lt "$end" ]; do
    sleep 0.5
done
sleep 1 # a result the session can't open is logged just after the analysis ends
folder=$(find "$tracks" -mindepth 3 -maxdepth 3 -name meta.json -newer "$run/recording.wav" -printf '%h\n' 2>/dev/null | head -n 1)
outcome=$(endings)
if [ -n "$folder" ] && echo "$outcome" | grep -q ' D 0x0204 0 ' && ! echo "$outcome" | grep -q ' D 0x0205 '; then
    # The application removes its cache folders when it ends: the results are kept here.
    cp -r "$folder" "$results"
    status=0
    echo "the standalone application processed ${songs[0]}:"
    echo "  results (source.wav, the dry and room files of its parts, meta.json, the engine's log engine.log): $results"
else
    status=1
    if [ -z "$outcome" ]; then
        echo "the analysis of ${songs[0]} did not end within $seconds s" >&2
    else
        echo "the analysis of ${songs[0]} failed:" >&2
        echo "$outcome" >&2
    fi
fi
echo "  the application's log: $log"
if [ -z "${DISPLAY:-}" ]; then
    kill -TERM "$pid" 2>/dev/null || true
fi
finish
exit $status
