/*
 * Owns the master side of a pseudo-terminal that the host opens as its serial port. open creates
 * the pair, makes the master non-blocking and sets the slave raw at 9600. read polls for host
 * bytes with a timeout. deliver writes replies without blocking and drops them once a stall lasts
 * stallLimit. arrivalOf works out when incoming bytes would have crossed a real line. Every call
 * after open works on master_.
 */
#include "tools/gpsim/pty_line.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

std::chrono::nanoseconds byteTime(uint32_t bitsPerSecond)
{
    // There is no zero check here because arrivalOf returns before calling this when the speed is
    // 0.
    return std::chrono::nanoseconds(10'000'000'000LL / bitsPerSecond);
}

}  // namespace

PtyLine::~PtyLine()
{
    if (master_ >= 0)
        ::close(master_);
}

bool PtyLine::open()
{
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0)
        return false;
    if (grantpt(master_) != 0 || unlockpt(master_) != 0)
        return false;
    const char* name = ptsname(master_);
    if (name == nullptr)
        return false;
    slavePath_ = name;
    // Non-blocking, so a host that stops reading cannot stall the receiver
    // (and with it the reaction to a stop signal).
    const int flags = fcntl(master_, F_GETFL);
    if (flags < 0 || fcntl(master_, F_SETFL, flags | O_NONBLOCK) != 0)
        return false;
    // The slave starts raw at 9600 so a host that does not configure the line
    // itself still gets every byte unchanged. The master's settings are the
    // slave's.
    termios t{};
    if (tcgetattr(master_, &t) == 0) {
        cfmakeraw(&t);
        cfsetispeed(&t, B9600);
        cfsetospeed(&t, B9600);
        tcsetattr(master_, TCSANOW, &t);
    }
    return true;
}

PtyLine::ReadResult PtyLine::read(std::vector<uint8_t>& bytes, size_t maxBytes, std::chrono::microseconds timeout)
{
    bytes.clear();
    timeout = std::max(timeout, std::chrono::microseconds(0));
    pollfd p{master_, POLLIN, 0};
    // Splits microseconds into seconds and nanoseconds for ppoll: 1500000 us becomes 1 s and
    // 500000000 ns.
    const timespec wait{static_cast<time_t>(timeout.count() / 1'000'000),
                        static_cast<long>(timeout.count() % 1'000'000 * 1000)};
    const int ready = ::ppoll(&p, 1, &wait, nullptr);
    if (ready <= 0)
        return ReadResult::Idle;
    if ((p.revents & POLLIN) == 0) {
        // Hung up with nothing to read: nobody has the slave open. Wait for
        // the next host without spinning.
        std::this_thread::sleep_for(timeout);
        return ReadResult::HostGone;
    }
    bytes.resize(maxBytes);
    const ssize_t n = ::read(master_, bytes.data(), maxBytes);
    if (n <= 0) {
        bytes.clear();
        // EIO on the master also means the slave is closed. Sleeping for the timeout keeps a
        // caller that loops on read from spinning.
        if (n < 0 && errno == EIO) {
            std::this_thread::sleep_for(timeout);
            return ReadResult::HostGone;
        }
        return ReadResult::Idle;
    }
    bytes.resize(static_cast<size_t>(n));
    return ReadResult::Bytes;
}

size_t PtyLine::deliver(const std::vector<uint8_t>& bytes, TimePoint now)
{
    backlog_.insert(backlog_.end(), bytes.begin(), bytes.end());
    size_t done = 0;
    while (done < backlog_.size()) {
        const ssize_t n = ::write(master_, backlog_.data() + done, backlog_.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    // Only what the pty took leaves the front of the backlog. The rest stays, in order, for the
    // next call.
    backlog_.erase(backlog_.begin(), backlog_.begin() + static_cast<long>(done));
    // Any progress, or an empty backlog, resets the stall clock. The limit therefore counts only
    // calls in a row that wrote nothing at all.
    if (backlog_.empty() || done > 0) {
        stalledSince_ = backlog_.empty() ? TimePoint{} : now;
        return 0;
    }
    if (stalledSince_ == TimePoint{})
        stalledSince_ = now;
    // With stallLimit at 200 ms, a stall first seen at t drops the whole backlog at the first call
    // at t + 200 ms or later, and returns its size.
    if (now - stalledSince_ < stallLimit)
        return 0;
    const size_t lost = backlog_.size();
    backlog_.clear();
    stalledSince_ = {};
    return lost;
}

PtyLine::TimePoint PtyLine::arrivalOf(size_t count, uint32_t bitsPerSecond)
{
    if (bitsPerSecond == 0)
        return Clock::now();
    // Each read queues behind the earlier ones. Two reads of 576 bytes at 57600 take 173611 ns a
    // byte, about 100 ms each, so they end about 100 ms and 200 ms from now.
    incomingFreeAt_ = std::max(Clock::now(), incomingFreeAt_) + byteTime(bitsPerSecond) * static_cast<long>(count);
    return incomingFreeAt_;
}

uint32_t PtyLine::hostSpeed() const
{
    termios t{};
    if (tcgetattr(master_, &t) != 0)
        return 0;
    // Only these six speeds map to a number; any other setting reads as 0.
    switch (cfgetospeed(&t)) {
    case B4800:
        return 4800;
    case B9600:
        return 9600;
    case B19200:
        return 19200;
    case B38400:
        return 38400;
    case B57600:
        return 57600;
    case B115200:
        return 115200;
    default:
        return 0;
    }
}
