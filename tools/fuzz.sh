#!/usr/bin/env bash
# The sanitizer stage: builds the engine and the libraries with their tests in a second tree
# (clang, AddressSanitizer and UndefinedBehaviorSanitizer; build-asan/ or $CORVANE_SANITIZE_BUILD; the processor
# and its tests too, not the plug-in),
# runs those tests, then fuzzes every reader of outside input with libFuzzer, all targets at once,
# each for a few seconds. Fails on any failing test, crash or sanitizer report; a crashing input is
# kept in <tree>/fuzz-findings/ (replay: <tree>/fuzz/corvane_fuzz_<target> <file>).
#
# usage: tools/fuzz.sh [--seconds N] [--no-tests] [target...]
#   --seconds N   how long each target runs (default 20, or $CORVANE_FUZZ_SECONDS)
#   --no-tests    fuzz only
#   target...     some of: json xml wav model args processed caf m4a audio room session telemetry
#                 livemodel minidump multipart crashindex ips wer araarchive (default all)
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${CORVANE_SANITIZE_BUILD:-$repo/build-asan}
cache=$(realpath -m "${CORVANE_DEPS:-$HOME/.cache/corvane-deps}")
seconds=${CORVANE_FUZZ_SECONDS:-20}
run_tests=1 chosen=()
while [ $# -gt 0 ]; do
    case "$1" in
        --seconds) seconds=${2:?--seconds needs a number}; shift ;;
        --no-tests) run_tests=0 ;;
        -h|--help) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        -*) echo "fuzz: unknown option $1" >&2; exit 2 ;;
        *) chosen+=("$1") ;;
    esac
    shift
done
[[ "$seconds" =~ ^[0-9]+$ ]] && [ "$seconds" -gt 0 ] || { echo "fuzz: --seconds wants a whole number above 0" >&2; exit 2; }
say() { printf '[fuzz %(%H:%M:%S)T] %s\n' -1 "$*" >&2; }
started=$SECONDS

bash "$repo/tools/setup.sh"
# compiler cache entries are shared by every clone of the repository on this machine
export CCACHE_BASEDIR="$repo" CCACHE_NOHASHDIR=1
mkdir -p "$build"
say "building the sanitizer tree in $build"
CC=clang CXX=clang++ cmake -S "$repo" -B "$build" -G Ninja -C "$cache/deps.cmake" \
    -DCORVANE_SANITIZE=ON -DCORVANE_FUZZ=ON -DCORVANE_PLUGIN=OFF -DCORVANE_BENCH=OFF \
    > "$build/configure.log" 2>&1 || { cat "$build/configure.log" >&2; exit 1; }
cmake --build "$build" -j"$(nproc)" > "$build/build.log" 2>&1 || { grep -v '^\[' "$build/build.log" | tail -n 60 >&2; exit 1; }

# Any report ends the program with a failure; the symbolizer names the lines. Leaks are reported,
# but for those of the libraries in fuzz/lsan.supp.
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$repo/fuzz/lsan.supp}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
[ -n "${ASAN_SYMBOLIZER_PATH:-}" ] || ! command -v llvm-symbolizer > /dev/null \
    || export ASAN_SYMBOLIZER_PATH=$(command -v llvm-symbolizer)

if [ $run_tests = 1 ]; then
    say "unit tests under the sanitizers"
    display=()
    [ -n "${DISPLAY:-}" ] || display=(xvfb-run -a -s "-screen 0 1600x1000x24")
    (cd "$build" && "${display[@]}" ctest --output-on-failure --timeout 900 -j"$(nproc)" -LE gpu)
fi

# Seeds that need a tool: WAV files as sox writes them (16-bit stereo; float with an 18-byte
# "fmt " and a "fact" chunk; 24-bit extensible; 8-bit mono) and small model files.
seeds="$build/fuzz-seeds"
rm -rf "$seeds" && mkdir -p "$seeds/wav" "$seeds/model"
sox -n -r 44100 -c 2 -b 16 "$seeds/wav/s16-stereo.wav" synth 0.001 sine 440
sox -n -r 48000 -c 1 -e floating-point -b 32 "$seeds/wav/f32-mono.wav" synth 0.0005 sine 1000
sox -n -r 96000 -c 2 -b 24 "$seeds/wav/s24-stereo.wav" synth 0.0003 sine 2000
sox -n -r 8000 -c 1 -b 8 -e unsigned-integer "$seeds/wav/u8-mono.wav" synth 0.002 sine 300
"$build/fuzz/corvane_fuzz_seeds" "$seeds/model"
# CAF and MPEG-4 files as ffmpeg writes them: PCM in both byte orders and ALAC; AAC and ALAC.
mkdir -p "$seeds/caf" "$seeds/m4a"
tone() { ffmpeg -nostdin -loglevel error -y -f lavfi -i "sine=frequency=440:sample_rate=$1:duration=$2" "${@:3}"; }
tone 8000 0.01 -c:a pcm_s16be "$seeds/caf/s16be.caf"
tone 8000 0.01 -c:a pcm_f32le "$seeds/caf/f32le.caf"
tone 8000 0.05 -c:a alac "$seeds/caf/alac.caf"
tone 8000 0.05 -c:a aac -b:a 16k "$seeds/m4a/aac.m4a"
tone 8000 0.05 -c:a alac "$seeds/m4a/alac.m4a"
# WAV and AIFF files as sox writes them, for the factory's chunk walk and the imported room:
# 16-bit WAV, float WAV, 16-bit AIFF, float AIFC.
mkdir -p "$seeds/audio"
sox -n -r 44100 -c 2 -b 16 "$seeds/audio/s16-stereo.wav" synth 0.001 sine 440
sox -n -r 48000 -c 1 -e floating-point -b 32 "$seeds/audio/f32-mono.wav" synth 0.0005 sine 1000
sox -n -r 44100 -c 2 -b 16 "$seeds/audio/s16-stereo.aiff" synth 0.001 sine 440
sox -n -r 48000 -c 1 -e floating-point -b 32 "$seeds/audio/f32-mono.aifc" synth 0.0005 sine 1000

# One line a reader: target name, then its seed folders.
targets=(
    "json $repo/fuzz/seeds/json"
    "xml $repo/fuzz/seeds/xml"
    "wav $seeds/wav"
    "model $seeds/model"
    "args $repo/fuzz/seeds/args"
    "processed $seeds/wav"
    "caf $seeds/caf"
    "m4a $seeds/m4a"
    "audio $seeds/audio"
    "room $seeds/audio"
    "session $repo/fuzz/seeds/session"
    "araarchive $repo/fuzz/seeds/araarchive"
    "telemetry $repo/fuzz/seeds/telemetry"
    "livemodel $repo/fuzz/seeds/livemodel"
    "minidump $repo/fuzz/seeds/minidump"
    "multipart $repo/fuzz/seeds/multipart"
    "crashindex $repo/fuzz/seeds/crashindex"
    "ips $repo/fuzz/seeds/ips"
    "wer $repo/fuzz/seeds/wer"
    "files $repo/fuzz/seeds/files"
)

findings="$build/fuzz-findings" logs="$build/fuzz-logs"
rm -rf "$logs" "$build/fuzz-corpus"
mkdir -p "$findings" "$logs"
say "fuzzing for $seconds s a target"
declare -A pids=()
for line in "${targets[@]}"; do
    read -r name folders <<< "$line"
    if [ ${#chosen[@]} -gt 0 ] && [[ " ${chosen[*]} " != *" $name "* ]]; then continue; fi
    corpus="$build/fuzz-corpus/$name"
    mkdir -p "$corpus"
    # A fresh corpus each run (new inputs go to the first folder); the seeds are only read.
    # Allocations beyond 512 MB from inputs of a few kilobytes count as findings.
    # shellcheck disable=SC2086
    "$build/fuzz/corvane_fuzz_$name" "$corpus" $folders -max_total_time="$seconds" -timeout=10 \
        -rss_limit_mb=2048 -malloc_limit_mb=512 -print_final_stats=1 \
        -artifact_prefix="$findings/$name-" > "$logs/$name.log" 2>&1 &
    pids[$name]=$!
done

failed=()
printf '%-8s %8s %12s %10s %10s %8s  %s\n' target seconds executions coverage features corpus result
for line in "${targets[@]}"; do
    read -r name _ <<< "$line"
    [ -n "${pids[$name]:-}" ] || continue
    result=ok
    wait "${pids[$name]}" || result=FAILED
    log="$logs/$name.log"
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n1)
    took=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -n1)
    status=$(grep -E '^#[0-9]+' "$log" | tail -n1)
    cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<< "$status")
    ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<< "$status")
    corp=$(sed -n 's/.* corp: \([0-9]*\).*/\1/p' <<< "$status")
    printf '%-8s %8s %12s %10s %10s %8s  %s\n' "$name" "${took:--}" "${runs:--}" "${cov:--}" "${ft:--}" "${corp:--}" "$result"
    [ $result = ok ] || failed+=("$name")
done
for name in "${failed[@]}"; do
    echo "--- $name ($logs/$name.log)" >&2
    grep -v -E '^#[0-9]+|^INFO:' "$logs/$name.log" | tail -n 60 >&2
done
say "sanitizer stage done in $((SECONDS - started)) s"
[ ${#failed[@]} -eq 0 ] || { echo "fuzz: findings in ${failed[*]}; inputs in $findings" >&2; exit 1; }
