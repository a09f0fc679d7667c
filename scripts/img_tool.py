#!/usr/bin/env python3
"""Reads IMG containers for the demo: lists a directory, compares subfiles."""
import struct
import sys


def subfiles(path):
    """Name, type -> bytes of every subfile of an (unscrambled) IMG container."""
    d = open(path, "rb").read()
    block = 1 << (d[0x61] + d[0x62])
    found, order = {}, []
    for at in range(1024, len(d) - 511, 512):
        e = d[at:at + 512]
        if e[0] != 1:
            break
        key = (e[1:9].decode(errors="replace").rstrip(" \0"), e[9:12].decode(errors="replace"))
        blocks = [n for n in struct.unpack("<240H", e[32:512]) if n != 0xFFFF]
        if e[0x11] == 0 or key not in found:
            found[key] = [struct.unpack("<I", e[12:16])[0], []]
            order.append(key)
        found[key][1] += blocks
    result = {}
    for key in order:
        size, blocks = found[key]
        data = b"".join(d[b * block:(b + 1) * block] for b in blocks)
        result[key] = data[:size]
    return d, block, order, result


def list_image(path):
    d, block, order, files = subfiles(path)
    print("signature %s, block size %d, written %04d-%02d-%02d" %
          (d[0x10:0x16].decode(), block, *struct.unpack("<H", d[0x39:0x3B]), d[0x3B], d[0x3C]))
    print("%-8s %-4s %9s" % ("name", "type", "size"))
    for name, kind in order:
        if kind.strip():
            print("%-8s %-4s %9d" % (name, kind, len(files[(name, kind)])))


def compare(sent, rebuilt):
    wanted = {}
    for path in sent:
        for key, data in subfiles(path)[3].items():
            if key[1] in ("TRE", "LBL", "RGN", "NET", "NOD"):
                wanted[key] = data
    got = {}
    for path in rebuilt:
        for key, data in subfiles(path)[3].items():
            if key[1].strip():
                got[key] = data
    same = 0
    for key in sorted(wanted):
        status = "same" if got.get(key) == wanted[key] else "DIFFERENT" if key in got else "MISSING"
        same += status == "same"
        print("%-8s %s  %8d bytes  %s" % (key[0], key[1], len(wanted[key]), status))
    print("%d of %d subfiles byte for byte identical" % (same, len(wanted)))
    return 0 if same == len(wanted) else 1


if __name__ == "__main__":
    if sys.argv[1] == "list":
        list_image(sys.argv[2])
    elif sys.argv[1] == "compare":
        split = sys.argv.index("--")
        sys.exit(compare(sys.argv[2:split], sys.argv[split + 1:]))
