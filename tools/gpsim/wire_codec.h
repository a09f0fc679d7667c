#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// The receiver's own framing, written from the wire format and kept apart from
// the uploader's link code so that a mistake cannot hide in both:
//   DLE id size data... checksum DLE ETX, every 0x10 among id..checksum doubled,
//   checksum = two's complement of the sum of id, size and data.
namespace wire {

constexpr uint8_t DLE = 0x10;
constexpr uint8_t ETX = 0x03;

struct Packet {
    uint8_t id = 0;
    std::vector<uint8_t> data;
};

uint8_t checksumOf(uint8_t id, const std::vector<uint8_t>& data);

// The stuffed frame for a packet; `checksumDelta` is added to the checksum
// (non-zero only to inject a corrupt frame).
std::vector<uint8_t> encode(const Packet& packet, uint8_t checksumDelta = 0);

// A frame as the decoder found it.
struct Frame {
    Packet packet;
    bool good = false;               // the checksum agrees with the bytes
    bool sizeMatches = false;        // the size byte counts the data bytes
    std::vector<uint8_t> unstuffed;  // id, size, data, checksum as received
};

// Turns the incoming byte stream into frames. Bytes outside a frame are
// skipped; a frame longer than the protocol allows is dropped.
class Decoder {
public:
    static constexpr size_t maxBody = 1 + 1 + 255 + 1;

    std::optional<Frame> feed(uint8_t byte);
    void reset();
    // Bytes skipped or dropped since the start: noise on the line.
    size_t discarded() const { return discarded_; }

private:
    enum class State { Hunt, Body, Escape };
    State state_ = State::Hunt;
    std::vector<uint8_t> body_;
    size_t discarded_ = 0;
};

}  // namespace wire
