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

void UsbPacketReader::append(const uint8_t* bytes, size_t count)
{
    if (malformed_)
        return;
    // Taken packets are dropped from the front only now, so that a run of
    // small packets costs one move, not one each.
    if (start_ > 0) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
        start_ = 0;
    }
    buffer_.insert(buffer_.end(), bytes, bytes + count);
}

std::optional<UsbPacket> UsbPacketReader::next()
{
    if (malformed_ || pendingBytes() < usb_packet::headerBytes)
        return std::nullopt;
    const uint8_t* header = buffer_.data() + start_;
    const uint32_t size = readU32(header + 8);
    if (size > usb_packet::maxDataBytes) {
        malformed_ = true;
        buffer_.clear();
        start_ = 0;
        return std::nullopt;
    }
    if (pendingBytes() < usb_packet::headerBytes + size)
        return std::nullopt;
    UsbPacket packet;
    packet.type = header[0];
    packet.id = readU16(header + 4);
    packet.data.assign(header + usb_packet::headerBytes, header + usb_packet::headerBytes + size);
    start_ += usb_packet::headerBytes + size;
    return packet;
}

void UsbPacketReader::reset()
{
    buffer_.clear();
    start_ = 0;
    malformed_ = false;
}
