// decodeTile: the points, lines and areas of a map's most detailed level, from
// its TRE (levels and subdivisions) and RGN (each subdivision's records).

#include "trevask/content/tile_decoder.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "trevask/content/tile_content.h"
#include "trevask/content/tre_header.h"
#include "trevask/core/little_endian.h"

namespace {

constexpr size_t levelRecordSize = 4;
constexpr size_t maxLevels = 16;
constexpr size_t subdivisionRecordSize = 16;
constexpr size_t lastLevelRecordSize = 14;
constexpr size_t rgnHeaderEnd = 0x1D;

// What a subdivision holds, in the order its sections follow each other.
constexpr uint8_t hasPoints = 0x10;
constexpr uint8_t hasIndexedPoints = 0x20;
constexpr uint8_t hasPolylines = 0x40;
constexpr uint8_t hasPolygons = 0x80;

// In a point's label field.
constexpr uint32_t pointHasSubtype = 0x800000;
// In a line's type byte and label field.
constexpr uint8_t lineTwoByteLength = 0x80;
constexpr uint32_t lineExtraBit = 0x400000;

// Latitudes and longitudes are 24-bit numbers; a line may wrap round at 180 degrees.
int64_t wrap24(int64_t units)
{
    return static_cast<int32_t>(static_cast<uint32_t>(units) << 8) >> 8;
}

GeoPoint pointAt(int64_t longitude, int64_t latitude)
{
    return {unitsToDegrees(wrap24(latitude)), unitsToDegrees(wrap24(longitude))};
}

// Reads a bit stream least significant bit first, as the deltas of a line are packed.
class BitReader {
public:
    BitReader(const uint8_t* bytes, size_t count) : bytes_(bytes), bitCount_(count * 8) {}

    size_t remaining() const { return bitCount_ - position_; }

    // `n` bits (at most 32) as an unsigned number; the caller checks remaining().
    uint32_t take(int n)
    {
        uint32_t value = 0;
        int got = 0;
        while (got < n) {
            const int offset = static_cast<int>(position_ & 7);
            const int chunk = std::min(n - got, 8 - offset);
            const uint32_t bits = (uint32_t{bytes_[position_ >> 3]} >> offset) & ((1u << chunk) - 1);
            value |= bits << got;
            got += chunk;
            position_ += static_cast<size_t>(chunk);
        }
        return value;
    }

    // An `n`-bit two's complement number. The sign bit alone is no number but
    // says a further field follows, for deltas beyond the field's range.
    // False when the stream ends inside one.
    bool takeSigned(int n, int64_t& value)
    {
        const uint32_t top = 1u << (n - 1);
        value = 0;
        for (;;) {
            if (remaining() < static_cast<size_t>(n))
                return false;
            const uint32_t raw = take(n);
            if (raw != top) {
                value += (raw & top) != 0 ? static_cast<int64_t>(raw) - (int64_t{1} << n) : raw;
                return true;
            }
            value += 1 - static_cast<int64_t>(top);
        }
    }

private:
    const uint8_t* bytes_;
    size_t bitCount_;
    size_t position_ = 0;
};

// Bits of a delta in a line's stream, from its 4-bit base.
int deltaBits(int base)
{
    return base <= 9 ? 2 + base : 2 + 2 * base - 9;
}

struct Subdivision {
    uint32_t number = 0;  // counted from 1 over all levels, as the map numbers them
    int64_t longitude = 0;
    int64_t latitude = 0;
    int shift = 0;  // 24 minus the level's bits
};

// Caps that keep a damaged map's memory within a small multiple of its size:
// no real RGN holds more features than it has 8-byte records, nor more line
// points than it has 4-bit deltas.
struct Budget {
    size_t features = 0;
    size_t points = 0;
    bool spend(size_t pointCount)
    {
        if (features == 0 || points < pointCount)
            return false;
        --features;
        points -= pointCount;
        return true;
    }
};

class SubdivisionDecoder {
public:
    SubdivisionDecoder(TileContent& tile, Budget& budget) : tile_(tile), budget_(budget) {}

    // Decodes one subdivision's bytes; false when the budget ran out.
    bool decode(const Subdivision& sd, uint8_t flags, std::span<const uint8_t> data)
    {
        sd_ = sd;
        const uint8_t kinds[] = {hasPoints, hasIndexedPoints, hasPolylines, hasPolygons};
        uint8_t present[4];
        size_t count = 0;
        for (uint8_t kind : kinds)
            if ((flags & kind) != 0)
                present[count++] = kind;
        if (count == 0)
            return true;
        // Every section but the first starts where a 16-bit pointer at the start says.
        const size_t table = 2 * (count - 1);
        if (data.size() < table) {
            skip("its section pointers run past its RGN bytes");
            return true;
        }
        size_t starts[5];
        starts[0] = table;
        for (size_t i = 1; i < count; ++i)
            starts[i] = readU16(data.data() + 2 * (i - 1));
        starts[count] = data.size();
        for (size_t i = 1; i <= count; ++i) {
            if (starts[i] < starts[i - 1] || starts[i] > data.size()) {
                skip("its section pointers are out of order or past its " + std::to_string(data.size()) + " RGN bytes");
                return true;
            }
        }
        for (size_t i = 0; i < count; ++i) {
            const std::span<const uint8_t> section = data.subspan(starts[i], starts[i + 1] - starts[i]);
            const bool ok = present[i] == hasPoints || present[i] == hasIndexedPoints
                                ? readPoints(section)
                                : readLines(section, present[i] == hasPolygons);
            if (!ok)
                return false;
        }
        return true;
    }

private:
    void skip(const std::string& why)
    {
        tile_.skipped.push_back("subdivision " + std::to_string(sd_.number) + ": " + why);
    }

    int64_t scaled(int64_t delta) const { return delta * (int64_t{1} << sd_.shift); }

    bool readPoints(std::span<const uint8_t> s)
    {
        size_t pos = 0;
        while (pos < s.size()) {
            if (s.size() - pos < 8) {
                skip("a point record runs past the end of its section");
                return true;
            }
            const uint8_t* p = s.data() + pos;
            const uint32_t label = readU24(p + 1);
            uint16_t type = static_cast<uint16_t>(p[0] << 8);
            pos += 8;
            if ((label & pointHasSubtype) != 0) {
                if (pos >= s.size()) {
                    skip("a point record runs past the end of its section");
                    return true;
                }
                type = static_cast<uint16_t>(type | s[pos++]);
            }
            if (!budget_.spend(1))
                return false;
            MapFeature& f = tile_.features.emplace_back();
            f.kind = FeatureKind::Point;
            f.type = type;
            const int64_t lon = sd_.longitude + scaled(static_cast<int16_t>(readU16(p + 4)));
            const int64_t lat = sd_.latitude + scaled(static_cast<int16_t>(readU16(p + 6)));
            f.points.push_back(pointAt(lon, lat));
        }
        return true;
    }

    bool readLines(std::span<const uint8_t> s, bool polygons)
    {
        const char* what = polygons ? "a polygon" : "a polyline";
        size_t pos = 0;
        while (pos < s.size()) {
            // Type, label, first point, stream length and base: 10 bytes at least.
            if (s.size() - pos < 10) {
                skip(std::string(what) + " record runs past the end of its section");
                return true;
            }
            const uint8_t* p = s.data() + pos;
            const uint8_t typeByte = p[0];
            const bool extraBit = (readU24(p + 1) & lineExtraBit) != 0;
            const int64_t lon = sd_.longitude + scaled(static_cast<int16_t>(readU16(p + 4)));
            const int64_t lat = sd_.latitude + scaled(static_cast<int16_t>(readU16(p + 6)));
            size_t at = pos + 8;
            size_t length = s[at++];
            if ((typeByte & lineTwoByteLength) != 0) {
                if (at >= s.size()) {
                    skip(std::string(what) + " record runs past the end of its section");
                    return true;
                }
                length |= size_t{s[at++]} << 8;
            }
            if (at >= s.size() || length > s.size() - at - 1) {
                skip(std::string(what) + "'s bit stream of " + std::to_string(length) +
                     " bytes runs past the end of its section");
                return true;
            }
            const uint8_t base = s[at++];
            const uint16_t type = static_cast<uint16_t>(typeByte & (polygons ? 0x7f : 0x3f));
            pos = at + length;
            // A real stream holds at most two points a byte: 2 bits a coordinate at least.
            if (!budget_.spend(1 + 2 * length))
                return false;
            MapFeature& f = tile_.features.emplace_back();
            f.kind = polygons ? FeatureKind::Polygon : FeatureKind::Polyline;
            f.type = type;
            readStream(s.data() + at, length, base, extraBit, lon, lat, f.points);
        }
        return true;
    }

    // The points of one line: its first point, then the deltas of its stream.
    // A stream that ends inside a delta ends the line there.
    void readStream(const uint8_t* bytes, size_t length, uint8_t base, bool extraBit, int64_t lon, int64_t lat,
                    std::vector<GeoPoint>& points) const
    {
        points.push_back(pointAt(lon, lat));
        BitReader bits(bytes, length);
        int xBits = deltaBits(base & 0x0f);
        int yBits = deltaBits(base >> 4);
        if (bits.remaining() < 2)
            return;
        const bool xSameSign = bits.take(1) != 0;
        const bool xNegative = xSameSign && bits.take(1) != 0;
        if (!xSameSign)
            ++xBits;
        if (bits.remaining() < 2)
            return;
        const bool ySameSign = bits.take(1) != 0;
        const bool yNegative = ySameSign && bits.take(1) != 0;
        if (!ySameSign)
            ++yBits;
        if (extraBit && bits.remaining() > 0)
            bits.take(1);  // the first point's, always clear
        const size_t perPoint = static_cast<size_t>(xBits + yBits + (extraBit ? 1 : 0));
        points.reserve(1 + bits.remaining() / perPoint);
        while (bits.remaining() >= perPoint) {
            int64_t dx = 0;
            int64_t dy = 0;
            if (xSameSign) {
                dx = bits.take(xBits);
                if (xNegative)
                    dx = -dx;
            } else if (!bits.takeSigned(xBits, dx)) {
                return;
            }
            if (ySameSign) {
                if (bits.remaining() < static_cast<size_t>(yBits))
                    return;
                dy = bits.take(yBits);
                if (yNegative)
                    dy = -dy;
            } else if (!bits.takeSigned(yBits, dy)) {
                return;
            }
            if (extraBit) {
                if (bits.remaining() < 1)
                    return;
                bits.take(1);  // marks a routing node
            }
            // Nothing moves: padding at the end of the stream, never a point of its own.
            if (dx == 0 && dy == 0)
                continue;
            lon += scaled(dx);
            lat += scaled(dy);
            points.push_back(pointAt(lon, lat));
        }
    }

    TileContent& tile_;
    Budget& budget_;
    Subdivision sd_;
};

std::string sectionPlace(uint32_t offset, uint32_t size, size_t fileSize)
{
    return "bytes " + std::to_string(offset) + " to " + std::to_string(uint64_t{offset} + size) + " of " +
           std::to_string(fileSize);
}

void decodeInto(TileContent& tile, std::span<const uint8_t> tre, std::span<const uint8_t> rgn,
                const std::string& rgnProblem)
{
    TreHeader header;
    std::string problem;
    if (!readTreHeader(tre, header, problem)) {
        tile.skipped.push_back("TRE header: " + problem);
        return;
    }
    tile.bounds = header.bounds;
    tile.mapId = header.storedMapId;
    if (header.locked) {
        tile.skipped.push_back("TRE: the map levels are encrypted (a locked map)");
        return;
    }
    if (header.levelsSize == 0 || header.subdivisionsSize == 0) {
        tile.skipped.push_back("TRE: the header names no map levels or subdivisions");
        return;
    }

    // Map levels: least detailed first, so the last one is the most detailed.
    if (uint64_t{header.levelsOffset} + header.levelsSize > tre.size()) {
        tile.skipped.push_back("TRE: the map levels lie past its end (" +
                               sectionPlace(header.levelsOffset, header.levelsSize, tre.size()) + ")");
        return;
    }
    const size_t levelCount = header.levelsSize / levelRecordSize;
    if (levelCount == 0 || levelCount > maxLevels) {
        tile.skipped.push_back("TRE: " + std::to_string(levelCount) + " map levels, where 1 to 16 can be");
        return;
    }
    size_t total = 0;
    size_t lastCount = 0;
    int lastBits = 0;
    for (size_t i = 0; i < levelCount; ++i) {
        const uint8_t* level = tre.data() + header.levelsOffset + i * levelRecordSize;
        const int bits = level[1];
        if (bits < 1 || bits > 24) {
            tile.skipped.push_back("TRE: map level " + std::to_string(level[0] & 0x0f) + " claims " +
                                   std::to_string(bits) + " bits a coordinate, where 1 to 24 can be");
            return;
        }
        lastCount = readU16(level + 2);
        lastBits = bits;
        total += lastCount;
    }
    tile.resolutionBits = lastBits;

    // Subdivisions: 16-byte records, 14 on the last level (no next-level field).
    if (uint64_t{header.subdivisionsOffset} + header.subdivisionsSize > tre.size()) {
        tile.skipped.push_back("TRE: the subdivisions lie past its end (" +
                               sectionPlace(header.subdivisionsOffset, header.subdivisionsSize, tre.size()) + ")");
        return;
    }
    const size_t firstLast = total - lastCount;
    const size_t needed = firstLast * subdivisionRecordSize + lastCount * lastLevelRecordSize;
    if (needed > header.subdivisionsSize) {
        tile.skipped.push_back("TRE: the map levels count " + std::to_string(total) + " subdivisions, more than its " +
                               std::to_string(header.subdivisionsSize) + " bytes of subdivisions hold");
        return;
    }
    const uint8_t* records = tre.data() + header.subdivisionsOffset;
    auto recordAt = [&](size_t i) {
        return records + (i < firstLast ? i * subdivisionRecordSize
                                        : firstLast * subdivisionRecordSize + (i - firstLast) * lastLevelRecordSize);
    };

    if (!rgnProblem.empty()) {
        tile.skipped.push_back(rgnProblem);
        return;
    }
    if (rgn.size() < rgnHeaderEnd || std::memcmp(rgn.data() + 2, "GARMIN RGN", 10) != 0) {
        tile.skipped.push_back("RGN header: not an RGN header");
        return;
    }
    const uint32_t dataOffset = readU32(rgn.data() + 0x15);
    const uint32_t dataSize = readU32(rgn.data() + 0x19);
    if (dataOffset > rgn.size()) {
        tile.skipped.push_back("RGN: its data lie past its end (" + sectionPlace(dataOffset, dataSize, rgn.size()) +
                               ")");
        return;
    }
    const std::span<const uint8_t> data =
        rgn.subspan(dataOffset, std::min<uint64_t>(dataSize, rgn.size() - dataOffset));
    // The RGN offset where the data of the last subdivision ends, after the records.
    const uint64_t finalEnd = header.subdivisionsSize >= needed + 4 ? readU32(records + needed) : data.size();

    Budget budget{data.size() / 8 + 16, 0};
    budget.points = 2 * data.size() + budget.features;
    SubdivisionDecoder decoder(tile, budget);
    for (size_t i = firstLast; i < total; ++i) {
        const uint8_t* r = recordAt(i);
        const uint8_t flags = r[3];
        Subdivision sd;
        sd.number = static_cast<uint32_t>(i + 1);
        sd.longitude = readS24(r + 4);
        sd.latitude = readS24(r + 7);
        sd.shift = 24 - lastBits;
        if ((flags & 0xf0) == 0)
            continue;
        const uint64_t start = readU24(r);
        const uint64_t end = i + 1 < total ? readU24(recordAt(i + 1)) : finalEnd;
        if (start > end || end > data.size()) {
            tile.skipped.push_back("subdivision " + std::to_string(sd.number) + ": its RGN bytes " +
                                   std::to_string(start) + " to " + std::to_string(end) + " lie outside the " +
                                   std::to_string(data.size()) + " bytes of RGN data");
            continue;
        }
        if (!decoder.decode(sd, flags, data.subspan(start, end - start))) {
            tile.skipped.push_back("subdivision " + std::to_string(sd.number) +
                                   " and later: more features than the RGN data can hold (overlapping subdivisions)");
            return;
        }
    }
}

}  // namespace

TileContent decodeTile(std::span<const uint8_t> tre, std::span<const uint8_t> rgn)
{
    return decodeTileParts(tre, rgn, {});
}

TileContent decodeTileParts(std::span<const uint8_t> tre, std::span<const uint8_t> rgn, const std::string& rgnProblem)
{
    TileContent tile;
    try {
        decodeInto(tile, tre, rgn, rgnProblem);
    } catch (const std::exception& e) {
        // Only memory can run out here; what was decoded stays.
        tile.skipped.push_back(std::string("decoding stopped: ") + e.what());
    }
    return tile;
}
