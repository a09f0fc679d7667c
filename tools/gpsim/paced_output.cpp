/*
 * Works out when bytes written to a serial line reach the host. send lays every byte on one
 * timeline at ten bits a byte, after anything already queued. With no latency it groups bytes into
 * pieces of about a millisecond. With a latency it holds bytes in held_, which goes out on its
 * timer or when 62 bytes fill it. Released bytes wait in pieces_ in time order, and held_ always
 * comes after them. Callers poll with nextDelivery and takeDelivered.
 */
#include "tools/gpsim/paced_output.h"

#include <algorithm>

namespace {

std::chrono::nanoseconds byteTime(uint32_t bitsPerSecond)
{
    // Ten bits a byte in nanoseconds, truncated: at 115200 this is 10e9 / 115200 = 86805 ns. A
    // speed of 0 gives 0, so the bytes take no line time.
    return bitsPerSecond == 0 ? std::chrono::nanoseconds(0)
                              : std::chrono::nanoseconds(10'000'000'000LL / bitsPerSecond);
}

}  // namespace

void PacedOutput::send(const std::vector<uint8_t>& bytes, uint32_t bitsPerSecond, TimePoint notBefore)
{
    const auto perByte = byteTime(bitsPerSecond);
    // Without an adapter the host gets what crossed in each millisecond, the
    // way a UART's receive FIFO and its driver pass bytes on; at least a byte.
    const size_t pieceBytes = std::max<size_t>(1, bitsPerSecond / 10 / 1000);
    // A later send whose notBefore is earlier still queues behind what is already on the line.
    TimePoint at = std::max(notBefore, lineFreeAt_);
    bool pieceOpen = false;
    for (const uint8_t b : bytes) {
        at += perByte;
        if (latency_.count() == 0) {
            // At 115200, pieceBytes is 115200 / 10 / 1000 = 11, so a new piece opens every 11
            // bytes. At 9600 the division gives 0, and max lifts it to 1.
            if (!pieceOpen || pieces_.back().bytes.size() == pieceBytes) {
                pieces_.push_back({at, {}});
                pieceOpen = true;
            }
            pieces_.back().at = at;
            pieces_.back().bytes.push_back(b);
            continue;
        }
        // The timer expired before this byte came: what it held went on.
        if (!held_.empty() && at > heldUntil_)
            releaseHeld(heldUntil_);
        if (held_.empty())
            heldUntil_ = at + latency_;
        held_.push_back(b);
        if (held_.size() == adapterBufferBytes)
            releaseHeld(at);
    }
    lineFreeAt_ = std::max(lineFreeAt_, at);
}

void PacedOutput::releaseHeld(TimePoint at)
{
    pieces_.push_back({at, std::move(held_)});
    held_.clear();
}

std::optional<PacedOutput::TimePoint> PacedOutput::nextDelivery() const
{
    if (!pieces_.empty())
        return pieces_.front().at;
    if (!held_.empty())
        return heldUntil_;
    return std::nullopt;
}

std::vector<uint8_t> PacedOutput::takeDelivered(TimePoint now)
{
    // Held bytes become a piece only once pieces_ is empty, which keeps them behind every earlier
    // piece.
    if (pieces_.empty() && !held_.empty() && heldUntil_ <= now)
        releaseHeld(heldUntil_);
    std::vector<uint8_t> delivered;
    while (!pieces_.empty() && pieces_.front().at <= now) {
        delivered.insert(delivered.end(), pieces_.front().bytes.begin(), pieces_.front().bytes.end());
        pieces_.pop_front();
        if (pieces_.empty() && !held_.empty() && heldUntil_ <= now)
            releaseHeld(heldUntil_);
    }
    return delivered;
}

void PacedOutput::clear()
{
    pieces_.clear();
    held_.clear();
}
