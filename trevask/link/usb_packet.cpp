#include "trevask/link/usb_packet.h"

#include "trevask/core/little_endian.h"

std::vector<uint8_t> encodeUsbPacket(const UsbPacket& packet)
{
    std::vector<uint8_t> bytes(usb_packet::headerBytes + packet.data.size(), 0);
    bytes[0] = packet.type;
    writeU16(&bytes[4], packet.id);
    writeU32(&bytes[8], static_cast<uint32_t>(packet.data.size()));
    std::copy(packet.data.begin(), packet.data.end(), bytes.begin() + usb_packet::headerBytes);
    return bytes;
}

bool isDocumentedUsbPacket(const UsbPacket& packet)
{
    if (packet.type == usb_packet::usbLayer)
        return packet.id == usb_packet::dataAvailable || packet.id == usb_packet::sessionStarted;
    return packet.type == usb_packet::application && packet.id <= 0xFF;
}

namespace {

std::string describe(const uint8_t* header)
{
    return "type " + std::to_string(header[0]) + " id " + std::to_string(readU16(header + 4));
}

}  // namespace

void UsbTransferReader::transfer(const uint8_t* bytes, size_t count, size_t capacity, std::vector<UsbPacket>& packets,
                                 std::vector<std::string>& problems)
{
    if (count == 0)
        return;
    // Where this transfer's bytes begin in pending_; negative once packets
    // that began in it were taken.
    auto transferStart = static_cast<std::ptrdiff_t>(pending_.size());
    pending_.insert(pending_.end(), bytes, bytes + count);
    while (pending_.size() >= usb_packet::headerBytes) {
        const uint32_t size = readU32(pending_.data() + 8);
        if (size > usb_packet::maxDataBytes) {
            problems.push_back("USB packet " + describe(pending_.data()) + " dropped: its header claims " +
                               std::to_string(size) + " data bytes");
            pending_.clear();
            return;
        }
        const size_t total = usb_packet::headerBytes + size;
        if (pending_.size() < total)
            break;
        const auto endInTransfer = static_cast<size_t>(static_cast<std::ptrdiff_t>(total) - transferStart);
        if (pending_.size() > total && endInTransfer % endpointBytes_ != 0) {
            problems.push_back("USB packet " + describe(pending_.data()) + " dropped: its header says " +
                               std::to_string(size) + " data bytes, which do not end where its transfer did");
            pending_.clear();
            return;
        }
        UsbPacket packet;
        packet.type = pending_[0];
        packet.id = readU16(pending_.data() + 4);
        packet.data.assign(pending_.begin() + usb_packet::headerBytes,
                           pending_.begin() + static_cast<std::ptrdiff_t>(total));
        packets.push_back(std::move(packet));
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(total));
        transferStart -= static_cast<std::ptrdiff_t>(total);
    }
    if (!pending_.empty() && !continues_ && count < capacity)
        end(problems);
}

void UsbTransferReader::end(std::vector<std::string>& problems)
{
    if (pending_.empty())
        return;
    if (pending_.size() < usb_packet::headerBytes)
        problems.push_back("USB packet dropped: " + std::to_string(pending_.size()) + " bytes, less than a header");
    else
        problems.push_back("USB packet " + describe(pending_.data()) + " dropped: its header says " +
                           std::to_string(readU32(pending_.data() + 8)) + " data bytes, " +
                           std::to_string(pending_.size() - usb_packet::headerBytes) + " came");
    pending_.clear();
}
