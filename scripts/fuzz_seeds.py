#!/usr/bin/env python3
"""Makes fuzz seeds from real inputs (scripts/fuzz calls it).

- fuzz_map_reader: the tiles mkgmap compiled.
- fuzz_tile_content: each tile as a file, and its TRE and RGN as the bare pair.
- fuzz_packet_link, fuzz_download: what gpsim sent while trevask uploaded the
  tiles to it and downloaded them back, taken from gpsim's packet log and
  framed again as they crossed the line.
- kelvane_gdb_fuzz: GDB files gpsbabel writes, in each of its versions, from
  the waypoint, route and track the GDB import's tests use.
"""
import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import img_tool  # noqa: E402

DLE, ETX = 0x10, 0x03
# ReceiveMode in trevask/core/receive_mode.h, the packet harness's first byte.
NORMAL, UPLOAD, DOWNLOAD = 0, 1, 2


def frame(packet):
    """One packet (id, size, data as gpsim logs it) as it crosses the line."""
    body = bytearray(packet)
    body.append((256 - sum(packet) % 256) % 256)
    out = bytearray([DLE])
    for b in body:
        out.append(b)
        if b == DLE:
            out.append(DLE)
    out += bytes([DLE, ETX])
    return bytes(out)


def write(folder, name, data):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def tile_seeds(tiles, out):
    reader = os.path.join(out, "fuzz_map_reader")
    content = os.path.join(out, "fuzz_tile_content")
    for name in tiles:
        data = open(name, "rb").read()
        base = os.path.basename(name)
        write(reader, base, data)
        write(content, base, b"\x01" + data)
        _, _, _, files = img_tool.subfiles(name)
        tre = next(v for (n, t), v in files.items() if t == "TRE")
        rgn = next(v for (n, t), v in files.items() if t == "RGN")
        if len(tre) < 0x10000:
            write(content, base + ".tre_rgn", b"\x00" + struct.pack("<H", len(tre)) + tre + rgn)


def gpsim_log(trevask, gpsim, tiles, work):
    """gpsim's log of an upload of the tiles at 115200 and a download back."""
    log = os.path.join(work, "gpsim.log")
    sim = subprocess.Popen([gpsim, "--no-pacing", "--erase-delay", "50", "--log", log],
                           stdout=subprocess.PIPE, text=True)
    try:
        port = sim.stdout.readline().strip()
        if not port:
            sys.exit("fuzz_seeds: gpsim printed no port")
        run = dict(check=True, stdout=subprocess.DEVNULL, timeout=300)
        subprocess.run([trevask, port, "-s115200", "-mFuzz Seeds"] + tiles, cwd=work, **run)
        download = os.path.join(work, "download")
        os.makedirs(download, exist_ok=True)
        subprocess.run([trevask, port, "-g"], cwd=download, **run)
    finally:
        sim.terminate()
        sim.wait()
    return [line.rstrip("\n").split(" ", 1)[1] for line in open(log) if " " in line]


def sessions(events):
    """The log split at each port close: one list of events per trevask run."""
    runs, current = [], []
    for e in events:
        if e == "note host closed the port":
            runs.append(current)
            current = []
        else:
            current.append(e)
    if current:
        runs.append(current)
    return runs


def sent(events):
    """The frames gpsim sent, in order."""
    return [frame(bytes.fromhex(e[3:])) for e in events if e.startswith("tx ")]


def link_seeds(events, out):
    runs = [r for r in sessions(events) if any(e.startswith("tx ") for e in r)]
    upload, download = runs[0], runs[-1]
    # The download from its directory request on, as the harness asks: the
    # asynchronous-off packet, then the request for the directory.
    directory = next(i for i, e in enumerate(download) if e.startswith("file (directory): "))
    requests = [i for i, e in enumerate(download[:directory]) if e.startswith("rx ")]
    start = requests[-2] if len(requests) >= 2 else 0
    # ...up to the end of the first subfile after it.
    ends = [i for i, e in enumerate(download) if i > directory and e.startswith("file ") and e.endswith(" sent")]
    directory_and_file = download[start:ends[1] + 1] if len(ends) >= 2 else download[start:]

    target = os.path.join(out, "fuzz_download")
    write(target, "directory_and_first_file", b"".join(sent(directory_and_file)))
    write(target, "whole_download", b"".join(sent(download[start:]))[:16 * 1024])

    target = os.path.join(out, "fuzz_packet_link")
    handshake = b"".join(sent(upload)[:40])
    write(target, "upload_handshake", bytes([NORMAL]) + handshake)
    write(target, "upload_records", bytes([UPLOAD]) + b"".join(sent(upload)[:400]))
    write(target, "download_handshake", bytes([NORMAL]) + b"".join(sent(download)[:40]))
    write(target, "download_directory", bytes([DOWNLOAD]) + b"".join(sent(directory_and_file))[:8192])


GPX = """<?xml version="1.0"?>
<gpx version="1.1" creator="kelvane-test" xmlns="http://www.topografix.com/GPX/1/1">
<wpt lat="51.5" lon="-0.1"><name>WP1</name></wpt>
<rte><name>R1</name><rtept lat="51.5" lon="-0.1"><name>A</name></rtept><rtept lat="51.6" lon="-0.2"><name>B</name></rtept></rte>
<trk><name>T1</name><trkseg><trkpt lat="51.5" lon="-0.1"/><trkpt lat="51.6" lon="-0.2"/></trkseg></trk>
</gpx>
"""


def gdb_seeds(out, work):
    gpx = os.path.join(work, "in.gpx")
    with open(gpx, "w") as f:
        f.write(GPX)
    for version in (1, 2, 3):
        gdb = os.path.join(work, "v%d.gdb" % version)
        subprocess.run(["gpsbabel", "-i", "gpx", "-f", gpx, "-o", "gdb,ver=%d" % version, "-F", gdb], check=True)
        write(os.path.join(out, "kelvane_gdb_fuzz"), "gpsbabel_v%d.gdb" % version, open(gdb, "rb").read())


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--trevask", required=True)
    p.add_argument("--gpsim", required=True)
    p.add_argument("--tiles", required=True, help="folder with the tiles tests/make_tiles.sh writes")
    p.add_argument("--out", required=True)
    a = p.parse_args()
    tiles = [os.path.join(os.path.abspath(a.tiles), "6324000%d.img" % n) for n in (1, 2, 3)]
    work = tempfile.mkdtemp(prefix="trevask-fuzz-seeds-")
    try:
        gdb_seeds(a.out, work)
        tile_seeds(tiles, a.out)
        link_seeds(gpsim_log(os.path.abspath(a.trevask), os.path.abspath(a.gpsim), tiles, work), a.out)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
