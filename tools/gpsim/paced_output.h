#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <random>
#include <vector>

// The receiver's transmit side as the host sees it. Bytes cross the wire one
// after another at the line speed, ten bits a byte, and reach the host in
// small pieces as they cross, as a serial port's driver hands them on. Behind
// a USB serial adapter they come in bursts instead: the adapter holds what it
// received until its latency timer expires or its buffer is full, then sends
// all of it over USB at once.
//
// Pure timing: the caller says when bytes may go out and asks what has
// reached the host by a given time.
class PacedOutput {
public:
    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;

    // What an adapter sends to the host at once when it is full: one
    // full-speed USB packet of 64 bytes less its two status bytes.
    static constexpr size_t adapterBufferBytes = 62;

    // `latency`: the adapter's latency timer, started by the first byte that
    // enters its empty buffer (the worst case of a free-running timer).
    // Zero: no adapter, bytes go on as they cross.
    explicit PacedOutput(std::chrono::milliseconds latency = {}) : latency_(latency) {}

    // Puts `bytes` on the wire after whatever is on it already, the first bit
    // no earlier than `notBefore`. 0 bits a second: no line time at all.
    void send(const std::vector<uint8_t>& bytes, uint32_t bitsPerSecond, TimePoint notBefore);

    // When the next bytes reach the host; nothing when none are on their way.
    std::optional<TimePoint> nextDelivery() const;
    // The bytes that have reached the host by `now`, in order; they leave.
    std::vector<uint8_t> takeDelivered(TimePoint now);
    // When the last byte sent so far has crossed the wire.
    TimePoint lineFreeAt() const { return lineFreeAt_; }
    // Forgets every byte on its way (the host went away).
    void clear();

private:
    struct Piece {
        TimePoint at;
        std::vector<uint8_t> bytes;
    };
    void releaseHeld(TimePoint at);

    std::chrono::nanoseconds latency_;
    std::deque<Piece> pieces_;  // in order, each due at its time
    // In the adapter's buffer, after every piece, until heldUntil_.
    std::vector<uint8_t> held_;
    TimePoint heldUntil_{};
    TimePoint lineFreeAt_{};
};

// The receiver's reaction time: how long after a request's last byte its
// reply starts. A fixed part and a random part spread evenly up to `jitter`,
// drawn anew for each reply from a fixed seed, so a run can be repeated.
class ReplyDelay {
public:
    ReplyDelay(std::chrono::milliseconds base, std::chrono::milliseconds jitter)
        : base_(base), spread_(0, std::chrono::microseconds(jitter).count())
    {}
    std::chrono::microseconds next() { return base_ + std::chrono::microseconds(spread_(random_)); }

private:
    std::chrono::microseconds base_;
    std::minstd_rand random_{20};
    std::uniform_int_distribution<int64_t> spread_;
};
