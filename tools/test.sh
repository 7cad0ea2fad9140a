#!/usr/bin/env bash
# Sets up, builds, checks the formatting and runs every test but those labelled "gpu" (ctest -L gpu
# runs them), then the sanitizer stage (tools/fuzz.sh: the tests again under the sanitizers and short
# fuzz runs of every reader of outside input). GUI tests need a display: without one, they get Xvfb.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${CORVANE_BUILD:-$repo/build}
bash "$repo/tools/build.sh"
# every script the README and CONTRIBUTING.md name keeps its run bit in git, so their commands
# work as written on a fresh clone
if git -C "$repo" rev-parse --git-dir > /dev/null 2>&1; then
    for script in $(grep -ohE 'tools/[A-Za-z0-9_-]+\.(sh|py)' "$repo/README.md" "$repo/CONTRIBUTING.md" | sort -u); do
        mode=$(git -C "$repo" ls-files -s -- "$script" | cut -d' ' -f1)
        [ "$mode" = 100755 ] || { echo "$script is named in README.md or CONTRIBUTING.md but is not executable in git (mode ${mode:-untracked}): git update-index --chmod=+x $script" >&2; exit 1; }
    done
fi
# every include keeps to the layer table (cmake/layers.txt)
python3 "$repo/tools/check-layers.py"
# every C++ file stays in the house format (tools/format.sh applies it)
bash "$repo/tools/format.sh" --check
# Every test executable runs in a private home (testing/PrivateHome.h), so the tests here and in the
# sanitizer stage leave the user's own folders that the program writes to as they were: a listing
# of each (type, size, time, path; "absent" for a missing one) before and after must match. The
# build's caches (compiler, dependencies) are elsewhere and not looked at.
watched=()
for base in "$HOME/.config" "${XDG_CONFIG_HOME:-}" "$HOME/.local/share" "${XDG_DATA_HOME:-}" \
    "$HOME/.cache" "${XDG_CACHE_HOME:-}" "$HOME/.local/state" "${XDG_STATE_HOME:-}" \
    "$(echo "${XDG_DATA_DIRS:-}" | cut -d: -f1)" /usr/local/share; do
    [[ "$base" == /* ]] && watched+=("$base/Ostrand Works")
done
desktop=$HOME/Desktop
command -v xdg-user-dir > /dev/null && desktop=$(xdg-user-dir DESKTOP 2> /dev/null || echo "$desktop")
watched+=("$HOME/Desktop/corvane" "$desktop/corvane" "${XDG_DATA_HOME:-$HOME/.local/share}/Trash" "$HOME/.local/share/Trash" "$HOME/.vst3")
home_listing() {
    local folder
    printf '%s\n' "${watched[@]}" | LC_ALL=C sort -u | while IFS= read -r folder; do
        if [ -e "$folder" ]; then find "$folder" -printf '%y %s %T@ %p\n'; else echo "absent - - $folder"; fi
    done | LC_ALL=C sort
}
home_before=$(home_listing)
check_home() {
    local status=$? changed
    changed=$(diff <(printf '%s\n' "$home_before") <(home_listing) | sed -n 's/^[<>] [^ ]* [^ ]* [^ ]* //p' | LC_ALL=C sort -u || true)
    if [ -n "$changed" ]; then
        echo "test: the tests changed the user's own folders, which they must leave alone (each test executable has a private home, testing/PrivateHome.h):" >&2
        printf '%s\n' "$changed" | sed 's/^/  changed: /' >&2
        exit 1
    fi
    exit "$status"
}
trap check_home EXIT

display=()
[ -n "${DISPLAY:-}" ] || display=(xvfb-run -a -s "-screen 0 1600x1000x24")
(cd "$build" && "${display[@]}" ctest --output-on-failure --timeout 900 -j"$(nproc)" -LE gpu)
bash "$repo/tools/fuzz.sh"
