#include "trevask/jobs/erase_job.h"

namespace {

constexpr uint8_t eraseId = 0x4B;
constexpr uint8_t eraseDoneId = 0x4A;
constexpr uint8_t commandId = 0x0A;
constexpr uint8_t commandEraseDone = 0x08;

// Used when a receiver reports region 0.
constexpr int16_t defaultRegion = 10;

// The erase is waited for in half seconds, a dot on every second one so the
// user sees the run is alive while the receiver works; the wait ends the
// moment the receiver speaks. A receiver silent for a minute (120 of them) is
// taken to have erased.
constexpr uint32_t eraseIntervalMs = 500;
constexpr int eraseIntervals = 120;

// The erase request waits four seconds of silence for its acknowledgement,
// four sends in all.
constexpr SendRule eraseRule{4, 4};
// The closing command after -e waits four seconds for its acknowledgement
// and is sent once; what comes of it changes nothing.
constexpr SendRule finishRule{4, 1};

bool regionKnown(int16_t region)
{
    return region != 0 && region != DeviceReport::regionUnknown;
}

}  // namespace

EraseOutcome EraseJob::run()
{
    console_.line("Erasing map memory");
    const EraseOutcome outcome = eraseMapMemory();
    if (outcome == EraseOutcome::Done)
        console_.line("Map memory cleared.");
    finishErase();
    return outcome;
}

EraseOutcome EraseJob::eraseMapMemory()
{
    if (!regionKnown(link_.memoryRegion()) && !link_.handshake().requestMemoryParameters()) {
        console_.line("No memory figures from GPS - map memory not erased");
        return EraseOutcome::NoMemoryParameters;
    }
    if (!regionKnown(link_.memoryRegion())) {
        console_.line("Cannot get memory parameters... trying default value");
        link_.handshake().useRegion(defaultRegion);
    }
    // -e dots from the second wait on and ends the line after a silent minute.
    return eraseAndWait(2, true);
}

EraseOutcome EraseJob::eraseBeforeUpload()
{
    // Unlike -e, the dots start with the first wait and a silent minute ends
    // no line.
    return eraseAndWait(1, false);
}

EraseOutcome EraseJob::eraseAndWait(int firstDottedWait, bool lineEndAfterSilence)
{
    const auto region = static_cast<uint16_t>(link_.memoryRegion());
    const uint64_t donesBefore = link_.countOf(eraseDoneId);
    // A request refused or lost on the line goes out again (an erase may be
    // repeated); one never acknowledged did not reach the receiver, and its
    // silence must not pass for an erase done.
    if (const Delivery delivery =
            link_.request({eraseId, 0x02, static_cast<uint8_t>(region), static_cast<uint8_t>(region >> 8)},
                          "erase memory", eraseRule);
        delivery == Delivery::NoAnswer || delivery == Delivery::Refused) {
        console_.line("No response after erase command");
        return EraseOutcome::NoResponse;
    }
    // Each request that reached the receiver starts an erase of its own: a
    // request whose acknowledgement came late went out again, and the map
    // memory is erased only once the last of those erases is done. Records
    // sent before then would be erased with it.
    int erasesRunning = link_.lastSends();
    erasesRunning -= static_cast<int>(link_.countOf(eraseDoneId) - donesBefore);

    bool silent = false;
    int waited = 0;
    while (erasesRunning > 0) {
        int intervals = 0;
        const bool replied = link_.awaitBytes(eraseIntervals, eraseIntervalMs, [&](int interval) {
            intervals = interval;
            if ((waited + interval) % 2 == firstDottedWait % 2)
                console_.dot();
        });
        waited += intervals;
        if (!replied) {
            silent = true;
            break;
        }
        // What spoke is read; nothing is sent again while an erase runs (a
        // repeated request would start one more). A frame too garbled to
        // read waits on with the erases.
        const std::optional<ReceivedPacket> spoken = link_.next(3);
        // Late acknowledgements of the repeated requests say nothing.
        if (!spoken || spoken->id == packet_id::ack)
            continue;
        if (spoken->id != eraseDoneId) {
            console_.line("No response after erase command");
            return EraseOutcome::NoResponse;
        }
        --erasesRunning;
    }
    // A receiver that stays silent for a minute has erased.
    if (silent && lineEndAfterSilence)
        console_.line("");
    return EraseOutcome::Done;
}

void EraseJob::finishErase()
{
    link_.deliver({commandId, 0x02, commandEraseDone, 0x00}, "erase memory", finishRule);
}
