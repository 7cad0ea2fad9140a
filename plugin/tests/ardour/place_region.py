#!/usr/bin/env python3
"""Puts a stereo WAV file on the first audio track of an Ardour session as one region, with its
fades and envelope off, so that the track plays the file's samples unchanged. Ardour's Lua tool
has no import without its editor, so the region is written into the saved session."""
import shutil
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

SUPERCLOCKS_PER_SECOND = 282240000


def frames_of(path):
    with open(path, "rb") as f:
        data = f.read()
    # WAVE_FORMAT_IEEE_FLOAT files are not read by the wave module: walk the chunks.
    pos, channels, bits, frames = 12, 0, 0, 0
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], int.from_bytes(data[pos + 4:pos + 8], "little")
        if cid == b"fmt ":
            channels = int.from_bytes(data[pos + 10:pos + 12], "little")
            bits = int.from_bytes(data[pos + 22:pos + 24], "little")
        elif cid == b"data":
            frames = size // (channels * bits // 8)
        pos += 8 + size + (size & 1)
    return channels, frames


def main():
    session_dir, wav = Path(sys.argv[1]), Path(sys.argv[2])
    state = next(session_dir.glob("*.ardour"))
    tree = ET.parse(state)
    root = tree.getroot()
    rate = int(root.get("sample-rate"))
    channels, frames = frames_of(wav)
    shutil.copy(wav, session_dir / "interchange" / root.get("name") / "audiofiles" / wav.name)

    counter = int(root.get("id-counter"))
    sources = root.find("Sources")
    ids = []
    for c in range(channels):
        counter += 1
        ids.append(str(counter))
        ET.SubElement(sources, "Source", {"name": wav.name, "type": "audio", "flags": "", "id": ids[-1],
                                          "captured-for": "", "channel": str(c), "origin": "", "gain": "1"})
    length = "a%d@a0" % (frames * SUPERCLOCKS_PER_SECOND // rate)
    counter += 1
    region = {"name": wav.stem, "position": "a0", "length": length, "start": "a0", "sync-position": "a0",
              "ancestral-start": "a0", "ancestral-length": length, "stretch": "1", "shift": "1", "muted": "0",
              "opaque": "1", "locked": "0", "automatic": "0", "whole-file": "0", "import": "0", "external": "0",
              "hidden": "0", "type": "audio", "id": str(counter), "scale-amplitude": "1", "envelope-active": "0",
              "default-fade-in": "0", "default-fade-out": "0", "fade-in-active": "0", "fade-out-active": "0",
              "channels": str(channels), "layering-index": "0"}
    for c, i in enumerate(ids):
        region["source-%d" % c] = i
        region["master-source-%d" % c] = i
    playlist = root.find("Playlists/Playlist")
    ET.SubElement(playlist, "Region", region)
    root.set("id-counter", str(counter + 1))
    tree.write(state, encoding="UTF-8", xml_declaration=True)


if __name__ == "__main__":
    main()
