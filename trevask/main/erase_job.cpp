// -e: erase the receiver's map memory at 9600, then the closing command.
#include "trevask/core/interrupt.h"
#include "trevask/main/map_uploader.h"

namespace {

constexpr uint8_t eraseId = 0x4B;
constexpr uint8_t eraseDoneId = 0x4A;
constexpr uint8_t commandId = 0x0A;
constexpr uint8_t commandEraseDone = 0x08;

// Used when a receiver reports region 0.
constexpr int16_t defaultRegion = 10;
constexpr int eraseWaits = 120;  // of 500 ms: one minute

bool regionKnown(int16_t region)
{
    return region != 0 && region != DeviceReport::regionUnknown;
}

}  // namespace

int32_t MapUploader::eraseMapMemory()
{
    // In file mode there is no port: this first request is a short write that
    // ends the run.
    if (!regionKnown(link_.memoryRegion()) && !requestMemoryParameters())
        return 8;
    if (!regionKnown(link_.memoryRegion())) {
        context_.console.line("Cannot get memory parameters... trying default value");
        link_.handshake().useRegion(defaultRegion);
    }

    // -e dots from the second wait on and ends the line after a silent minute.
    return eraseAndWait(2, true);
}

int32_t MapUploader::eraseAndWait(int firstDottedWait, bool lineEndAfterSilence)
{
    Console& console = context_.console;
    const auto region = static_cast<uint16_t>(link_.memoryRegion());
    link_.send({eraseId, 0x02, static_cast<uint8_t>(region), static_cast<uint8_t>(region >> 8)}, "erase memory");
    link_.receive(false, 4);

    bool replied = false;
    for (int wait = 1; wait <= eraseWaits && !replied; ++wait) {
        context_.clock.waitMilliseconds(500);
        throwIfInterrupted();
        if (wait % 2 == firstDottedWait % 2)
            console.dot();
        replied = link_.bytesWaiting();
    }
    if (!replied) {
        // A receiver that stays silent for a minute has erased.
        if (lineEndAfterSilence)
            console.line("");
        return 0;
    }
    link_.receive(true, 3);
    if (link_.lastPacketId() == eraseDoneId)
        return 0;
    console.line("No response after erase command");
    loadedMaps_.clear();
    return 8;
}

int32_t MapUploader::finishErase()
{
    link_.send({commandId, 0x02, commandEraseDone, 0x00}, "erase memory");
    link_.receive(false, 4);
    return 0;
}
