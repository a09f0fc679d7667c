#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include "tools/gpsim/pty_line.h"

namespace {

struct OpenSlave {
    explicit OpenSlave(const std::string& path) : fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {}
    ~OpenSlave()
    {
        if (fd >= 0)
            ::close(fd);
    }
    // Everything the line holds for the host right now.
    std::vector<uint8_t> readAll() const
    {
        std::vector<uint8_t> got;
        uint8_t chunk[4096];
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 200) <= 0)
                return got;
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n <= 0)
                return got;
            got.insert(got.end(), chunk, chunk + n);
        }
    }
    int fd;
};

std::vector<uint8_t> pattern(size_t size)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(i * 31 + i / 256);
    return bytes;
}

// A host that holds the port open but never reads must not stall the
// receiver: what the line cannot take is lost, the rest arrives intact, and
// the line carries on once the host reads again.
TEST(PtyLine, AHostThatStopsReadingLosesBytesInsteadOfStallingTheReceiver)
{
    PtyLine line;
    ASSERT_TRUE(line.open());
    OpenSlave host(line.slavePath());
    ASSERT_GE(host.fd, 0);

    const std::vector<uint8_t> flood = pattern(4 * 1024 * 1024);
    const auto start = PtyLine::TimePoint::clock::now();
    EXPECT_EQ(line.deliver(flood, start), 0u) << "nothing lost before the stall limit";
    ASSERT_TRUE(line.backlogged());
    // The pty may take a little more while it moves bytes on inside.
    size_t lost = 0;
    for (int tries = 1; tries <= 10 && line.backlogged(); ++tries)
        lost += line.deliver({}, start + tries * PtyLine::stallLimit);
    EXPECT_GT(lost, 0u);
    EXPECT_FALSE(line.backlogged());

    const std::vector<uint8_t> got = host.readAll();
    ASSERT_EQ(got.size(), flood.size() - lost);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), flood.begin()));

    const std::vector<uint8_t> reply = pattern(300);
    EXPECT_EQ(line.deliver(reply, PtyLine::TimePoint::clock::now()), 0u);
    EXPECT_EQ(host.readAll(), reply);
}

// The host's bytes reach the pty at once; the line's time for them is kept
// by reckoning when they would have crossed it, ten bits a byte.
TEST(PtyLine, RequestsAreTimedAsTheyWouldCrossTheLine)
{
    using namespace std::chrono;
    PtyLine line;
    ASSERT_TRUE(line.open());

    const auto start = steady_clock::now();
    const PtyLine::TimePoint first = line.arrivalOf(576, 57600);  // 100 ms of line
    const PtyLine::TimePoint second = line.arrivalOf(576, 57600);
    EXPECT_GE(first - start, milliseconds(100));
    EXPECT_GE(second - start, milliseconds(200)) << "bytes read later queue behind the earlier ones";
    EXPECT_LT(second - start, milliseconds(300));
}

}  // namespace
