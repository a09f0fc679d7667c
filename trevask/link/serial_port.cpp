/*
 * Wraps one device from the opener with a fixed read buffer. refillReadBuffer fills readBuffer_
 * and sets readCount_, takeByte walks readPosition_ up to it, and a new refill reads again only
 * once every fetched byte has been taken. Writes and speed settings pass straight to the device,
 * with their results recorded in the public fields.
 */
#include "trevask/link/serial_port.h"

#include <algorithm>

bool SerialPort::open(const std::string& name)
{
    close();
    int error = 0;
    device_ = opener_.open(name, error);
    if (!device_) {
        lastOpenError = error;
        return false;
    }
    // Starts the buffer empty so that no bytes fetched from a previous port are handed out.
    readCount_ = 0;
    readPosition_ = 0;
    return true;
}

void SerialPort::close()
{
    device_.reset();
}

int32_t SerialPort::refillReadBuffer()
{
    if (readCount_ != 0 && readPosition_ < readCount_)
        return readCount_;
    readCount_ = 0;
    readPosition_ = 0;
    if (!device_)
        return 0;
    const int32_t waiting = device_->bytesWaiting();
    if (waiting <= 0)
        return 0;
    // With 5000 bytes waiting, 4086 are read and 5000 is returned. The next refill after those are
    // taken reads the other 914.
    const size_t wanted = std::min(static_cast<size_t>(waiting), readBufferSize);
    readCount_ = static_cast<int32_t>(device_->read(readBuffer_.data(), wanted));
    // A read that brought nothing must not pass for bytes to take, or the
    // caller would spin on a count it can never use up.
    if (readCount_ == 0)
        return 0;
    return waiting;
}

bool SerialPort::waitForBytes(Clock& clock, uint32_t timeoutMs)
{
    if (readPosition_ < readCount_)
        return true;
    if (!device_) {
        clock.waitMilliseconds(timeoutMs);
        return false;
    }
    return device_->waitReadable(clock, timeoutMs);
}

uint8_t SerialPort::takeByte()
{
    if (readPosition_ >= readCount_)
        return 0;
    return readBuffer_[static_cast<size_t>(readPosition_++)];
}

size_t SerialPort::write(const uint8_t* bytes, size_t count)
{
    if (!device_)
        return 0;
    return device_->writeAndDrain(bytes, count);
}

bool SerialPort::readSettings()
{
    lastSettingsResult = device_ && device_->readSettings();
    return lastSettingsResult;
}

bool SerialPort::writeSettings(uint32_t bitsPerSecond)
{
    lastSettingsResult = device_ && device_->writeSettings(bitsPerSecond);
    return lastSettingsResult;
}

uint32_t SerialPort::speed() const
{
    return device_ ? device_->speed() : 0;
}
