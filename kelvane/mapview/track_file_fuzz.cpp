// Shakes the GPX reader with arbitrary bytes: a track it returns has points, all of them
// on the globe; otherwise it says why.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "kelvane/mapview/track_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const TrackRead read = parseGpx(bytes, QStringLiteral("fuzz.gpx"));
    if (read.track.has_value() == !read.error.isEmpty())
        __builtin_trap();
    if (read.track) {
        if (read.track->segments.empty())
            __builtin_trap();
        for (const auto& segment : read.track->segments) {
            if (segment.empty())
                __builtin_trap();
            for (const GeoPoint& p : segment)
                if (!(std::abs(p.latitude) <= 90) || !(std::abs(p.longitude) <= 180))
                    __builtin_trap();
        }
        if (!std::isfinite(read.track->lengthKm()))
            __builtin_trap();
    }
    return 0;
}
