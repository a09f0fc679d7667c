// Arbitrary bytes from the port: the receiving side must neither crash, hang
// nor read outside its buffers, whatever the device sends.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <sstream>

#include "trevask/link/testing/link_test_rig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ReceiverLinkRig rig;
    // The first byte chooses the mode, the rest arrives in chunks a few
    // milliseconds apart so frames straddle refills.
    ReceiveMode mode = ReceiveMode::Normal;
    if (size > 0) {
        mode = static_cast<ReceiveMode>(data[0] % 3);
        ++data;
        --size;
    }
    ReceiveModeScope scope(rig.link, mode);
    uint64_t at = 0;
    for (size_t offset = 0; offset < size; offset += 97, at += 7)
        rig.device.arriveAt(at, Bytes(data + offset, data + std::min(size, offset + 97)));

    try {
        // Every frame costs at least two bytes, so this many calls read it all.
        for (size_t calls = 0; calls <= size / 2 + 1; ++calls) {
            if (rig.device.unread() == 0 && !rig.link.awaitBytes(1, 0))
                break;
            rig.link.next(1);
        }
    } catch (const std::exception&) {
        // Raised link errors are a clean end.
    }
    return 0;
}
