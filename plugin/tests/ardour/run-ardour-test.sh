#!/usr/bin/env bash
# The built VST3 in a real host: Ardour's headless Lua session tool on its Dummy back end.
# Usage: run-ardour-test.sh <Corvane.vst3> <version>
# Exits 77 (the test's skip code) where Ardour is not installed.
set -euo pipefail

bundle=$1 version=$2
lua_tool=$(command -v ardour7-lua || true)
scanner=/usr/lib/ardour7/ardour-vst3-scanner
if [ -z "$lua_tool" ] || [ ! -x "$scanner" ]; then
    echo "skipped: Ardour is not installed"
    exit 77
fi
here=$(cd "$(dirname "$0")" && pwd)
[ -d "$bundle" ] || { echo "FAIL: no VST3 bundle at $bundle"; exit 1; }

# Ardour writes its settings, caches and scan logs into the home folder: a private one.
work=$(mktemp -d "${TMPDIR:-/tmp}/corvane-ardour.XXXXXX")
trap '[ -n "${KEEP_ARDOUR_WORK:-}" ] || rm -rf "$work"' EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_CACHE_HOME=$work/home/.cache
mkdir -p "$HOME/.vst3" "$XDG_CONFIG_HOME/ardour7/export" "$XDG_CONFIG_HOME/ardour7/scripts"
ln -s "$(cd "$bundle" && pwd)" "$HOME/.vst3/Corvane.vst3"
cp "$here/float.preset" "$XDG_CONFIG_HOME/ardour7/export/"
cp "$here/wide-copy.lua" "$XDG_CONFIG_HOME/ardour7/scripts/"

session_tool() { # command, arguments...: runs one Lua command in a new Ardour process
    local log=$work/lua-$1.log
    timeout 300 stdbuf -oL "$lua_tool" "$here/corvane-session.lua" "$@" >"$log" 2>&1 || true
    grep -v -E '^\[Info\]|dispatch of call slot|Butler drops|Reasonable Synth|midnam|^\^?$' "$log" | sed 's/^/  ardour: /' || true
    # Ardour's own threads may still write after the script's last line, so it is looked for anywhere.
    grep -q '^result: ok$' "$log" && ! grep -q '^FAIL: ' "$log" || { echo "FAIL: ardour $1"; exit 1; }
}

expect() { # what, expected, actual
    if [ "$2" != "$3" ]; then
        echo "FAIL: $1 is '$3', expected '$2'"
        exit 1
    fi
    echo "$1: $3"
}

echo "== scan"
LD_LIBRARY_PATH=/usr/lib/ardour7 "$scanner" -f "$HOME/.vst3/Corvane.vst3" >"$work/scan.log" 2>&1 \
    || { cat "$work/scan.log"; echo "FAIL: Ardour's VST3 scanner"; exit 1; }
info=$(grep -h -o '<VST3Info [^>]*>' "$XDG_CACHE_HOME"/ardour7/vst/*.v3i)
field() { sed -n "s/.* $1=\"\\([^\"]*\\)\".*/\\1/p" <<<"$info"; }
expect "vendor" "Ostrand Works" "$(field vendor)"
expect "version" "$version" "$(field version)"
expect "category" "Fx" "$(field category)"
expect "main inputs" 2 "$(field n_inputs)"
expect "main outputs" 2 "$(field n_outputs)"
expect "part outputs" 12 "$(field n_aux_outputs)"
session_tool scan Corvane "$work/scan-session"
expect "parameters" 121 "$(sed -n 's/^instance: .*parameters \([0-9]*\)$/\1/p' "$work/lua-scan.log")"

# A stereo float file with different signals left and right, so a swap or a mix shows.
sox -n -r 48000 -c 2 -e floating-point -b 32 "$work/input.wav" synth 2 sine 440 sine 660 gain -6

export_track() { # session name, I/O, plug-in
    local dir=$work/$1
    session_tool create "$dir" "$2" "$3"
    python3 "$here/place_region.py" "$dir" "$work/input.wav"
    session_tool export "$dir" "$work/$1-export"
    exported=$(ls "$work/$1-export"/*.wav)
}

echo "== strict I/O: nothing processed, the export is the input"
export_track strict strict Corvane
python3 "$here/compare_audio.py" same "$work/input.wav" "$exported"

echo "== parameters kept across a save and a reload in a new process"
session_tool set-params "$work/strict" "$work/params.txt"
session_tool check-params "$work/strict" "$work/params.txt"

# A track whose I/O is not strict widens its outputs to all fourteen of the plug-in's channels, and
# Ardour 7 then does not deliver the first two as they are, with its own plug-in as with Corvane.
# Ardour's own plug-in of the same bus shape is the reference that tells its routing from ours.
echo "== I/O not strict: Corvane exports what Ardour's own plug-in of the same bus shape exports"
export_track loose loose Corvane
corvane_export=$exported
export_track loose-reference loose "Corvane Test Wide Copy"
python3 "$here/compare_audio.py" channels "$work/input.wav" "$exported"
python3 "$here/compare_audio.py" same "$exported" "$corvane_export"
session_tool set-params "$work/loose" "$work/params-loose.txt"
session_tool check-params "$work/loose" "$work/params-loose.txt"

echo "passed: Corvane in Ardour $("$lua_tool" --version 2>/dev/null | sed -n 's/^ardour-lua version //p' | head -n1)"
