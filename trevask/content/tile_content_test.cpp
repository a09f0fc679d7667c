/*
 * Compiles a small OSM fixture with mkgmap into two tiles and a combined container, cached in the
 * build tree. It then checks that decodeTileFile and readTileOutlines give back the fixture's ways
 * and nodes within one unit of the tile's resolution. Further tests decode scrambled copies, bare
 * TRE and RGN files beside their partners, a two-map container and files that are no map,
 * comparing each with the plain tile field by field. placesOf finds the TRE and RGN parts from
 * their headers, so each damaged case and every truncation hits a known place and must end in a
 * named skipped line rather than a crash.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

#include "tests/support/process_runner.h"
#include "trevask/content/tile_content.h"
#include "trevask/core/little_endian.h"
#include "trevask/image/testing/image_test_util.h"

namespace fs = std::filesystem;

namespace {

// One OSM way or node of the fixture, with the Garmin type mkgmap's default
// style gives it.
struct OsmFeature {
    // Used as the trace label when one of this feature's checks fails.
    const char* name;
    std::vector<std::pair<const char*, const char*>> tags;
    std::vector<GeoPoint> nodes;  // a closed way repeats none: it is closed when written
    FeatureKind kind;
    // Compared with MapFeature::type, so a point's value packs type and subtype as tile_content.h
    // describes.
    uint16_t type;
};

// A road, a river, a lake, a park and a café, with corners far enough apart
// that mkgmap keeps every node.
const std::vector<OsmFeature>& fixtureFeatures()
{
    // Built once and shared; the same list feeds both fixture files and every expectation.
    static const std::vector<OsmFeature> features = {
        {"road",
         {{"highway", "residential"}, {"name", "Zigzag Street"}},
         {{51.4100, -0.1900}, {51.4150, -0.1800}, {51.4120, -0.1700}, {51.4200, -0.1600}, {51.4160, -0.1480}},
         FeatureKind::Polyline,
         0x06},
        {"river",
         {{"waterway", "river"}, {"name", "Bent River"}},
         {{51.4300, -0.1900}, {51.4350, -0.1800}, {51.4310, -0.1700}, {51.4380, -0.1570}},
         FeatureKind::Polyline,
         0x1f},
        {"lake",
         {{"natural", "water"}},
         {{51.4400, -0.1500}, {51.4400, -0.1300}, {51.4500, -0.1300}, {51.4520, -0.1500}},
         FeatureKind::Polygon,
         0x3c},
        {"park",
         {{"leisure", "park"}, {"name", "Five Corner Park"}},
         {{51.4050, -0.1400}, {51.4050, -0.1100}, {51.4150, -0.1050}, {51.4180, -0.1300}, {51.4120, -0.1450}},
         FeatureKind::Polygon,
         0x17},
        {"cafe", {{"amenity", "cafe"}, {"name", "Corner Cafe"}}, {{51.4250, -0.1200}}, FeatureKind::Point, 0x2a0e},
    };
    return features;
}

// Writes the features as OSM XML, with every coordinate moved by the two shifts. Before shifting,
// the bounds box is 51.40 to 51.46 north and -0.20 to -0.10 east, which the bounds checks below
// expect back.
std::string osmText(const std::vector<OsmFeature>& features, double latShift, double lonShift)
{
    std::ostringstream out;
    char line[256];
    out << "<?xml version='1.0' encoding='UTF-8'?>\n<osm version=\"0.6\" generator=\"trevask-tests\">\n";
    std::snprintf(line, sizeof line, "<bounds minlat=\"%.6f\" minlon=\"%.6f\" maxlat=\"%.6f\" maxlon=\"%.6f\"/>\n",
                  51.40 + latShift, -0.20 + lonShift, 51.46 + latShift, -0.10 + lonShift);
    out << line;
    // Node and way ids count up from 1 across all features, so each way refers to the nodes
    // written just before it.
    long node = 1;
    long way = 1;
    std::ostringstream ways;
    for (const OsmFeature& f : features) {
        const long first = node;
        for (const GeoPoint& p : f.nodes) {
            std::snprintf(line, sizeof line, "<node id=\"%ld\" lat=\"%.6f\" lon=\"%.6f\" version=\"1\"", node++,
                          p.latitude + latShift, p.longitude + lonShift);
            out << line;
            // A point is a tagged node; the nodes of lines and areas stay bare, and their tags go
            // on the way.
            if (f.kind == FeatureKind::Point) {
                out << ">";
                for (const auto& [k, v] : f.tags)
                    out << "<tag k=\"" << k << "\" v=\"" << v << "\"/>";
                out << "</node>\n";
            } else {
                out << "/>\n";
            }
        }
        if (f.kind == FeatureKind::Point)
            continue;
        // Ways are collected separately and written after every node.
        ways << "<way id=\"" << way++ << "\" version=\"1\">";
        for (long n = first; n < node; ++n)
            ways << "<nd ref=\"" << n << "\"/>";
        // An area is closed by repeating its first node's reference, which is why the fixture
        // lists each corner only once.
        if (f.kind == FeatureKind::Polygon)
            ways << "<nd ref=\"" << first << "\"/>";
        for (const auto& [k, v] : f.tags)
            ways << "<tag k=\"" << k << "\" v=\"" << v << "\"/>";
        ways << "</way>\n";
    }
    out << ways.str() << "</osm>\n";
    return out.str();
}

// Tiles compiled by mkgmap: 63250001.img from the fixture, 63250002.img from
// the same features 0.1 degree further north, and gmapsupp.img holding both.
// Compiled once into a folder of the build tree named after the OSM text, so
// the test processes ctest starts share it; a new fixture compiles anew.
const fs::path& compiledTiles()
{
    // Runs once per process; every later call returns the same folder.
    static const fs::path folder = [] {
        const std::string first = osmText(fixtureFeatures(), 0, 0);
        const std::string second = osmText(fixtureFeatures(), 0.1, 0);
        char key[32];
        // The key is a hash of both OSM texts, so any change to the fixture gives a new folder.
        std::snprintf(key, sizeof key, "%016zx", std::hash<std::string>{}(first + second));
        const fs::path cache = fs::path(TILE_CACHE) / key;
        // A folder that already holds the combined file counts as compiled.
        if (fs::exists(cache / "gmapsupp.img"))
            return cache;
        // Each process compiles in its own folder, named with its process id, so two processes
        // never write the same files.
        const fs::path work = fs::path(TILE_CACHE) / (std::string(key) + ".tmp" + std::to_string(::getpid()));
        fs::create_directories(work);
        std::ofstream(work / "fixture.osm") << first;
        std::ofstream(work / "north.osm") << second;
        // mkgmap runs in the work folder with only the first map name given; the tests expect the
        // second file as 63250002. It is allowed five minutes.
        const ProcessResult r =
            runProcess({MKGMAP_PATH, "--route", "--gmapsupp", "--mapname=63250001", "fixture.osm", "north.osm"},
                       work.string(), "", std::chrono::seconds(300));
        if (r.exitCode != 0 || !fs::exists(work / "gmapsupp.img"))
            throw std::runtime_error("mkgmap failed:\n" + r.output);
        std::error_code ec;
        fs::rename(work, cache, ec);  // another test process may have been first
        // When the rename failed, the cache folder is kept as it is and this copy is removed.
        if (ec)
            fs::remove_all(work);
        return cache;
    }();
    return folder;
}

std::string tilePath(const std::string& name)
{
    return (compiledTiles() / name).string();
}

// One coordinate unit at the given bits: 24 bits give 360 / 16777216, about 0.0000215 degrees.
double unitDegrees(int bits)
{
    return 360.0 / std::ldexp(1.0, bits);
}

// Plain distance in degrees, treating latitude and longitude alike, which is enough for tolerances
// of one unit.
double distance(const GeoPoint& a, const GeoPoint& b)
{
    return std::hypot(a.latitude - b.latitude, a.longitude - b.longitude);
}

// How far `p` lies from the line through `points` (closed when `closed`), in degrees.
double distanceToLine(const GeoPoint& p, const std::vector<GeoPoint>& points, bool closed)
{
    double best = 1e9;
    const size_t n = points.size();
    for (size_t i = 0; i < n; ++i) {
        // Each vertex counts, and each segment counts through the foot of the perpendicular when
        // that foot falls strictly between the segment's ends.
        best = std::min(best, distance(p, points[i]));
        // An open line has no segment from its last point back to its first.
        if (i + 1 == n && !closed)
            break;
        const GeoPoint& a = points[i];
        const GeoPoint& b = points[(i + 1) % n];
        const double dx = b.longitude - a.longitude, dy = b.latitude - a.latitude;
        const double len2 = dx * dx + dy * dy;
        // A repeated point gives no direction; its distance as a vertex was already taken.
        if (len2 == 0)
            continue;
        // t is where the perpendicular meets the segment, as a fraction of its length. From (0,0)
        // to (0,2) in latitude and longitude, the point (1,1) gives t = 0.5 and a distance of 1.
        const double t = ((p.longitude - a.longitude) * dx + (p.latitude - a.latitude) * dy) / len2;
        if (t > 0 && t < 1)
            best = std::min(best, distance(p, {a.latitude + t * dy, a.longitude + t * dx}));
    }
    return best;
}

std::vector<const MapFeature*> featuresOfType(const TileContent& tile, FeatureKind kind, uint16_t type)
{
    std::vector<const MapFeature*> found;
    for (const MapFeature& f : tile.features)
        if (f.kind == kind && f.type == type)
            found.push_back(&f);
    return found;
}

// Compares exactly, not within a tolerance: the same subfile bytes must decode to the same
// doubles, in the same feature order.
void expectSameContent(const TileContent& a, const TileContent& b)
{
    EXPECT_EQ(a.mapId, b.mapId);
    EXPECT_EQ(a.bounds.north, b.bounds.north);
    EXPECT_EQ(a.bounds.east, b.bounds.east);
    EXPECT_EQ(a.bounds.south, b.bounds.south);
    EXPECT_EQ(a.bounds.west, b.bounds.west);
    EXPECT_EQ(a.resolutionBits, b.resolutionBits);
    EXPECT_EQ(a.skipped, b.skipped);
    ASSERT_EQ(a.features.size(), b.features.size());
    for (size_t i = 0; i < a.features.size(); ++i) {
        EXPECT_EQ(a.features[i].kind, b.features[i].kind) << i;
        EXPECT_EQ(a.features[i].type, b.features[i].type) << i;
        ASSERT_EQ(a.features[i].points.size(), b.features[i].points.size()) << i;
        for (size_t j = 0; j < a.features[i].points.size(); ++j) {
            EXPECT_EQ(a.features[i].points[j].latitude, b.features[i].points[j].latitude);
            EXPECT_EQ(a.features[i].points[j].longitude, b.features[i].points[j].longitude);
        }
    }
}

// Throws instead of using ASSERT because it returns a value, which gtest's fatal assertions do not
// allow; the test then fails on the exception.
TileContent onlyMap(const TileFile& file)
{
    EXPECT_EQ(file.error, "");
    if (file.maps.size() != 1)
        throw std::runtime_error("expected one map, got " + std::to_string(file.maps.size()));
    return file.maps[0];
}

// The data of the first directory entry of that type in the container.
Bytes subfileOf(const Bytes& container, const std::string& type)
{
    for (const ImageEntry& e : readImageDirectory(container))
        if (e.type == type)
            return e.data;
    throw std::runtime_error("no " + type + " subfile");
}

}  // namespace

// Every OSM way and node comes back with its Garmin type, each of its nodes
// within one unit of the tile's resolution of a decoded point, and every
// decoded point within one unit of the way.
TEST(TileContent, MkgmapTileDecodesToItsOsmWaysAndNodes)
{
    const TileContent tile = onlyMap(decodeTileFile(tilePath("63250001.img")));
    EXPECT_EQ(tile.name, "63250001");
    EXPECT_EQ(tile.mapId, 63250001u);
    EXPECT_EQ(tile.skipped, std::vector<std::string>{});
    // The tests expect 24 bits at the most detailed level.
    EXPECT_EQ(tile.resolutionBits, 24);
    const double unit = unitDegrees(tile.resolutionBits);
    EXPECT_NEAR(tile.bounds.south, 51.40, unit);
    EXPECT_NEAR(tile.bounds.north, 51.46, unit);
    EXPECT_NEAR(tile.bounds.west, -0.20, unit);
    EXPECT_NEAR(tile.bounds.east, -0.10, unit);

    // Each OSM feature is checked both ways: its nodes against the decoded points, then the
    // decoded points against its line.
    for (const OsmFeature& osm : fixtureFeatures()) {
        SCOPED_TRACE(osm.name);
        const auto found = featuresOfType(tile, osm.kind, osm.type);
        ASSERT_FALSE(found.empty()) << "no feature of type " << std::hex << osm.type;
        const bool closed = osm.kind == FeatureKind::Polygon;
        for (const GeoPoint& node : osm.nodes) {
            // Distance to the nearest decoded point among features of the same kind and type; 1e9
            // is left when none has points.
            double nearest = 1e9;
            for (const MapFeature* f : found)
                for (const GeoPoint& p : f->points)
                    nearest = std::min(nearest, distance(node, p));
            EXPECT_LE(nearest, unit) << "node " << node.latitude << "," << node.longitude;
        }
        // Every decoded point of that type must lie within one unit of the OSM way, or of its
        // closed outline for an area.
        for (const MapFeature* f : found)
            for (const GeoPoint& p : f->points)
                EXPECT_LE(distanceToLine(p, osm.nodes, closed), unit) << p.latitude << "," << p.longitude;
    }
}

// A container scrambled with an XOR byte reads as the plain one.
TEST(TileContent, ScrambledCopyDecodesTheSame)
{
    ScratchDir dir;
    const Bytes plain = readFile(tilePath("63250001.img"));
    // Scrambled with 0x5A, the file must decode to the same content as the plain one.
    writeFile(dir.file("63250001.img"), scrambledContainer(plain, 0x5A));
    const TileFile scrambled = decodeTileFile(dir.file("63250001.img"));
    expectSameContent(onlyMap(scrambled), onlyMap(decodeTileFile(tilePath("63250001.img"))));
    const TileFile outlines = readTileOutlines(dir.file("63250001.img"));
    ASSERT_EQ(outlines.outlines.size(), 1u) << outlines.error;
    EXPECT_EQ(outlines.outlines[0].mapId, 63250001u);
    // The outline's bounds come from the scrambled file's TRE header alone and must match those of
    // the full decode.
    EXPECT_EQ(outlines.outlines[0].bounds.north, onlyMap(scrambled).bounds.north);
}

// A bare TRE or RGN finds its partner beside it by base name, in either case
// of extension; alone, a TRE still gives its outline and a bare RGN nothing.
TEST(TileContent, BareSubfilesFindTheirPartner)
{
    ScratchDir dir;
    const Bytes container = readFile(tilePath("63250001.img"));
    // The container's subfiles are written as bare files: a pair with upper-case names, a pair
    // with lower-case names, a TRE alone, an RGN alone and an LBL.
    writeFile(dir.file("63250001.TRE"), subfileOf(container, "TRE"));
    writeFile(dir.file("63250001.RGN"), subfileOf(container, "RGN"));
    writeFile(dir.file("lower.tre"), subfileOf(container, "TRE"));
    writeFile(dir.file("lower.rgn"), subfileOf(container, "RGN"));
    writeFile(dir.file("alone.tre"), subfileOf(container, "TRE"));
    writeFile(dir.file("orphan.rgn"), subfileOf(container, "RGN"));
    writeFile(dir.file("63250001.LBL"), subfileOf(container, "LBL"));

    const TileContent reference = onlyMap(decodeTileFile(tilePath("63250001.img")));
    // Starting from either subfile of a pair, in either case, gives the same map as the container.
    for (const char* name : {"63250001.TRE", "63250001.RGN", "lower.tre", "lower.rgn"}) {
        SCOPED_TRACE(name);
        const TileFile file = decodeTileFile(dir.file(name));
        expectSameContent(onlyMap(file), reference);
        const TileFile outlines = readTileOutlines(dir.file(name));
        ASSERT_EQ(outlines.outlines.size(), 1u) << outlines.error;
        EXPECT_EQ(outlines.outlines[0].bounds.west, reference.bounds.west);
    }
    // The map name comes from the file's base name.
    EXPECT_EQ(onlyMap(decodeTileFile(dir.file("63250001.TRE"))).name, "63250001");

    const TileFile alone = decodeTileFile(dir.file("alone.tre"));
    // A TRE alone decodes with the missing RGN named among the skipped lines and no features, and
    // it still gives one outline.
    EXPECT_EQ(onlyMap(alone).skipped, std::vector<std::string>{"No RGN subfile beside " + dir.file("alone.tre")});
    EXPECT_TRUE(onlyMap(alone).features.empty());
    EXPECT_EQ(readTileOutlines(dir.file("alone.tre")).outlines.size(), 1u);

    // An RGN alone gives an error and no map; an LBL is refused by its type.
    EXPECT_EQ(decodeTileFile(dir.file("orphan.rgn")).error, "No TRE subfile beside " + dir.file("orphan.rgn"));
    EXPECT_EQ(decodeTileFile(dir.file("63250001.LBL")).error, "Not a TRE or RGN subfile: " + dir.file("63250001.LBL"));
}

// mkgmap's gmapsupp holds both tiles: each map is decoded under its own name
// and ID, the same as from its own file.
TEST(TileContent, SeveralMapsInOneContainer)
{
    const TileFile set = decodeTileFile(tilePath("gmapsupp.img"));
    ASSERT_EQ(set.error, "");
    // Both fixture files are in the combined container, in the order they were compiled.
    ASSERT_EQ(set.maps.size(), 2u);
    const TileFile outlines = readTileOutlines(tilePath("gmapsupp.img"));
    ASSERT_EQ(outlines.outlines.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const std::string name = i == 0 ? "63250001" : "63250002";
        SCOPED_TRACE(name);
        EXPECT_EQ(set.maps[i].name, name);
        EXPECT_EQ(outlines.outlines[i].name, name);
        EXPECT_EQ(outlines.outlines[i].mapId, static_cast<uint32_t>(std::stoul(name)));
        // Each map must decode the same as the tile from its own file.
        expectSameContent(set.maps[i], onlyMap(decodeTileFile(tilePath(name + ".img"))));
    }
    // The second map was shifted 0.1 degree north, so its south edge must lie 0.1 higher, within
    // one unit.
    EXPECT_NEAR(set.maps[1].bounds.south - set.maps[0].bounds.south, 0.1, unitDegrees(24));
}

// Files that are no map give one clear error and nothing else.
TEST(TileContent, FilesThatAreNoMapSayWhy)
{
    ScratchDir dir;
    // 4000 'x' bytes: the first byte, taken as the scramble byte, turns every byte to zero, so no
    // DSKIMG mark is found.
    writeFile(dir.file("text.img"), Bytes(4000, 'x'));
    // An empty file gives no header bytes and fails the length check.
    writeFile(dir.file("empty.img"), Bytes{});
    Bytes noTre = readFile(tilePath("63250001.img"));
    // Every directory entry of the TRE gets the type XYZ, so the directory holds no TRE and
    // therefore no map.
    for (const ImageEntry& e : readImageDirectory(noTre))
        if (e.type == "TRE")
            for (uint32_t at : e.entryOffsets)
                std::memcpy(&noTre[at + 9], "XYZ", 3);
    writeFile(dir.file("notre.img"), noTre);
    Bytes hugeBlocks = readFile(tilePath("63250001.img"));
    // The exponent becomes 30 plus 0, past the 24 allowed; the fixture is unscrambled, so plain
    // bytes can be written.
    hugeBlocks[0x61] = 30;
    hugeBlocks[0x62] = 0;
    writeFile(dir.file("blocks.img"), hugeBlocks);

    const struct {
        std::string file;
        std::string error;
    } cases[] = {
        {dir.file("missing.img"), "Cannot open " + dir.file("missing.img")},
        {dir.file("text.img"), "Not an IMG file: " + dir.file("text.img")},
        {dir.file("empty.img"), "Not an IMG file: " + dir.file("empty.img")},
        {dir.file("notre.img"), "No map in " + dir.file("notre.img")},
        {dir.file("blocks.img"), "Damaged IMG header (block size 2^30): " + dir.file("blocks.img")},
    };
    // Both functions must give the same error and nothing else.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const TileFile decoded = decodeTileFile(c.file);
        EXPECT_EQ(decoded.error, c.error);
        EXPECT_TRUE(decoded.maps.empty());
        const TileFile outlines = readTileOutlines(c.file);
        EXPECT_EQ(outlines.error, c.error);
        EXPECT_TRUE(outlines.outlines.empty());
    }
}

namespace {

// Where the fixture's parts lie, read the way the format documents them, so
// the damage below hits what it means to.
struct TilePlaces {
    Bytes tre, rgn;
    // Offsets of the map levels and of the subdivisions in the TRE, and how many levels there are.
    size_t levels = 0, levelCount = 0, subdivisions = 0;
    size_t lastLevelFirst = 0;  // byte offset in the TRE of the first most-detailed subdivision
    // Offset in the RGN where its data start.
    size_t rgnData = 0;
    size_t firstLine = 0;  // byte offset in the RGN of the first polyline record
};

// Finds the parts through the same header fields the decoder reads, so each damage hits its
// target.
TilePlaces placesOf(const Bytes& container)
{
    TilePlaces t;
    t.tre = subfileOf(container, "TRE");
    t.rgn = subfileOf(container, "RGN");
    t.levels = readU32(&t.tre[0x21]);
    // Each level record takes 4 bytes, so the size of the levels area divided by 4 counts the
    // levels.
    t.levelCount = readU32(&t.tre[0x25]) / 4;
    t.subdivisions = readU32(&t.tre[0x29]);
    size_t upper = 0;
    // The u16 at byte 2 of each level record counts that level's subdivisions. All levels but the
    // last are summed, and each of their subdivisions takes 16 bytes, so counts of 1 and 4 put the
    // first detailed subdivision 80 bytes past the start.
    for (size_t i = 0; i + 1 < t.levelCount; ++i)
        upper += readU16(&t.tre[t.levels + 4 * i + 2]);
    t.lastLevelFirst = t.subdivisions + 16 * upper;
    t.rgnData = readU32(&t.rgn[0x15]);
    const uint8_t* sd = &t.tre[t.lastLevelFirst];
    // The low three bytes of a subdivision give its offset within the RGN data.
    const size_t start = t.rgnData + (readU32(sd) & 0xffffff);
    const uint8_t flags = sd[3];
    // The first detailed subdivision must carry the flags tested here, or the line offset found
    // below would not be the first polyline's.
    if ((flags & 0x40) == 0 || (flags & 0x30) == 0)
        throw std::runtime_error("the fixture's first subdivision has no points and lines");
    // Points come first, so the first pointer in the table is the lines'.
    t.firstLine = start + readU16(&t.rgn[start]);
    return t;
}

// True when any skipped line contains the text, so each expectation matches part of a message.
bool anyContains(const std::vector<std::string>& lines, const std::string& part)
{
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != l.npos; });
}

}  // namespace

// Each kind of damage gives a clear skipped line, never a crash or a read out
// of bounds (the sanitizers watch), and the rest of the map still decodes.
TEST(TileContent, DamagedInputsAreSkippedAndNamed)
{
    const TilePlaces good = placesOf(readFile(tilePath("63250001.img")));
    // The undamaged feature count, which every damaged case must fall below.
    const size_t goodFeatures = decodeTile(good.tre, good.rgn).features.size();
    ASSERT_GT(goodFeatures, 4u);

    const struct {
        const char* name;
        // Changes one place in a copy of the fixture's parts.
        std::function<void(TilePlaces&)> damage;
        std::string skipped;
        // False only where the TRE header itself is lost, leaving no bounds to check.
        bool boundsKept;
    } cases[] = {
        {"TRE cut inside its header", [](TilePlaces& t) { t.tre.resize(0x19); }, "TRE header: not a TRE header", false},
        {"TRE cut inside its subdivisions", [](TilePlaces& t) { t.tre.resize(t.lastLevelFirst + 5); },
         "TRE: the subdivisions lie past its end", true},
        {"map levels past the end", [](TilePlaces& t) { writeU32(&t.tre[0x21], 0xFFFFFF00); },
         "TRE: the map levels lie past its end", true},
        {"a level claiming 0 bits", [](TilePlaces& t) { t.tre[t.levels + 4 * (t.levelCount - 1) + 1] = 0; },
         "claims 0 bits a coordinate", true},
        {"a level claiming 30 bits", [](TilePlaces& t) { t.tre[t.levels + 1] = 30; }, "claims 30 bits a coordinate",
         true},
        {"subdivision count too large",
         [](TilePlaces& t) { writeU16(&t.tre[t.levels + 4 * (t.levelCount - 1) + 2], 60000); },
         "subdivisions, more than its", true},
        {"locked map", [](TilePlaces& t) { t.tre[0x0D] |= 0x80; }, "encrypted", true},
        {"RGN data past the end", [](TilePlaces& t) { writeU32(&t.rgn[0x15], 0x7FFFFFFF); },
         "RGN: its data lie past its end", true},
        {"RGN cut short", [](TilePlaces& t) { t.rgn.resize(t.rgnData + 12); }, "lie outside the 12 bytes of RGN data",
         true},
        {"subdivision RGN offset past the end",
         [](TilePlaces& t) {
             // The low 24 bits become 0xFFFFF0, far past any RGN data, while the flags byte is
             // left alone.
             t.tre[t.lastLevelFirst] = 0xF0;
             t.tre[t.lastLevelFirst + 1] = 0xFF;
             t.tre[t.lastLevelFirst + 2] = 0xFF;
         },
         "lie outside the", true},
        {"section pointers past the data",
         [](TilePlaces& t) {
             // Start of the first detailed subdivision's data in the RGN.
             const size_t start = t.rgnData + (readU32(&t.tre[t.lastLevelFirst]) & 0xffffff);
             // Its first section pointer now points past the data.
             writeU16(&t.rgn[start], 0xFFF0);
         },
         "section pointers are out of order or past", true},
        {"bit stream length past the end",
         [](TilePlaces& t) {
             t.rgn[t.firstLine] |= 0x80;  // a two-byte length
             // With the two-byte length, 0xFFFF claims a bit stream far longer than the RGN.
             writeU16(&t.rgn[t.firstLine + 8], 0xFFFF);
         },
         "polyline's bit stream of", true},
        {"RGN that is not one", [](TilePlaces& t) { t.rgn.assign(100, 0); }, "RGN header: not an RGN header", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from an untouched copy.
        TilePlaces t = good;
        c.damage(t);
        const TileContent tile = decodeTile(t.tre, t.rgn);
        EXPECT_TRUE(anyContains(tile.skipped, c.skipped)) << ::testing::PrintToString(tile.skipped);
        // Each kind of damage must lose at least one feature.
        EXPECT_LT(tile.features.size(), goodFeatures);
        if (c.boundsKept) {
            // When the header survives, its bounds must still come out.
            EXPECT_NEAR(tile.bounds.north, 51.46, unitDegrees(24));
        }
    }
}

// Cut anywhere, the TRE and the RGN decode to a subset of the whole with at
// most a few skipped lines: every length is accepted or cleanly refused.
TEST(TileContent, EveryTruncationIsSafe)
{
    const TilePlaces good = placesOf(readFile(tilePath("63250001.img")));
    const size_t whole = decodeTile(good.tre, good.rgn).features.size();
    // Every prefix from empty to whole is tried, so each possible cut point is tested once.
    for (size_t n = 0; n <= good.tre.size(); ++n) {
        const TileContent tile = decodeTile(std::span(good.tre).first(n), good.rgn);
        ASSERT_LE(tile.features.size(), whole) << n;
        // A cut that loses features must say so in skipped.
        ASSERT_FALSE(tile.skipped.empty() && tile.features.size() < whole) << "TRE cut at " << n;
    }
    for (size_t n = 0; n <= good.rgn.size(); ++n) {
        // The same is done for the RGN, with the TRE kept whole.
        const TileContent tile = decodeTile(good.tre, std::span(good.rgn).first(n));
        ASSERT_LE(tile.features.size(), whole) << n;
        ASSERT_FALSE(tile.skipped.empty() && tile.features.size() < whole) << "RGN cut at " << n;
    }
}
