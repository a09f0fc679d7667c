#!/usr/bin/env python3
"""Writes an OpenStreetMap extract for the map-making tests and benchmark: a street grid of
(n+1)^2 nodes from (lat0, lon0) in steps of `step` degrees, every row a named residential
street and every column a named tertiary road, with accented names, and a cafe every few
blocks. Usage: write_street_grid.py OUT.osm N LAT0 LON0 STEP"""
import sys

out, n, lat0, lon0, step = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5])
with open(out, "w", encoding="utf-8") as f:
    w = f.write
    w("<?xml version='1.0' encoding='UTF-8'?>\n<osm version=\"0.6\" generator=\"kelvane-tests\">\n")
    w('<bounds minlat="%.7f" minlon="%.7f" maxlat="%.7f" maxlon="%.7f"/>\n'
      % (lat0, lon0, lat0 + n * step, lon0 + n * step))
    nid = 1
    for i in range(n + 1):
        for j in range(n + 1):
            w('<node id="%d" lat="%.7f" lon="%.7f" version="1"/>\n' % (nid, lat0 + i * step, lon0 + j * step))
            nid += 1
    for i in range(0, n, 7):
        for j in range(0, n, 7):
            w('<node id="%d" lat="%.7f" lon="%.7f" version="1"><tag k="amenity" v="cafe"/>'
              '<tag k="name" v="Café Noël %d-%d"/></node>\n'
              % (nid, lat0 + (i + 0.5) * step, lon0 + (j + 0.5) * step, i, j))
            nid += 1
    wid = 1
    for i in range(n + 1):
        refs = "".join('<nd ref="%d"/>' % (i * (n + 1) + j + 1) for j in range(n + 1))
        w('<way id="%d" version="1">%s<tag k="highway" v="residential"/><tag k="name" v="Rue Élise %d"/></way>\n'
          % (wid, refs, i))
        wid += 1
    for j in range(n + 1):
        refs = "".join('<nd ref="%d"/>' % (i * (n + 1) + j + 1) for i in range(n + 1))
        w('<way id="%d" version="1">%s<tag k="highway" v="tertiary"/><tag k="name" v="Jürgenstraße %d"/></way>\n'
          % (wid, refs, j))
        wid += 1
    w("</osm>\n")
