#include <gtest/gtest.h>

#include "trevask/link/speed_snapping.h"

namespace {

TEST(StandardSpeedFor, OpenRangesSnapToTheStandardSpeeds)
{
    const struct {
        int64_t speed;
        uint32_t standard;  // 0: none
    } cases[] = {
        {115200, 115200},  {115000, 115200},
        {110001, 115200},  {119999, 115200},
        {110000, 0},       {120000, 0},
        {100000, 0},       {57600, 57600},
        {57601, 57600},    {50000, 0},
        {50001, 57600},    {38400, 38400},
        {30001, 38400},    {40000, 0},
        {19200, 19200},    {15001, 19200},
        {25000, 0},        {9600, 9600},
        {8001, 9600},      {12000, 0},
        {4800, 0},         {0, 0},
        {-9600, 0},        {-1, 0},
        {0xFFFFFFFFLL, 0}, {0x80000000LL + 57600, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(standardSpeedFor(c.speed).value_or(0), c.standard) << c.speed;
}

}  // namespace
