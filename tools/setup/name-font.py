#!/usr/bin/python3
"""Gives a TrueType file one family and style name in every name record that readers look at.

The width instancer names its cuts after the variable font's default instance ("Archivo SemiBold
Expanded Bold"); the editor asks for a typeface by family and style, so each cut reads as the
family and style it is, whichever of the legacy or typographic records a reader prefers.

usage: name-font.py FILE FAMILY STYLE
"""
import sys

from fontTools.ttLib import TTFont


def main():
    path, family, style = sys.argv[1:4]
    font = TTFont(path)
    names = font["name"]
    # Legacy and typographic records alike: some readers take one, some the other.
    records = {1: family, 2: style, 4: f"{family} {style}", 6: f"{family}-{style}", 16: family, 17: style}
    for name_id in (1, 2, 4, 6, 16, 17, 3, 25):
        names.removeNames(nameID=name_id)
    records[3] = f"{family}-{style}"
    for name_id, text in records.items():
        names.setName(text, name_id, 3, 1, 0x409)
    # Regular style bits only for the regular cut; the weight class stays as the instancer set it.
    os2 = font["OS/2"]
    os2.fsSelection &= ~0b1100001  # italic, bold, regular
    os2.fsSelection |= 0b1000000 if style == "Regular" else 0
    if style == "Bold":
        os2.fsSelection |= 0b100000
    font["head"].macStyle = 1 if style == "Bold" else 0
    font.save(path)


if __name__ == "__main__":
    main()
