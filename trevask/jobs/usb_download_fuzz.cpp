// Arbitrary transfers from a USB receiver once its session has started:
// the USB packet reader, the receiver link's handshake and the download's
// directory reader and data packets must neither crash, hang nor write
// outside the work folder, whatever the receiver sends. Packets over USB may
// be far longer than a serial frame can be.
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
#include "trevask/link/usb_link_transport.h"
#include "trevask/link/usb_packet.h"

namespace {

// A receiver whose interrupt and bulk reads hand out the fuzzer's bytes:
// each read takes the next chunk, two bytes first (the low two bits of the
// first choose how the transfer ends: done, timed out, stalled, failed; the
// rest of both its length), then that many bytes. Session Started answers
// the host's first write, before any chunk; reads before that write time out. A transfer takes a millisecond, one that
// times out its whole time-out; with the chunks gone, every read times out.
class FuzzedReceiver final : public UsbDevice {
public:
    FuzzedReceiver(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    UsbTransferResult writeBulk(const uint8_t*, size_t count, Clock& clock, uint32_t) override
    {
        // The host's first write starts the session; before it, nothing was
        // left from an earlier one.
        if (!started_) {
            started_ = true;
            const std::vector<uint8_t> started =
                encodeUsbPacket({usb_packet::usbLayer, usb_packet::sessionStarted, {0x12, 0x34, 0x56, 0x78}});
            pending_.assign(started.begin(), started.end());
        }
        clock.waitMilliseconds(1);
        return {UsbStatus::Ok, count};
    }
    UsbTransferResult readBulk(uint8_t* destination, size_t capacity, Clock& clock, uint32_t timeoutMs) override
    {
        return read(destination, capacity, clock, timeoutMs);
    }
    UsbTransferResult readInterrupt(uint8_t* destination, size_t capacity, Clock& clock, uint32_t timeoutMs) override
    {
        return read(destination, capacity, clock, timeoutMs);
    }
    UsbStatus clearHalt() override { return UsbStatus::Ok; }
    size_t bulkPacketSize() const override { return 64; }

private:
    UsbTransferResult read(uint8_t* destination, size_t capacity, Clock& clock, uint32_t timeoutMs)
    {
        if (!started_) {
            clock.waitMilliseconds(std::max<uint32_t>(timeoutMs, 1));
            return {UsbStatus::Timeout, 0};
        }
        if (!pending_.empty()) {
            const size_t n = std::min(capacity, pending_.size());
            std::copy_n(pending_.begin(), n, destination);
            pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
            clock.waitMilliseconds(1);
            return {UsbStatus::Ok, n};
        }
        if (at_ + 2 > size_) {
            clock.waitMilliseconds(std::max<uint32_t>(timeoutMs, 1));
            return {UsbStatus::Timeout, 0};
        }
        const uint8_t end = data_[at_] & 0x03;
        const size_t wanted = ((size_t{data_[at_]} >> 2) << 8 | data_[at_ + 1]) % 8192;
        at_ += 2;
        const size_t n = std::min({wanted, capacity, size_ - at_});
        std::copy_n(data_ + at_, n, destination);
        at_ += n;
        if (end == 1) {
            // A quiet spell: the whole time-out passes.
            clock.waitMilliseconds(std::max<uint32_t>(timeoutMs, 1));
            return {UsbStatus::Timeout, n};
        }
        clock.waitMilliseconds(1);
        switch (end) {
        case 2:
            return {UsbStatus::Stall, 0};
        case 3:
            return {UsbStatus::Other, 0};
        default:
            return {UsbStatus::Ok, n};
        }
    }

    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
    bool started_ = false;
    std::vector<uint8_t> pending_;
};

// Hands the link the one fuzzed receiver.
class FuzzedOpener final : public TransportOpener {
public:
    FuzzedOpener(std::unique_ptr<Transport> transport) : transport_(std::move(transport)) {}
    std::unique_ptr<Transport> open(const std::string&, int& systemError) override
    {
        systemError = transport_ ? 0 : ENODEV;
        return std::move(transport_);
    }

private:
    std::unique_ptr<Transport> transport_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    VirtualClock clock;
    std::ostringstream out;
    Console console(out);
    auto transport = std::make_unique<UsbLinkTransport>(std::make_unique<FuzzedReceiver>(data, size), console, clock);
    UsbStatus status = UsbStatus::Ok;
    if (!transport->startSession(5000, status))
        std::abort();  // the session's answer comes before any fuzzed byte
    FuzzedOpener opener(std::move(transport));
    ReceiverLink link(opener, console, clock);
    link.open("USB");

    try {
        link.handshake().identifyDevice();
        link.handshake().requestMemoryParameters();
    } catch (const std::exception&) {
        return 0;  // a raised link error is a clean end
    }
    const std::filesystem::path& folder = downloadScratchFolder("trevask_usb_download_fuzz");
    MapDownload download(link, folder);
    runDownloadSteps(download, folder);
    return 0;
}
