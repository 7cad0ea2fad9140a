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
display=()
[ -n "${DISPLAY:-}" ] || display=(xvfb-run -a -s "-screen 0 1600x1000x24")
(cd "$build" && "${display[@]}" ctest --output-on-failure --timeout 900 -j"$(nproc)" -LE gpu)
bash "$repo/tools/fuzz.sh"
