// How close an upload comes to the wire's ceiling: a map set of more than
// 200 KB sent to gpsim paced at 115200, timed from gpsim's packet log. Per
// record the ceiling is its frame's bytes plus the 8-byte acknowledgement,
// ten bits a byte, at the line speed.
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "bench/link/gpsim_log.h"
#include "tests/support/gpsim_process.h"
#include "tests/support/process_runner.h"
#include "trevask/image/testing/image_test_util.h"

namespace {

constexpr double lineSpeed = 115200;
constexpr double target = 0.95;

}  // namespace

int main()
{
    namespace fs = std::filesystem;
    const fs::path folder = makeTempDir();
    FixtureContainer tile;
    tile.mapName = "00000042";
    tile.blockSize = 1024;
    tile.subfiles = {{"TRE", treSubfile(4000, 0xBC, 42), ""},
                     {"RGN", patternBytes(240000, 1), ""},
                     {"LBL", patternBytes(30000, 2), ""}};
    writeFile(folder / "bench.img", buildContainer(tile));

    GpsimProcess gpsim({"--erase-delay", "0"});
    const ProcessResult run =
        runProcess({TREVASK_PATH, gpsim.port(), "-s115200", (folder / "bench.img").string()}, folder.string());
    if (run.exitCode != 0) {
        std::fprintf(stderr, "upload failed (%d):\n%s\n", run.exitCode, run.output.c_str());
        return 2;
    }

    // Every record gpsim took: "rx 24 FE ...".
    long firstMs = -1;
    long lastMs = -1;
    size_t records = 0;
    size_t imageBytes = 0;
    double ceilingSeconds = 0;
    for (const LoggedPacket& packet : loggedPackets(gpsim.log())) {
        if (packet.direction != "rx" || packet.bytes[0] != 0x24)
            continue;
        // Each record's cycle is timed from the end of the one before.
        if (firstMs >= 0)
            ceilingSeconds += static_cast<double>(wireBytes(packet.bytes) + ackFrameBytes) * 10 / lineSpeed;
        else
            firstMs = packet.ms;
        lastMs = packet.ms;
        ++records;
        imageBytes += packet.bytes.size() - 6;
    }
    if (records < 2) {
        std::fprintf(stderr, "gpsim logged %zu records\n", records);
        return 2;
    }
    const double seconds = static_cast<double>(lastMs - firstMs) / 1000;
    const double share = ceilingSeconds / seconds;
    std::printf("records sent               : %zu (%zu image bytes)\n", records, imageBytes);
    std::printf("transfer time              : %.2f s\n", seconds);
    std::printf("wire ceiling at 115200     : %.2f s\n", ceilingSeconds);
    std::printf("share of the ceiling       : %.3f (target at least %.2f): %s\n", share, target,
                share >= target ? "within target" : "BELOW TARGET");
    return 0;
}
