// Upload rate over USB and what it costs the host. First in process: a set of
// several MB sent by trevask20 -tUSB through the USB seam to gpsim's receiver
// model answering at once on the virtual clock, so the time measured is the
// host's own work (and the model's, which is small beside it). Then the same
// program as a process under gpsim --usb: the real libusb through umockdev,
// with gpsim's own CPU per transfer beside it, since the emulation's cost is
// part of that run's figure. The serial ceiling is 115200 bits a second, ten
// bits a byte, for the image bytes alone.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <vector>

#include "tests/support/gpsim_process.h"
#include "tests/support/process_runner.h"
#include "trevask/image/testing/image_test_util.h"
#include "trevask/link/testing/simulated_usb.h"
#include "trevask/trevask20/trevask20_flow.h"

namespace {

namespace fs = std::filesystem;

constexpr double serialCeilingBytesPerSecond = 115200.0 / 10;
constexpr double rateTarget = 10;  // times the serial ceiling
constexpr int tiles = 6;
constexpr size_t rgnBytes = 800 * 1024;

double cpuMs(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

struct NoPorts : PortCandidates, SerialDeviceOpener {
    std::vector<std::string> serialPorts() override { return {}; }
    std::vector<std::string> garminUsbPorts() override { return {}; }
    std::unique_ptr<SerialDevice> open(const std::string&, int& systemError) override
    {
        systemError = 2;
        return nullptr;
    }
};

}  // namespace

int main()
{
    const fs::path folder = makeTempDir();
    std::vector<std::string> paths;
    for (int t = 0; t < tiles; ++t) {
        FixtureContainer tile;
        tile.mapName = "7200000" + std::to_string(t);
        const uint32_t id = 72000000u + static_cast<uint32_t>(t);
        tile.subfiles = {{"TRE", signedSubfile("TRE", treSubfile(240, 0xBC, id)), ""},
                         {"RGN", signedSubfile("RGN", patternBytes(rgnBytes, static_cast<uint8_t>(t + 1))), ""},
                         {"LBL", signedSubfile("LBL", patternBytes(4000, 2)), ""}};
        const fs::path path = folder / (tile.mapName + ".img");
        writeFile(path, buildContainer(tile));
        paths.push_back(path.string());
    }

    // In process, on the virtual clock.
    VirtualClock clock;
    ReceiverConfig config;
    config.availableMemory = 64u << 20;
    config.eraseDelayMs = 0;
    SimulatedUsb usb(clock, config);
    std::ostringstream out;
    Console console(out);
    NoPorts ports;
    Trevask20Environment env{console, clock, ports, ports};
    env.usb = &usb;
    std::vector<std::string> args{"-tUSB"};
    args.insert(args.end(), paths.begin(), paths.end());
    const double cpuBefore = cpuMs(RUSAGE_SELF);
    const auto start = std::chrono::steady_clock::now();
    const int code = runTrevask20(args, env);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = cpuMs(RUSAGE_SELF) - cpuBefore;
    if (code != 0) {
        std::fprintf(stderr, "trevask20 -tUSB in process failed (%d):\n%s\n", code, out.str().c_str());
        return 2;
    }
    const double bytes = static_cast<double>(usb.receiver().model().flash().writtenEnd());
    const double mb = bytes / (1024.0 * 1024.0);
    const double rate = bytes / wall;
    const double ratio = rate / serialCeilingBytesPerSecond;
    std::printf("in process, USB seam, model answering at once\n");
    std::printf("  image bytes sent           : %.0f (%.2f MB)\n", bytes, mb);
    std::printf("  wall time                  : %.3f s\n", wall);
    std::printf("  rate                       : %.0f KB/s, %.0f times the serial ceiling at 115200 (target at "
                "least %.0f): %s\n",
                rate / 1024, ratio, rateTarget, ratio >= rateTarget ? "within target" : "BELOW TARGET");
    std::printf("  host CPU per MB            : %.1f ms (model included)\n", cpu / mb);
    std::printf("  transfers                  : %d\n", usb.transfers());

    // Under umockdev: trevask20 and the real libusb as a process.
    const std::string log = (folder / "gpsim.log").string();
    std::vector<std::string> command{GPSIM_PATH, "--usb", "--erase-delay", "0",    "--memory", "67108864", "--log",
                                     log,        "--",    TREVASK20_PATH,  "-tUSB"};
    command.insert(command.end(), paths.begin(), paths.end());
    const double childrenBefore = cpuMs(RUSAGE_CHILDREN);
    const ProcessResult run = runProcess(command, folder.string(), "", std::chrono::seconds(600));
    const double childrenCpu = cpuMs(RUSAGE_CHILDREN) - childrenBefore;
    if (run.exitCode != 0) {
        std::fprintf(stderr, "trevask20 under gpsim --usb failed (%d):\n%s\n", run.exitCode, run.output.c_str());
        return 2;
    }
    long transfers = 0;
    long gpsimCpu = 0;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        const size_t at = line.find("note usb transfers ");
        if (at != std::string::npos)
            std::sscanf(line.c_str() + at, "note usb transfers %ld gpsim-cpu-ms %ld", &transfers, &gpsimCpu);
    }
    const double umockRate = bytes / run.seconds;
    std::printf("as a process under gpsim --usb (libusb through umockdev)\n");
    std::printf("  wall time                  : %.3f s\n", run.seconds);
    std::printf("  rate                       : %.0f KB/s, %.1f times the serial ceiling\n", umockRate / 1024,
                umockRate / serialCeilingBytesPerSecond);
    std::printf("  trevask20 CPU per MB       : %.1f ms\n", (childrenCpu - static_cast<double>(gpsimCpu)) / mb);
    std::printf("  gpsim (emulator) CPU       : %ld ms for %ld transfers, %.3f ms a transfer\n", gpsimCpu, transfers,
                transfers > 0 ? static_cast<double>(gpsimCpu) / static_cast<double>(transfers) : 0.0);
    return 0;
}
