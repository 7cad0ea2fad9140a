#!/usr/bin/env bash
# Formats every C++ file git tracks with the root .clang-format. With --check it changes nothing,
# lists the files that differ and fails when there are any (the test command runs it so).
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo"
mapfile -t files < <(git ls-files -- '*.cpp' '*.h')
if [ "${1:-}" = "--check" ]; then
    unformatted=()
    for f in "${files[@]}"; do
        clang-format --dry-run -Werror "$f" > /dev/null 2>&1 || unformatted+=("$f")
    done
    if [ ${#unformatted[@]} -gt 0 ]; then
        printf 'not formatted (run tools/format.sh): %s\n' "${unformatted[@]}" >&2
        exit 1
    fi
    exit 0
fi
printf '%s\0' "${files[@]}" | xargs -0 -P "$(nproc)" -n 16 clang-format -i
