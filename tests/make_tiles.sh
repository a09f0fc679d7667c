#!/usr/bin/env bash
# Writes three small OSM files and compiles them with mkgmap into IMG tiles
# 63240001.img to 63240003.img in the given folder (the tests' real inputs).
set -euo pipefail
out=${1:?usage: make_tiles.sh OUTPUT_DIR}
mkdir -p "$out"
cd "$out"
[ -f 63240003.img ] && exit 0

# A grid of named streets with a few points of interest; n streets each way.
write_osm() {
  local file=$1 lat0=$2 lon0=$3 n=$4
  python3 - "$file" "$lat0" "$lon0" "$n" <<'PY'
import sys
file, lat0, lon0, n = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4])
step = 0.002
lines = ["<?xml version='1.0' encoding='UTF-8'?>", '<osm version="0.6" generator="trevask-tests">']
lines.append('<bounds minlat="%.5f" minlon="%.5f" maxlat="%.5f" maxlon="%.5f"/>' %
             (lat0, lon0, lat0 + step * n, lon0 + step * n))
nid = 1
grid = {}
for i in range(n + 1):
    for j in range(n + 1):
        grid[i, j] = nid
        lines.append('<node id="%d" lat="%.6f" lon="%.6f" version="1"/>' % (nid, lat0 + i * step, lon0 + j * step))
        nid += 1
for k in range(n // 3):
    lines.append('<node id="%d" lat="%.6f" lon="%.6f" version="1"><tag k="amenity" v="cafe"/><tag k="name" v="Cafe %d"/></node>'
                 % (nid, lat0 + (k + 0.5) * step, lon0 + (k + 0.5) * step, k))
    nid += 1
wid = 1
for i in range(n + 1):
    refs = "".join('<nd ref="%d"/>' % grid[i, j] for j in range(n + 1))
    lines.append('<way id="%d" version="1">%s<tag k="highway" v="residential"/><tag k="name" v="Row Street %d"/></way>' % (wid, refs, i))
    wid += 1
for j in range(n + 1):
    refs = "".join('<nd ref="%d"/>' % grid[i, j] for i in range(n + 1))
    lines.append('<way id="%d" version="1">%s<tag k="highway" v="tertiary"/><tag k="name" v="Column Road %d"/></way>' % (wid, refs, j))
    wid += 1
lines.append("</osm>")
open(file, "w").write("\n".join(lines) + "\n")
PY
}

write_osm north.osm 51.50 -0.13 8
write_osm south.osm 51.40 -0.13 30
write_osm east.osm 51.45 0.05 14
mkgmap --route --mapname=63240001 --description="Trevask test tiles" north.osm south.osm east.osm > mkgmap.log 2>&1
ls 63240001.img 63240002.img 63240003.img > /dev/null
