/*
 * Checks the POSIX serial device against real kernel objects: the mapping of port names to paths,
 * the system error of a failed open, the group lookup on a temporary file, the termios state a
 * fresh port gets, byte-for-byte transfer both ways, speed changes, and the buffered SerialPort on
 * top. A pseudo-terminal pair stands in for the line. The test reads and writes the master side
 * with plain read and write, while the code under test opens the slave path through
 * systemSerialDevices().
 */
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "trevask/link/serial_device_posix.h"
#include "trevask/link/serial_port.h"

namespace {

// Only COM followed by a number the mapping accepts is translated, n becoming ttyS(n-1), so com12
// gives ttyS11. A zero, a missing or non-digit suffix, trailing letters and a number as large as
// 99999 all leave the name as it was, and so does the empty name.
TEST(DevicePathFor, ComNamesMapToTtySAndEverythingElseIsAPath)
{
    const struct {
        const char* name;
        const char* path;
    } cases[] = {
        {"COM1", "/dev/ttyS0"},
        {"com12", "/dev/ttyS11"},
        {"Com3", "/dev/ttyS2"},
        {"COM0", "COM0"},
        {"COM", "COM"},
        {"COMx", "COMx"},
        {"COM1a", "COM1a"},
        {"/dev/ttyUSB0", "/dev/ttyUSB0"},
        {"/dev/pts/4", "/dev/pts/4"},
        {"", ""},
        {"COM99999", "COM99999"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(devicePathFor(c.name), c.path) << c.name;
}

// A pseudo-terminal pair: the test plays the receiver on the master side.
struct PtyPair {
    PtyPair()
    {
        // O_NOCTTY keeps the pty from becoming the test's controlling terminal. grantpt and
        // unlockpt must both succeed before the slave can be opened, and slavePath stays empty if
        // any step fails.
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0)
            slavePath = ptsname(master);
    }
    ~PtyPair()
    {
        if (master >= 0)
            close(master);
    }
    int master = -1;
    std::string slavePath;
};

// Polls up to 200 times with 5 ms sleeps, about a second, until bytes show up. It then gives the
// last count, which can still be 0 or fewer than were written.
int bytesWaitingOn(SerialDevice& device)
{
    // The kernel moves bytes from the master to the slave asynchronously.
    for (int i = 0; i < 200 && device.bytesWaiting() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return device.bytesWaiting();
}

TEST(PosixSerialDevice, AMissingPortFailsWithTheSystemError)
{
    int error = 0;
    EXPECT_EQ(systemSerialDevices().open("/nonexistent/ttyGPS", error), nullptr);
    EXPECT_EQ(error, ENOENT);
}

TEST(PosixSerialDevice, AFileThatIsNoTerminalCannotBeConfigured)
{
    char path[] = "/tmp/trevask_not_a_tty_XXXXXX";
    // mkstemp makes a regular file that opens fine, so the failure comes from the terminal
    // settings calls, which refuse a non-terminal with ENOTTY.
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    int error = 0;
    EXPECT_EQ(systemSerialDevices().open(path, error), nullptr);
    EXPECT_EQ(error, ENOTTY);
    std::remove(path);
}

TEST(PosixSerialDevice, TellsTheGroupThatOwnsTheDeviceNode)
{
    char path[] = "/tmp/trevask_group_node_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    // The node's own group always; as root, also groups the node is handed to.
    std::vector<std::pair<gid_t, std::string>> cases;
    const group* own = getgrgid(getegid());
    ASSERT_NE(own, nullptr);
    cases.emplace_back(getegid(), own->gr_name);
    // Handing a file to a group one is not in needs root, so the other groups and the unnamed gid
    // are only tried then.
    if (geteuid() == 0) {
        for (const char* name : {"dialout", "uucp"})
            if (const group* g = getgrnam(name))
                cases.emplace_back(g->gr_gid, name);
        cases.emplace_back(54321, "54321");  // a gid the group database does not name
    }
    for (const auto& [gid, expected] : cases) {
        // A uid of -1 leaves the owner alone and changes only the group.
        ASSERT_EQ(chown(path, static_cast<uid_t>(-1), gid), 0);
        EXPECT_EQ(systemSerialDevices().owningGroup(path), expected);
    }
    std::remove(path);
    // Once the node is gone, the lookup gives an empty name.
    EXPECT_EQ(systemSerialDevices().owningGroup(path), "");
}

TEST(PosixSerialDevice, OpensExclusiveRawBlockingAt9600)
{
    PtyPair pty;
    ASSERT_FALSE(pty.slavePath.empty());
    int error = 0;
    auto device = systemSerialDevices().open(pty.slavePath, error);
    ASSERT_NE(device, nullptr) << error;
    const int fd = static_cast<PosixSerialDevice&>(*device).descriptor();

    int exclusive = 0;
    // TIOCGEXCL reports the exclusive mode the opener set, under which further opens of the tty
    // fail except for root.
    ASSERT_EQ(ioctl(fd, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1);
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "non-blocking only while opening";

    termios t{};
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), B9600);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(device->speed(), 9600u);
}

TEST(PosixSerialDevice, CarriesEveryByteValueBothWays)
{
    PtyPair pty;
    int error = 0;
    auto device = systemSerialDevices().open(pty.slavePath, error);
    ASSERT_NE(device, nullptr);

    // Every byte value from 0 to 255 goes from master to device, then from device to master. Any
    // translation, such as CR to NL, stripping of the top bit or flow-control characters, would
    // change a value.
    std::vector<uint8_t> all(256);
    for (size_t i = 0; i < all.size(); ++i)
        all[i] = static_cast<uint8_t>(i);
    ASSERT_EQ(write(pty.master, all.data(), all.size()), 256);
    ASSERT_EQ(bytesWaitingOn(*device), 256);
    std::vector<uint8_t> got(256);
    EXPECT_EQ(device->read(got.data(), got.size()), 256u);
    EXPECT_EQ(got, all);
    EXPECT_EQ(device->bytesWaiting(), 0);

    EXPECT_EQ(device->writeAndDrain(all.data(), all.size()), 256u);
    std::vector<uint8_t> echoed(256);
    size_t done = 0;
    // A read on the master may return only part of the bytes, so it is repeated until all 256 are
    // in.
    while (done < echoed.size()) {
        const ssize_t n = read(pty.master, echoed.data() + done, echoed.size() - done);
        ASSERT_GT(n, 0);
        done += static_cast<size_t>(n);
    }
    EXPECT_EQ(echoed, all) << "no translation of line ends or DLE on the way out";
}

TEST(PosixSerialDevice, ChangesTheLocalSpeedToTheLinkSpeedsOnly)
{
    PtyPair pty;
    int error = 0;
    auto device = systemSerialDevices().open(pty.slavePath, error);
    ASSERT_NE(device, nullptr);
    // The list ends at 9600, so the checks after the loop start from the opening speed. The speed
    // read back from the master shows that the pseudo-terminal itself changed, not just the
    // device's copy of the settings.
    for (uint32_t speed : {19200u, 38400u, 57600u, 115200u, 9600u}) {
        ASSERT_TRUE(device->readSettings());
        ASSERT_TRUE(device->writeSettings(speed)) << speed;
        EXPECT_EQ(device->speed(), speed);
        termios seen{};
        ASSERT_EQ(tcgetattr(pty.master, &seen), 0);
        EXPECT_EQ(cfgetospeed(&seen), termiosSpeedFor(speed)) << "the line itself changed";
    }
    // 4800 is not a link speed, so the write is refused and the speed stays 9600. A value of 0
    // writes the settings back unchanged and succeeds.
    EXPECT_FALSE(device->writeSettings(4800));
    EXPECT_EQ(device->speed(), 9600u);
    EXPECT_TRUE(device->writeSettings(0));
    EXPECT_EQ(device->speed(), 9600u);
}

TEST(PosixSerialDevice, ThroughTheBufferedPort)
{
    PtyPair pty;
    SerialPort port(systemSerialDevices());
    ASSERT_TRUE(port.open(pty.slavePath));
    const uint8_t incoming[] = {0x10, 0x06, 0x02, 0x0A, 0x00, 0xEE, 0x10, 0x03};
    ASSERT_EQ(write(pty.master, incoming, sizeof incoming), 8);
    for (uint8_t expected : incoming) {
        // Bytes may reach the slave a few at a time, so each expected byte gets up to a second of
        // refills before it is taken.
        for (int i = 0; i < 200 && port.refillReadBuffer() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_NE(port.refillReadBuffer(), 0);
        EXPECT_EQ(port.takeByte(), expected);
    }
    // Once all eight are taken, nothing is buffered or waiting.
    EXPECT_EQ(port.refillReadBuffer(), 0);
    port.close();
    EXPECT_FALSE(port.isOpen());
}

}  // namespace
