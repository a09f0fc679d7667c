// Arbitrary replies from a receiver during a download: the directory reader
// and the data packets must neither crash, hang nor write outside the work
// folder, whatever the receiver sends.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <sstream>
#include <unistd.h>

#include "trevask/core/testing/virtual_clock.h"
#include "trevask/jobs/map_download.h"
#include "trevask/jobs/testing/download_fuzz_steps.h"
#include "trevask/link/receiver_link.h"
#include "trevask/link/testing/fake_serial_device.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    VirtualClock clock;
    FakeSerialDevice device(&clock);
    FakeSerialDeviceOpener opener(device);
    std::ostringstream out;
    Console console(out);
    ReceiverLink link(opener, console, clock);
    link.open("COM1");

    // Each frame (up to its DLE ETX) arrives a while after the one before, as
    // a receiver answers request by request.
    uint64_t at = 0;
    size_t start = 0;
    for (size_t i = 0; i < size; ++i) {
        if ((i > 0 && data[i - 1] == 0x10 && data[i] == 0x03) || i + 1 == size) {
            device.arriveAt(at, std::vector<uint8_t>(data + start, data + i + 1));
            start = i + 1;
            at += 150;
        }
    }
    const std::filesystem::path& folder = downloadScratchFolder("trevask_download_fuzz");
    MapDownload download(link, folder);
    runDownloadSteps(download, folder);
    return 0;
}
