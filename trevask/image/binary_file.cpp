#include "trevask/image/binary_file.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "trevask/image/file_system.h"

namespace {
// Large stdio buffers: map data moves in small pieces, the system calls should not.
constexpr size_t streamBufferSize = 64 * 1024;
}  // namespace

BinaryFile::~BinaryFile()
{
    close();
}

void BinaryFile::adopt(std::FILE* file)
{
    file_ = file;
    std::setvbuf(file_, nullptr, _IOFBF, streamBufferSize);
    failed = false;
    xorByte = 0;
    std::fseek(file_, 0, SEEK_END);
    const long end = std::ftell(file_);
    length = end < 0 ? 0 : static_cast<int32_t>(std::min<long>(end, std::numeric_limits<int32_t>::max()));
    std::fseek(file_, 0, SEEK_SET);
}

void BinaryFile::open(const std::string& path, const char* mode)
{
    close();
    std::FILE* file = std::strcmp(mode, "rb") == 0 ? openRegularFileForReading(path) : std::fopen(path.c_str(), mode);
    if (file == nullptr) {
        failed = true;
        return;
    }
    adopt(file);
}

std::string BinaryFile::openTemporaryBeside(const std::string& path)
{
    close();
    std::string name;
    std::FILE* file = createFileBeside(path, name);
    if (file == nullptr) {
        failed = true;
        return {};
    }
    adopt(file);
    return name;
}

int BinaryFile::seek(int64_t offset, int origin)
{
    if (file_ == nullptr)
        return -1;
    return std::fseek(file_, static_cast<long>(offset), origin);
}

int64_t BinaryFile::tell()
{
    if (file_ == nullptr)
        return -1;
    return std::ftell(file_);
}

size_t BinaryFile::read(void* buffer, size_t count)
{
    if (file_ == nullptr)
        return 0;
    const size_t got = std::fread(buffer, 1, count, file_);
    if (xorByte != 0) {
        auto* bytes = static_cast<uint8_t*>(buffer);
        for (size_t i = 0; i < got; ++i)
            bytes[i] ^= xorByte;
    }
    return got;
}

size_t BinaryFile::write(const void* buffer, size_t count)
{
    if (file_ == nullptr)
        return 0;
    if (xorByte == 0)
        return std::fwrite(buffer, 1, count, file_);
    // Scramble a copy, never the caller's bytes.
    uint8_t chunk[4096];
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    size_t written = 0;
    while (written < count) {
        const size_t n = std::min(sizeof chunk, count - written);
        for (size_t i = 0; i < n; ++i)
            chunk[i] = bytes[written + i] ^ xorByte;
        const size_t put = std::fwrite(chunk, 1, n, file_);
        written += put;
        if (put != n)
            break;
    }
    return written;
}

bool BinaryFile::close()
{
    if (file_ == nullptr)
        return true;
    const bool ok = std::ferror(file_) == 0;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    return ok && closed;
}
