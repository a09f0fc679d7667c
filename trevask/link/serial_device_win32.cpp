#include "trevask/link/serial_device_win32.h"

#include <algorithm>
#include <optional>

#include "trevask/link/port_name.h"

namespace {

constexpr uint32_t linkSpeeds[] = {9600, 19200, 38400, 57600, 115200};

bool isLinkSpeed(uint32_t bitsPerSecond)
{
    return std::find(std::begin(linkSpeeds), std::end(linkSpeeds), bitsPerSecond) != std::end(linkSpeeds);
}

// How long a read of bytes already reported waiting may take at most; the
// driver hands them over at once, so this only bounds a driver that lied.
constexpr DWORD defaultReadTimeoutMs = 1000;
constexpr DWORD queueBytes = 4096;
constexpr WORD flowLimitBytes = 4086;

// Raw 8N1 without flow control, at the opening speed.
void makeLinkSettings(DCB& dcb)
{
    dcb.BaudRate = 9600;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    // A line error must not stall every later read until it is cleared.
    dcb.fAbortOnError = FALSE;
    // Held on rather than toggled: some cables draw their power from them.
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.XonLim = flowLimitBytes;
    dcb.XoffLim = flowLimitBytes;
}

// Read time-outs of the "return what is there, else wait for the first byte"
// kind: interval and multiplier MAXDWORD, the constant the deadline. Writes
// are not timed.
COMMTIMEOUTS timeoutsWaiting(DWORD ms)
{
    COMMTIMEOUTS t{};
    t.ReadIntervalTimeout = MAXDWORD;
    t.ReadTotalTimeoutMultiplier = MAXDWORD;
    t.ReadTotalTimeoutConstant = ms;
    return t;
}

// Closes a handle that failed during opening, keeping the error that made it
// fail rather than one from CloseHandle.
void closeKeepingError(HANDLE handle, int& systemError)
{
    systemError = static_cast<int>(::GetLastError());
    ::CloseHandle(handle);
}

}  // namespace

std::string win32DevicePathFor(const std::string& portName)
{
    // The device namespace reaches COM10 and above too.
    if (const std::optional<int> number = comPortNumber(portName))
        return "\\\\.\\COM" + std::to_string(*number);
    return portName;
}

Win32SerialDevice::Win32SerialDevice(HANDLE handle, const DCB& settings, DWORD readTimeoutMs)
    : handle_(handle), settings_(settings), readTimeoutMs_(readTimeoutMs)
{}

Win32SerialDevice::~Win32SerialDevice()
{
    ::CloseHandle(handle_);
}

bool Win32SerialDevice::setReadTimeout(DWORD ms)
{
    if (ms == readTimeoutMs_)
        return true;
    COMMTIMEOUTS t = timeoutsWaiting(ms);
    if (!::SetCommTimeouts(handle_, &t))
        return false;
    readTimeoutMs_ = ms;
    return true;
}

int32_t Win32SerialDevice::bytesWaiting()
{
    // Also clears a pending line error, which the link does not look at.
    DWORD errors = 0;
    COMSTAT status{};
    const auto early = static_cast<int32_t>(early_.size());
    if (!::ClearCommError(handle_, &errors, &status))
        return early;
    return early + static_cast<int32_t>(std::min<DWORD>(status.cbInQue, INT32_MAX - early));
}

bool Win32SerialDevice::waitReadable(Clock& /*clock*/, uint32_t timeoutMs)
{
    if (bytesWaiting() > 0)
        return true;
    if (timeoutMs == 0)
        return false;
    // MAXDWORD as the constant would mean "return at once"; cap just below.
    if (!setReadTimeout(std::min<DWORD>(timeoutMs, MAXDWORD - 1)))
        return false;
    uint8_t first = 0;
    DWORD got = 0;
    if (!::ReadFile(handle_, &first, 1, &got, nullptr) || got != 1)
        return false;
    early_.push_back(first);
    return true;
}

size_t Win32SerialDevice::read(uint8_t* destination, size_t count)
{
    size_t done = std::min(count, early_.size());
    std::copy_n(early_.begin(), done, destination);
    early_.erase(early_.begin(), early_.begin() + static_cast<std::ptrdiff_t>(done));
    // Each read returns at once with what has arrived, so loop for the rest;
    // a read that brings nothing within its time-out ends the call short.
    while (done < count) {
        const DWORD wanted = static_cast<DWORD>(std::min<size_t>(count - done, MAXDWORD));
        DWORD got = 0;
        if (!::ReadFile(handle_, destination + done, wanted, &got, nullptr) || got == 0)
            break;
        done += got;
    }
    return done;
}

size_t Win32SerialDevice::writeAndDrain(const uint8_t* bytes, size_t count)
{
    size_t done = 0;
    while (done < count) {
        const DWORD wanted = static_cast<DWORD>(std::min<size_t>(count - done, MAXDWORD));
        DWORD put = 0;
        if (!::WriteFile(handle_, bytes + done, wanted, &put, nullptr) || put == 0)
            break;
        done += put;
    }
    // Returns once the driver has sent everything it was given.
    ::FlushFileBuffers(handle_);
    return done;
}

bool Win32SerialDevice::readSettings()
{
    DCB fresh{};
    fresh.DCBlength = sizeof fresh;
    if (!::GetCommState(handle_, &fresh))
        return false;
    settings_ = fresh;
    return true;
}

bool Win32SerialDevice::writeSettings(uint32_t bitsPerSecond)
{
    DCB wanted = settings_;
    if (bitsPerSecond != 0) {
        if (!isLinkSpeed(bitsPerSecond))
            return false;
        wanted.BaudRate = bitsPerSecond;
    }
    if (!::SetCommState(handle_, &wanted))
        return false;
    settings_ = wanted;
    return true;
}

uint32_t Win32SerialDevice::speed() const
{
    return isLinkSpeed(settings_.BaudRate) ? settings_.BaudRate : 0;
}

std::unique_ptr<SerialDevice> Win32SerialDeviceOpener::open(const std::string& name, int& systemError)
{
    const std::string path = win32DevicePathFor(name);
    // No sharing: Windows then refuses every other open while the link runs.
    const HANDLE handle =
        ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        systemError = static_cast<int>(::GetLastError());
        return nullptr;
    }
    // A disk file or a pipe opens too, but is no serial port.
    if (::GetFileType(handle) != FILE_TYPE_CHAR) {
        ::CloseHandle(handle);
        systemError = ERROR_INVALID_HANDLE;
        return nullptr;
    }
    DCB settings{};
    settings.DCBlength = sizeof settings;
    if (!::GetCommState(handle, &settings)) {
        closeKeepingError(handle, systemError);
        return nullptr;
    }
    makeLinkSettings(settings);
    if (!::SetCommState(handle, &settings)) {
        closeKeepingError(handle, systemError);
        return nullptr;
    }
    // Without these time-outs a read would wait for every byte asked for, and
    // a silent receiver would hang the program.
    COMMTIMEOUTS timeouts = timeoutsWaiting(defaultReadTimeoutMs);
    if (!::SetCommTimeouts(handle, &timeouts)) {
        closeKeepingError(handle, systemError);
        return nullptr;
    }
    ::SetupComm(handle, queueBytes, queueBytes);
    // Whatever was queued before the link started is not part of it.
    ::PurgeComm(handle, PURGE_RXABORT | PURGE_TXABORT | PURGE_RXCLEAR | PURGE_TXCLEAR);
    return std::make_unique<Win32SerialDevice>(handle, settings, defaultReadTimeoutMs);
}

SerialDeviceOpener& systemSerialDevices()
{
    static Win32SerialDeviceOpener opener;
    return opener;
}
