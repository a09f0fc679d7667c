#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The receiver's end of a pseudo-terminal pair. The host opens the slave
// path as its serial port; the line speed the host sets there is visible from
// this side, and bytes are paced as a real line of that speed would carry
// them: ten bits a byte.
class PtyLine {
public:
    PtyLine() = default;
    ~PtyLine();
    PtyLine(const PtyLine&) = delete;
    PtyLine& operator=(const PtyLine&) = delete;

    // Opens the pair; false with errno set when the system has none to give.
    bool open();
    const std::string& slavePath() const { return slavePath_; }

    using TimePoint = std::chrono::steady_clock::time_point;

    enum class ReadResult { Bytes, Idle, HostGone };
    // Waits up to `timeout` for bytes from the host and reads at most
    // `maxBytes` of them into `bytes`. HostGone when the host closed its end.
    ReadResult read(std::vector<uint8_t>& bytes, size_t maxBytes, std::chrono::microseconds timeout);

    // Hands `bytes` to the host after any still waiting: what the pty takes
    // is written now, the rest waits for the next call. A real line never
    // waits for its reader: when the host has stopped reading and the pty has
    // taken nothing for stallLimit, what waits is lost, as it would be in an
    // overrun receive buffer. Gives the number of bytes lost.
    size_t deliver(const std::vector<uint8_t>& bytes, TimePoint now);
    // Bytes wait for the host to make room.
    bool backlogged() const { return !backlog_.empty(); }
    void discardBacklog() { backlog_.clear(); }

    static constexpr std::chrono::milliseconds stallLimit{200};

    // When `count` bytes just read have crossed a line at `bitsPerSecond`:
    // they follow the bytes read before them and started no earlier than now.
    // The pty hands the host's bytes over at once; a reply to them must not
    // go out before this, so that the host sees the line's time.
    TimePoint arrivalOf(size_t count, uint32_t bitsPerSecond);

    // The speed the host set on its side of the line; 0 when unknown.
    uint32_t hostSpeed() const;

private:
    int master_ = -1;
    std::string slavePath_;
    std::vector<uint8_t> backlog_;
    TimePoint stalledSince_{};
    TimePoint incomingFreeAt_{};
};
