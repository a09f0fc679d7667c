#include "tools/gpsim/wire_codec.h"

namespace wire {

uint8_t checksumOf(uint8_t id, const std::vector<uint8_t>& data)
{
    unsigned sum = id + static_cast<unsigned>(data.size());
    for (uint8_t b : data)
        sum += b;
    return static_cast<uint8_t>((256u - (sum & 0xFFu)) & 0xFFu);
}

std::vector<uint8_t> encode(const Packet& packet, uint8_t checksumDelta)
{
    std::vector<uint8_t> body;
    body.reserve(packet.data.size() + 3);
    body.push_back(packet.id);
    body.push_back(static_cast<uint8_t>(packet.data.size()));
    body.insert(body.end(), packet.data.begin(), packet.data.end());
    body.push_back(static_cast<uint8_t>(checksumOf(packet.id, packet.data) + checksumDelta));

    std::vector<uint8_t> frame{DLE};
    for (uint8_t b : body) {
        frame.push_back(b);
        if (b == DLE)
            frame.push_back(DLE);
    }
    frame.push_back(DLE);
    frame.push_back(ETX);
    return frame;
}

void Decoder::reset()
{
    state_ = State::Hunt;
    body_.clear();
}

std::optional<Frame> Decoder::feed(uint8_t byte)
{
    switch (state_) {
    case State::Hunt:
        if (byte == DLE) {
            state_ = State::Body;
            body_.clear();
        } else {
            ++discarded_;
        }
        return std::nullopt;

    case State::Body:
        if (byte == DLE) {
            state_ = State::Escape;
            return std::nullopt;
        }
        body_.push_back(byte);
        break;

    case State::Escape:
        if (byte == DLE) {
            body_.push_back(DLE);
            state_ = State::Body;
            break;
        }
        if (byte == ETX) {
            state_ = State::Hunt;
            Frame frame;
            frame.unstuffed = body_;
            if (body_.size() >= 3) {
                frame.packet.id = body_[0];
                frame.packet.data.assign(body_.begin() + 2, body_.end() - 1);
                unsigned sum = 0;
                for (uint8_t b : body_)
                    sum += b;
                frame.good = (sum & 0xFFu) == 0;
                frame.sizeMatches = body_[1] == frame.packet.data.size();
            }
            body_.clear();
            return frame;
        }
        // A lone DLE inside a frame: the frame was broken off and a new one
        // starts at that DLE.
        discarded_ += body_.size() + 1;
        body_.assign(1, byte);
        state_ = State::Body;
        break;
    }
    if (body_.size() > maxBody) {
        discarded_ += body_.size() + 1;
        reset();
    }
    return std::nullopt;
}

}  // namespace wire
