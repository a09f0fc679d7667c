/*
 * Wraps a C stream for map files with two paths. A file opened for reading keeps its own position_
 * and a 64 KB buffer and reads through readFileAt. A file opened for writing goes through the
 * stream, with a full buffer, or through writeFileAt for writeAt. Both open and
 * openTemporaryBeside hand the new stream to adopt, which finds the size and resets position and
 * buffer. Failures of the file calls are kept in error_, and close releases the stream and the
 * buffer.
 */
#include "trevask/image/binary_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "trevask/files/file_calls.h"

namespace {
// Map data moves in small pieces; the system calls should not.
constexpr size_t bufferSize = 64 * 1024;

void applyXor(void* buffer, size_t count, uint8_t xorByte)
{
    // An XOR with 0 changes nothing, so the loop is skipped.
    if (xorByte == 0)
        return;
    auto* bytes = static_cast<uint8_t*>(buffer);
    for (size_t i = 0; i < count; ++i)
        bytes[i] ^= xorByte;
}
}  // namespace

BinaryFile::~BinaryFile()
{
    close();
}

void BinaryFile::adopt(std::FILE* file, bool reading)
{
    file_ = file;
    reading_ = reading;
    // A file opened for reading is read through this object's own buffer
    // (a seek is then no system call at all); the stream only writes.
    if (reading_)
        std::setvbuf(file_, nullptr, _IONBF, 0);
    else
        std::setvbuf(file_, nullptr, _IOFBF, bufferSize);
    failed = false;
    xorByte = 0;
    std::fseek(file_, 0, SEEK_END);
    const long end = std::ftell(file_);
    // The size is found by seeking to the end; a failed ftell (-1) counts as an empty file.
    size_ = end < 0 ? 0 : end;
    // A 3,000,000,000-byte file gives length 2147483647, while size_ keeps the full size for
    // seeking from the end.
    length = static_cast<int32_t>(std::min<int64_t>(size_, std::numeric_limits<int32_t>::max()));
    std::fseek(file_, 0, SEEK_SET);
    position_ = 0;
    bufferStart_ = 0;
    // Clearing bufferLength_ keeps bytes buffered from an earlier file from being served at the
    // same positions of this one.
    bufferLength_ = 0;
}

void BinaryFile::open(const std::string& path, const char* mode)
{
    close();
    // Any mode other than exactly "rb" opens for writing.
    const bool reading = std::strcmp(mode, "rb") == 0;
    std::FILE* file = nullptr;
    error_ = openFile(path, reading ? FileAccess::Read : FileAccess::Write, file);
    // file_ is still null after close(), so every other call returns early.
    if (error_) {
        failed = true;
        return;
    }
    adopt(file, reading);
}

std::string BinaryFile::openTemporaryBeside(const std::string& path)
{
    close();
    std::string name;
    std::FILE* file = nullptr;
    error_ = createFileBeside(path, file, name);
    if (error_) {
        failed = true;
        return {};
    }
    adopt(file, false);
    return name;
}

int BinaryFile::seek(int64_t offset, int origin)
{
    if (file_ == nullptr)
        return -1;
    if (!reading_)
        return std::fseek(file_, static_cast<long>(offset), origin);
    // Reading only moves position_, and may go past the end. With size_ 100, SEEK_END -4 gives 96;
    // SEEK_CUR -10 at 5 would give -5 and is refused, leaving position_ as it was.
    const int64_t base = origin == SEEK_SET ? 0 : origin == SEEK_CUR ? position_ : size_;
    if (base + offset < 0)
        return -1;
    position_ = base + offset;
    return 0;
}

int64_t BinaryFile::tell()
{
    if (file_ == nullptr)
        return -1;
    return reading_ ? position_ : std::ftell(file_);
}

size_t BinaryFile::read(void* buffer, size_t count)
{
    if (file_ == nullptr)
        return 0;
    if (!reading_) {
        const size_t got = std::fread(buffer, 1, count, file_);
        applyXor(buffer, got, xorByte);
        return got;
    }
    auto* to = static_cast<uint8_t*>(buffer);
    size_t got = 0;
    while (got < count) {
        const int64_t bufferEnd = bufferStart_ + static_cast<int64_t>(bufferLength_);
        // Bytes already buffered at the position are copied first.
        if (position_ >= bufferStart_ && position_ < bufferEnd) {
            const size_t n = std::min(count - got, static_cast<size_t>(bufferEnd - position_));
            std::memcpy(to + got, buffer_.get() + (position_ - bufferStart_), n);
            got += n;
            position_ += static_cast<int64_t>(n);
            continue;
        }
        // What the buffer would not hold goes straight to the caller.
        if (count - got >= bufferSize) {
            // A 70000-byte read with nothing buffered goes straight into the caller's memory in
            // one call. A 100-byte read instead fills the buffer with up to 65536 bytes and copies
            // from it on the next pass.
            size_t n = 0;
            if (const std::error_code error = readFileAt(file_, position_, to + got, count - got, n))
                error_ = error;
            got += n;
            position_ += static_cast<int64_t>(n);
            // This always ends the read, short or not.
            break;
        }
        if (!buffer_)
            buffer_.reset(new uint8_t[bufferSize]);
        bufferStart_ = position_;
        if (const std::error_code error = readFileAt(file_, position_, buffer_.get(), bufferSize, bufferLength_))
            error_ = error;
        // A fill that got nothing (end of file or error) ends the loop, so a read past the end
        // gives fewer bytes than asked.
        if (bufferLength_ == 0)
            break;
    }
    // The XOR runs once over every byte delivered, from both the buffer and the direct reads.
    applyXor(buffer, got, xorByte);
    return got;
}

size_t BinaryFile::readAt(int64_t offset, void* buffer, size_t count)
{
    if (file_ == nullptr)
        return 0;
    size_t got = 0;
    // position_ and the buffer are left untouched.
    if (const std::error_code error = readFileAt(file_, offset, buffer, count, got))
        error_ = error;
    applyXor(buffer, got, xorByte);
    return got;
}

size_t BinaryFile::writeAt(int64_t offset, const void* buffer, size_t count)
{
    if (file_ == nullptr || reading_)
        return 0;
    // Scrambling needs a copy of the bytes; the stream's write makes one.
    if (xorByte != 0)
        return seek(offset, SEEK_SET) == 0 ? write(buffer, count) : 0;
    size_t done = 0;
    if (const std::error_code error = writeFileAt(file_, offset, buffer, count, done))
        error_ = error;
    return done;
}

size_t BinaryFile::write(const void* buffer, size_t count)
{
    if (file_ == nullptr || reading_)
        return 0;
    if (xorByte == 0) {
        const size_t put = std::fwrite(buffer, 1, count, file_);
        // EIO is used when fwrite left errno at 0, so error() is never empty after a short write.
        if (put != count)
            error_ = {errno != 0 ? errno : EIO, std::generic_category()};
        return put;
    }
    // Scramble a copy, never the caller's bytes.
    uint8_t chunk[4096];
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    size_t written = 0;
    while (written < count) {
        // Scrambling goes in 4096-byte pieces: a 10000-byte write goes out as 4096, 4096 and 1808.
        const size_t n = std::min(sizeof chunk, count - written);
        for (size_t i = 0; i < n; ++i)
            chunk[i] = bytes[written + i] ^ xorByte;
        const size_t put = std::fwrite(chunk, 1, n, file_);
        // put is counted before the check, so the result includes the taken part of a short piece.
        written += put;
        if (put != n) {
            error_ = {errno != 0 ? errno : EIO, std::generic_category()};
            break;
        }
    }
    return written;
}

bool BinaryFile::sync()
{
    if (file_ == nullptr || reading_)
        return false;
    if (const std::error_code error = flushFile(file_)) {
        error_ = error;
        return false;
    }
    return true;
}

bool BinaryFile::close()
{
    if (file_ == nullptr)
        return true;
    // The error flag is read before closing, because the stream is gone afterwards; it reports
    // write errors from earlier stream calls.
    const bool ok = std::ferror(file_) == 0;
    const std::error_code error = closeFile(file_);
    if (error)
        error_ = error;
    const bool closed = !error;
    file_ = nullptr;
    reading_ = false;
    // The buffer is freed; adopt resets its range for the next file.
    buffer_.reset();
    return ok && closed;
}
