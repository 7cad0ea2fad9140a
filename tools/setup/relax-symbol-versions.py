#!/usr/bin/env python3
"""Make ELF64 shared objects built for glibc 2.38 / GCC 13 load on Debian 12 (glibc 2.36, GCC 12).

A version requirement newer than the machine offers is only acceptable when every symbol bound to
it is one that glibc-compat.c provides. Those symbols lose their version, and the requirement entry
is turned into a second copy of an old one that every glibc has, so the loader is satisfied. When
any other symbol needs a newer version the file is left alone and the script exits with 2.

usage: relax-symbol-versions.py FILE...
"""
import struct
import sys

# library -> (version prefix, newest version present here, old version to reuse)
NEWEST = {
    "libc.so.6": ("GLIBC_", (2, 36), "GLIBC_2.2.5"),
    "libm.so.6": ("GLIBC_", (2, 36), "GLIBC_2.2.5"),
    "libstdc++.so.6": ("GLIBCXX_", (3, 4, 30), "GLIBCXX_3.4"),
}
PROVIDED = {"__isoc23_strtol", "__isoc23_strtoul", "__isoc23_strtoll", "__isoc23_strtoull",
            "_ZSt21ios_base_library_initv"}
DYNSYM, VERSYM, VERNEED = 11, 0x6FFFFFFF, 0x6FFFFFFE


def sysv_hash(name):
    h = 0
    for byte in name.encode():
        h = ((h << 4) + byte) & 0xFFFFFFFF
        top = h & 0xF0000000
        if top:
            h ^= top >> 24
        h &= ~top & 0xFFFFFFFF
    return h


def is_newer(library, version):
    if library not in NEWEST or not version.startswith(NEWEST[library][0]):
        return False
    try:
        numbers = tuple(int(p) for p in version[len(NEWEST[library][0]):].split("."))
    except ValueError:
        return False
    return numbers > NEWEST[library][1]


def relax(path):
    image = bytearray(open(path, "rb").read())
    if image[:4] != b"\x7fELF" or image[4] != 2 or image[5] != 1:
        sys.exit(f"{path}: not a little-endian ELF64 file")
    section_offset, = struct.unpack_from("<Q", image, 0x28)
    entry_size, count = struct.unpack_from("<HH", image, 0x3A)
    sections = [struct.unpack_from("<IIQQQQIIQQ", image, section_offset + i * entry_size)
                for i in range(count)]

    def section(kind):
        return next((s for s in sections if s[1] == kind), None)

    dynsym, versym, verneed = section(DYNSYM), section(VERSYM), section(VERNEED)
    if not (dynsym and versym and verneed):
        print(f"{path}: unversioned, left as it is")
        return
    strings = sections[dynsym[6]][4]

    def text(offset):
        start = strings + offset
        return image[start:image.index(b"\0", start)].decode()

    needs = []  # (entry offset, library, version, name offset, index)
    position = verneed[4]
    for _ in range(verneed[7]):
        _, aux_count, file_offset, aux_offset, next_offset = struct.unpack_from("<HHIII", image, position)
        aux = position + aux_offset
        for _ in range(aux_count):
            _, _, other, name_offset, aux_next = struct.unpack_from("<IHHII", image, aux)
            needs.append((aux, text(file_offset), text(name_offset), name_offset, other & 0x7FFF))
            if not aux_next:
                break
            aux += aux_next
        if not next_offset:
            break
        position += next_offset

    newer = {n[4]: n for n in needs if is_newer(n[1], n[2])}
    if not newer:
        print(f"{path}: loads as it is")
        return
    replacements = {}
    for need in newer.values():
        old = NEWEST[need[1]][2]
        donor = next((n for n in needs if n[2] == old), None)
        if donor is None:
            sys.exit(f"{path}: has no {old} requirement to copy")
        replacements[need[0]] = (old, donor[3])

    unversion, missing = [], []
    for i in range(dynsym[5] // 24):
        slot = versym[4] + 2 * i
        index, = struct.unpack_from("<H", image, slot)
        if index & 0x7FFF in newer:
            name = text(struct.unpack_from("<I", image, dynsym[4] + 24 * i)[0])
            (unversion if name in PROVIDED else missing).append((slot, name, newer[index & 0x7FFF][2]))
    if missing:
        print(f"{path}: needs symbols that glibc-compat.c lacks: "
              + ", ".join(f"{name}@{version}" for _, name, version in missing), file=sys.stderr)
        sys.exit(2)
    for slot, _, _ in unversion:
        struct.pack_into("<H", image, slot, 1)  # VER_NDX_GLOBAL
    for entry, (old, name_offset) in replacements.items():
        struct.pack_into("<I", image, entry, sysv_hash(old))
        struct.pack_into("<H", image, entry + 4, 0)
        struct.pack_into("<I", image, entry + 8, name_offset)
    open(path, "wb").write(image)
    print(f"{path}: relaxed {', '.join(sorted({n[2] for n in newer.values()}))}")


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    for file in sys.argv[1:]:
        relax(file)
