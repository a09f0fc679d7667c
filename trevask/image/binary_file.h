#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <system_error>

// A binary file with an optional XOR byte: while xorByte is not 0, every byte
// read is XORed with it after reading and every byte written before writing,
// which is how scrambled map containers are read transparently.
class BinaryFile {
public:
    BinaryFile() = default;
    virtual ~BinaryFile();
    BinaryFile(const BinaryFile&) = delete;
    BinaryFile& operator=(const BinaryFile&) = delete;

    // mode is "rb" to read or "w+b" to create (or empty) and write. "rb" opens
    // regular files only. On failure `failed` is true and nothing else is set.
    void open(const std::string& path, const char* mode);
    // Creates a new, uniquely named file in the folder of `path` and opens it
    // for writing, so a finished image can later be renamed over `path`.
    // Gives the new file's name, or an empty string on failure.
    std::string openTemporaryBeside(const std::string& path);

    int seek(int64_t offset, int origin);
    int64_t tell();
    // Reads up to count bytes; gives the number read.
    virtual size_t read(void* buffer, size_t count);
    // Reads up to count bytes at `offset` in one piece, past the read buffer:
    // for large reads, which would otherwise be copied twice. The position
    // afterwards is unspecified; seek before reading on.
    size_t readAt(int64_t offset, void* buffer, size_t count);
    // Writes count bytes; gives the number the system took (less on a write
    // error such as a full disk).
    virtual size_t write(const void* buffer, size_t count);
    // Writes count bytes at `offset` in one piece, past the stream's buffer,
    // whose unwritten bytes go out first. Gives the number written. The
    // position afterwards is unspecified.
    size_t writeAt(int64_t offset, const void* buffer, size_t count);
    // Writes out what the stream holds and waits until the file is on the
    // storage device. False when either step failed, or the file is not open
    // for writing.
    bool sync();
    // Closes the file; false when buffered data could not be written out.
    bool close();
    bool isOpen() const { return file_ != nullptr; }
    // The open stream (null when closed), for system calls that move bytes
    // between files without reading them through this object.
    std::FILE* stream() const { return file_; }
    // The system's reason for the last call that failed (an open, a read,
    // a write, a flush, a close); empty when none has.
    std::error_code error() const { return error_; }

    int32_t length = 0;
    bool failed = false;
    uint8_t xorByte = 0;

private:
    void adopt(std::FILE* file, bool reading);

    std::FILE* file_ = nullptr;
    std::error_code error_;
    bool reading_ = false;
    int64_t size_ = 0;
    // Reading: the position, and a buffer of the file's bytes from bufferStart_.
    int64_t position_ = 0;
    std::unique_ptr<uint8_t[]> buffer_;
    int64_t bufferStart_ = 0;
    size_t bufferLength_ = 0;
};
