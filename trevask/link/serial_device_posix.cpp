/*
 * Implements the serial device on POSIX with termios. The opener turns a port name into a device
 * path, opens it exclusive and blocking, sets raw 8N1 at 9600 and flushes both directions, then
 * hands the descriptor and its settings to a PosixSerialDevice, which owns and closes it. The
 * device keeps its own copy of the termios settings: writeSettings changes the driver first and
 * updates the copy only when the driver accepts, and speed() reads that copy. One table of rates
 * serves both setting and reporting a speed.
 */
#include "trevask/link/serial_device_posix.h"

#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <optional>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "trevask/link/port_name.h"

namespace {

struct SpeedPair {
    uint32_t bitsPerSecond;
    speed_t constant;
};

// The only rates the link can set or report; termiosSpeedFor and speed() both search this table.
constexpr SpeedPair linkSpeeds[] = {
    {9600, B9600}, {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200},
};

// Raw 8N1 without flow control, at the opening speed. Reads wait for at least
// one byte; the link only reads what is already waiting.
void makeLinkSettings(termios& t)
{
    // cfmakeraw turns off line editing, echo, signal characters and output processing; the lines
    // after it make sure parity, two stop bits and both kinds of flow control are off.
    cfmakeraw(&t);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    // VMIN 1 with VTIME 0 makes a read block until at least one byte is there.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
}

// Closes a descriptor that failed during opening, keeping the error that made
// it fail rather than one from close().
void closeKeepingError(int fd, int& systemError)
{
    // errno is taken before close(), which could overwrite it.
    systemError = errno;
    ::close(fd);
}

}  // namespace

speed_t termiosSpeedFor(uint32_t bitsPerSecond)
{
    for (const SpeedPair& pair : linkSpeeds)
        if (pair.bitsPerSecond == bitsPerSecond)
            return pair.constant;
    // B0 marks a rate not in the table, and writeSettings refuses it.
    return B0;
}

std::string devicePathFor(const std::string& portName)
{
    // A name comPortNumber reads as number n maps to /dev/ttyS(n-1), so number 1 gives /dev/ttyS0;
    // any other name is used as the path itself.
    if (const std::optional<int> number = comPortNumber(portName))
        return "/dev/ttyS" + std::to_string(*number - 1);
    return portName;
}

PosixSerialDevice::PosixSerialDevice(int fd, const termios& settings) : fd_(fd), settings_(settings) {}

PosixSerialDevice::~PosixSerialDevice()
{
    ::close(fd_);
}

int32_t PosixSerialDevice::bytesWaiting()
{
    int waiting = 0;
    // A failed ioctl or a negative count reads as nothing waiting, so a removed device looks
    // silent.
    if (::ioctl(fd_, FIONREAD, &waiting) != 0 || waiting < 0)
        return 0;
    return waiting;
}

bool PosixSerialDevice::waitReadable(Clock& /*clock*/, uint32_t timeoutMs)
{
    pollfd p{fd_, POLLIN, 0};
    // The clock goes unused; poll waits in real milliseconds. A time-out, a poll error or a signal
    // (EINTR) all give false.
    return ::poll(&p, 1, static_cast<int>(timeoutMs)) > 0 && (p.revents & POLLIN) != 0;
}

size_t PosixSerialDevice::read(uint8_t* destination, size_t count)
{
    size_t done = 0;
    // Retries after EINTR; end of file or any other error stops the loop and returns the bytes
    // read so far.
    while (done < count) {
        const ssize_t n = ::read(fd_, destination + done, count - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    return done;
}

size_t PosixSerialDevice::writeAndDrain(const uint8_t* bytes, size_t count)
{
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(fd_, bytes + done, count - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    // Retried after EINTR. Any other tcdrain failure is ignored: the result counts only the bytes
    // written.
    while (::tcdrain(fd_) != 0 && errno == EINTR) {
    }
    return done;
}

bool PosixSerialDevice::readSettings()
{
    return ::tcgetattr(fd_, &settings_) == 0;
}

bool PosixSerialDevice::writeSettings(uint32_t bitsPerSecond)
{
    // The change is made on a copy, so a refused tcsetattr leaves settings_ and speed() as they
    // were.
    termios wanted = settings_;
    if (bitsPerSecond != 0) {
        const speed_t constant = termiosSpeedFor(bitsPerSecond);
        if (constant == B0)
            return false;
        cfsetispeed(&wanted, constant);
        cfsetospeed(&wanted, constant);
    }
    if (::tcsetattr(fd_, TCSANOW, &wanted) != 0)
        return false;
    settings_ = wanted;
    return true;
}

uint32_t PosixSerialDevice::speed() const
{
    const speed_t constant = cfgetospeed(&settings_);
    for (const SpeedPair& pair : linkSpeeds)
        if (pair.constant == constant)
            return pair.bitsPerSecond;
    return 0;
}

std::unique_ptr<SerialDevice> PosixSerialDeviceOpener::open(const std::string& name, int& systemError)
{
    const std::string path = devicePathFor(name);
    // Non-blocking so the open does not wait for a carrier; cleared at once
    // below, since some USB-serial adapters misbehave when left that way.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        systemError = errno;
        return nullptr;
    }
    // No sharing: nobody else may open the port while the link uses it.
    if (::ioctl(fd, TIOCEXCL) != 0) {
        closeKeepingError(fd, systemError);
        return nullptr;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        closeKeepingError(fd, systemError);
        return nullptr;
    }
    termios settings{};
    if (::tcgetattr(fd, &settings) != 0) {
        closeKeepingError(fd, systemError);
        return nullptr;
    }
    makeLinkSettings(settings);
    if (::tcsetattr(fd, TCSANOW, &settings) != 0) {
        closeKeepingError(fd, systemError);
        return nullptr;
    }
    // Whatever was queued before the link started is not part of it.
    ::tcflush(fd, TCIOFLUSH);
    return std::make_unique<PosixSerialDevice>(fd, settings);
}

std::string PosixSerialDeviceOpener::owningGroup(const std::string& name)
{
    struct stat node {};
    if (::stat(devicePathFor(name).c_str(), &node) != 0)
        return {};
    // When the group has no entry, the numeric group id is returned instead, so "" comes back only
    // when stat fails.
    std::vector<char> buffer(16384);
    group entry{};
    group* found = nullptr;
    if (::getgrgid_r(node.st_gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
        return found->gr_name;
    return std::to_string(node.st_gid);
}

SerialDeviceOpener& systemSerialDevices()
{
    static PosixSerialDeviceOpener opener;
    return opener;
}
