#!/usr/bin/env python3
"""Fails when an include line leaves the layer table (cmake/layers.txt): every include is rooted at
the repository's root, so its first folders name the layer it reaches. Also fails on a file that no
layer holds, and on a layer's internals (detail/) included from outside that layer."""
import re
import subprocess
import sys
from pathlib import Path

repo = Path(__file__).resolve().parent.parent
allowed, tests_extra = {}, {}
for raw in (repo / "cmake" / "layers.txt").read_text().splitlines():
    line = raw.split("#", 1)[0].split()
    if not line:
        continue
    folder, rest = line[0], line[1:]
    extra = []
    if "tests:" in rest:
        cut = rest.index("tests:")
        rest, extra = rest[:cut], rest[cut + 1:]
    allowed[folder], tests_extra[folder] = rest, extra
layers = sorted(allowed, key=len, reverse=True)


def layer_of(path):
    return next((f for f in layers if path.startswith(f + "/")), None)


def may_include(folder, target, in_tests):
    rule = allowed[folder]
    if "*" in rule:
        return "-" + target not in rule
    permitted = set(rule) | {folder}
    if in_tests:
        permitted |= {"testing"} | set(tests_extra[folder])
    return target in permitted


sources = subprocess.run(["git", "ls-files", "-z", "--", "*.cpp", "*.h", "*.hpp"], cwd=repo,
                         capture_output=True, check=True).stdout.decode().split("\0")
faults = []
for source in filter(None, sources):
    folder = layer_of(source)
    if folder is None:
        faults.append(f"{source}: in no layer of cmake/layers.txt")
        continue
    # A layer's tests sit in its tests/ folder or in that of a sub-folder (ui/views/eq/tests/).
    in_tests = "/tests/" in "/" + source[len(folder):]
    text = (repo / source).read_text(errors="replace")
    for number, line in enumerate(text.splitlines(), 1):
        match = re.match(r'\s*#\s*include\s+"([^"]+)"', line)
        if match is None or "/" not in match.group(1):
            continue
        target = layer_of(match.group(1))
        if target is None or target == folder:
            continue
        if not may_include(folder, target, in_tests):
            faults.append(f"{source}:{number}: {folder} may not include {match.group(1)} ({target})")
        elif "/detail/" in match.group(1) and folder not in ("bench", "fuzz") and not in_tests:
            # internals are shared within one subsystem's folders, never across subsystems
            owner = match.group(1).split("/detail/", 1)[0]
            if not source.startswith(owner.split("/", 1)[0] + "/"):
                faults.append(f"{source}:{number}: {match.group(1)} is internal to {owner}")

for fault in faults:
    print(fault, file=sys.stderr)
if faults:
    print(f"check-layers: {len(faults)} include(s) leave the layer table", file=sys.stderr)
    sys.exit(1)
print(f"check-layers: {len([s for s in sources if s])} files keep to the layer table")
