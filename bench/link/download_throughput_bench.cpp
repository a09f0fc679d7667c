// How close a download comes to the wire's ceiling, and what each file costs
// beyond its bytes: `trevask PORT -g` of 8 maps of five 20 KB subfiles (40
// files, with the product list and the directory 42 transfers) from gpsim
// paced at 115200, no adapter between them. The ceiling counts every file
// packet gpsim sent and the host's acknowledgement of it, ten bits a byte;
// the time is the whole run of trevask, start to exit. A transfer's overhead
// is its time, from its "Async off" to the next one's, beyond the wire time of
// its packets; the overhead per file is their mean. The run's start (the
// identification and the speed query) is no file's and is shown apart.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/link/gpsim_log.h"
#include "tests/support/gpsim_process.h"
#include "tests/support/process_runner.h"
#include "trevask/image/testing/image_test_util.h"

namespace {

constexpr double lineSpeed = 115200;
constexpr double shareTarget = 0.75;
constexpr double overheadTargetMs = 400;
constexpr int maps = 8;
constexpr size_t subfileBytes = 20000;
constexpr unsigned fileDataId = 0x5A;
constexpr unsigned fileInfoId = 0x5B;
constexpr unsigned asyncId = 0x1C;

}  // namespace

int main()
{
    namespace fs = std::filesystem;
    const fs::path tiles = makeTempDir();
    std::vector<std::string> args{TREVASK_PATH, "-l"};
    for (int m = 0; m < maps; ++m) {
        FixtureContainer tile;
        tile.mapName = "7100000" + std::to_string(m);
        tile.blockSize = 1024;
        // Bare subfiles, as a rebuild after the download reads them back.
        for (const char* type : {"TRE", "RGN", "LBL", "NET", "NOD"})
            tile.subfiles.push_back({type, bareSubfile(type, subfileBytes, 0xBC), ""});
        const uint32_t mapId = 71000000u + static_cast<uint32_t>(m);
        for (size_t i = 0; i < 4; ++i)
            tile.subfiles[0].data[0x74 + i] = static_cast<uint8_t>(mapId >> (8 * i));
        const fs::path path = tiles / (tile.mapName + ".img");
        writeFile(path, buildContainer(tile));
        args.push_back(path.string());
    }
    // The receiver's flash holds what an upload of the set leaves there.
    const ProcessResult written = runProcess(args, tiles.string());
    if (written.exitCode != 0) {
        std::fprintf(stderr, "trevask -l failed (%d):\n%s\n", written.exitCode, written.output.c_str());
        return 2;
    }

    GpsimProcess gpsim({"--flash", (tiles / "GMAPSUPP.IMG").string()});
    const fs::path target = makeTempDir();
    // No -s: gpsim proposes 115200, as a receiver that offers it does.
    const ProcessResult run =
        runProcess({TREVASK_PATH, gpsim.port(), "-g"}, target.string(), "", std::chrono::seconds(1800));
    if (run.exitCode != 0) {
        std::fprintf(stderr, "download failed (%d):\n%s\n", run.exitCode, run.output.c_str());
        return 2;
    }
    size_t rebuilt = 0;
    for (const auto& entry : fs::directory_iterator(target))
        rebuilt += entry.path().extension() == ".IMG" ? 1 : 0;

    // Each transfer starts with "Async off" (1C); its overhead is its time
    // up to the next one, less the wire time of its file packets.
    size_t transfers = 0;
    size_t packets = 0;
    size_t fileBytes = 0;
    double ceilingSeconds = 0;
    std::vector<double> transferOverheadsMs;
    long transferStartMs = -1;
    double transferCeilingMs = 0;
    long lastMs = 0;
    const auto endTransfer = [&](long endMs) {
        if (transferStartMs >= 0)
            transferOverheadsMs.push_back(static_cast<double>(endMs - transferStartMs) - transferCeilingMs);
        transferStartMs = endMs;
        transferCeilingMs = 0;
    };
    for (const LoggedPacket& packet : loggedPackets(gpsim.log())) {
        lastMs = packet.ms;
        if (packet.direction == "rx" && packet.bytes[0] == asyncId)
            endTransfer(packet.ms);
        if (packet.direction != "tx")
            continue;
        if (packet.bytes[0] == fileInfoId)
            ++transfers;
        if (packet.bytes[0] != fileDataId)
            continue;
        ++packets;
        fileBytes += packet.bytes.size() - 3;  // id, size, sequence number
        const double seconds = static_cast<double>(wireBytes(packet.bytes) + ackFrameBytes) * 10 / lineSpeed;
        ceilingSeconds += seconds;
        transferCeilingMs += seconds * 1000;
    }
    endTransfer(lastMs);
    if (transfers == 0 || transferOverheadsMs.empty() || rebuilt != maps) {
        std::fprintf(stderr, "%zu transfers, %zu of %d maps rebuilt:\n%s\n", transfers, rebuilt, maps,
                     run.output.c_str());
        return 2;
    }
    const double share = ceilingSeconds / run.seconds;
    double transfersMs = 0;
    for (const double ms : transferOverheadsMs)
        transfersMs += ms;
    const double overheadMs = transfersMs / static_cast<double>(transferOverheadsMs.size());
    const double wholeRunMs = (run.seconds - ceilingSeconds) * 1000 / static_cast<double>(transfers);
    std::sort(transferOverheadsMs.begin(), transferOverheadsMs.end());
    std::printf("files transferred          : %zu (%zu packets, %zu file bytes), %zu maps rebuilt\n", transfers,
                packets, fileBytes, rebuilt);
    std::printf("trevask -g, start to exit  : %.2f s\n", run.seconds);
    std::printf("wire ceiling at 115200     : %.2f s\n", ceilingSeconds);
    std::printf("share of the ceiling       : %.3f (target at least %.2f): %s\n", share, shareTarget,
                share >= shareTarget ? "within target" : "BELOW TARGET");
    std::printf("overhead per file          : %.0f ms (target under %.0f): %s\n", overheadMs, overheadTargetMs,
                overheadMs < overheadTargetMs ? "within target" : "ABOVE TARGET");
    std::printf(
        "  of %zu transfers: median %.0f ms, lowest %.0f, highest %.0f; with the run's start shared in %.0f ms\n",
        transferOverheadsMs.size(), transferOverheadsMs[transferOverheadsMs.size() / 2], transferOverheadsMs.front(),
        transferOverheadsMs.back(), wholeRunMs);
    return 0;
}
