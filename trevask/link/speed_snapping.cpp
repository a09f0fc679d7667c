#include "trevask/link/speed_snapping.h"

namespace {

struct SpeedRange {
    int64_t above;
    int64_t below;
    uint32_t standard;
};

constexpr SpeedRange ranges[] = {
    {110000, 120000, 115200}, {50000, 60000, 57600}, {30000, 40000, 38400}, {15000, 25000, 19200}, {8000, 12000, 9600},
};

}  // namespace

std::optional<uint32_t> standardSpeedFor(int64_t bitsPerSecond)
{
    for (const SpeedRange& range : ranges)
        if (bitsPerSecond > range.above && bitsPerSecond < range.below)
            return range.standard;
    return std::nullopt;
}
