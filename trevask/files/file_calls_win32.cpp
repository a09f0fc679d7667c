#include <windows.h>

#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <random>

#include "trevask/files/file_calls.h"
#include "trevask/files/partial_name.h"

namespace {

// Win32 error numbers become errno values, so a reason reads the same on
// every system and tests compare it with std::errc.
std::error_code fromWin32(DWORD code)
{
    int value = EIO;
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
        value = ENOENT;
        break;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
        value = EACCES;
        break;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        value = EBUSY;
        break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        value = ENOSPC;
        break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        value = EEXIST;
        break;
    case ERROR_NOT_SAME_DEVICE:
        value = EXDEV;
        break;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        value = ENOMEM;
        break;
    case ERROR_FILENAME_EXCED_RANGE:
        value = ENAMETOOLONG;
        break;
    default:
        break;
    }
    return {value, std::generic_category()};
}

std::error_code lastWin32Error()
{
    return fromWin32(::GetLastError());
}

std::error_code lastError()
{
    return {errno != 0 ? errno : EIO, std::generic_category()};
}

// Hands a Win32 handle to the C library as a stream; closes the handle when
// that fails, so nothing leaks.
std::FILE* streamFor(HANDLE handle, int openFlags, const char* mode)
{
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), openFlags);
    if (fd < 0) {
        ::CloseHandle(handle);
        return nullptr;
    }
    std::FILE* file = _fdopen(fd, mode);
    if (file == nullptr)
        _close(fd);
    return file;
}

HANDLE handleOf(std::FILE* file)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
}

std::error_code openStream(const std::string& path, FileAccess access, std::FILE*& file)
{
    if (access == FileAccess::Write) {
        file = std::fopen(path.c_str(), "w+b");
        return file != nullptr ? std::error_code() : lastError();
    }
    // Without FILE_FLAG_BACKUP_SEMANTICS a folder does not open at all; a
    // device (COM1, NUL, a pipe) opens but is not of the disk type.
    const HANDLE handle = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        // A folder is refused as access denied; say what POSIX says of it.
        const std::error_code error = lastWin32Error();
        const DWORD attributes = ::GetFileAttributesA(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            return std::make_error_code(std::errc::is_a_directory);
        return error;
    }
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
        ::CloseHandle(handle);
        return std::make_error_code(std::errc::invalid_argument);
    }
    file = streamFor(handle, _O_RDONLY | _O_BINARY, "rb");
    return file != nullptr ? std::error_code() : lastError();
}

std::error_code createStream(const std::string& path, std::FILE*& file, std::string& createdName)
{
    // CREATE_NEW fails on a name that is taken, so a few tries find a free one.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = newPartialName(path);
        // Shared for reading and writing: a writer may put its own stream on the new file
        // (the image writer does) while the durable replace keeps this one to flush it.
        const HANDLE handle = ::CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_NEW,
                                            FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            if (::GetLastError() == ERROR_FILE_EXISTS)
                continue;
            return lastWin32Error();
        }
        file = streamFor(handle, _O_RDWR | _O_BINARY, "w+b");
        if (file == nullptr) {
            const std::error_code error = lastError();
            ::DeleteFileA(name.c_str());
            return error;
        }
        createdName = name;
        return {};
    }
    return std::make_error_code(std::errc::file_exists);
}

// The C library's own stream calls: Windows has no pread, and the Win32
// build does not need the speed.
std::error_code readAt(std::FILE* file, int64_t offset, void* buffer, size_t count, size_t& done)
{
    done = 0;
    if (_fseeki64(file, offset, SEEK_SET) != 0)
        return lastError();
    done = std::fread(buffer, 1, count, file);
    return done < count && std::ferror(file) ? lastError() : std::error_code();
}

std::error_code writeAt(std::FILE* file, int64_t offset, const void* buffer, size_t count, size_t& done)
{
    done = 0;
    if (_fseeki64(file, offset, SEEK_SET) != 0)
        return lastError();
    const size_t put = std::fwrite(buffer, 1, count, file);
    if (std::fflush(file) != 0 || put < count)
        return lastError();
    done = put;
    return {};
}

// Only a hint; the writes allocate as they go.
std::error_code reserveSpace(std::FILE*, uint64_t)
{
    return {};
}

std::error_code copyInSystem(std::FILE*, int64_t, std::FILE*, int64_t, uint64_t, uint64_t& done)
{
    done = 0;
    return std::make_error_code(std::errc::function_not_supported);
}

std::error_code syncFile(std::FILE* file)
{
    if (std::fflush(file) != 0)
        return lastError();
    const HANDLE handle = handleOf(file);
    if (handle == INVALID_HANDLE_VALUE)
        return std::make_error_code(std::errc::bad_file_descriptor);
    return ::FlushFileBuffers(handle) != 0 ? std::error_code() : lastWin32Error();
}

// MoveFileEx with MOVEFILE_WRITE_THROUGH returns once the rename is on the
// storage; a folder takes no flush of its own.
std::error_code syncFolder(const std::string&)
{
    return {};
}

std::error_code closeStream(std::FILE* file)
{
    return std::fclose(file) == 0 ? std::error_code() : lastError();
}

std::error_code renameOver(const std::string& from, const std::string& to)
{
    // rename() on Windows refuses a target that exists; MoveFileEx replaces it.
    return ::MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0
               ? std::error_code()
               : lastWin32Error();
}

std::error_code unlinkFile(const std::string& path)
{
    return ::DeleteFileA(path.c_str()) != 0 ? std::error_code() : lastWin32Error();
}

std::error_code freeSpaceOf(const std::string& folder, int64_t& bytes)
{
    ULARGE_INTEGER available{};
    if (::GetDiskFreeSpaceExA(folder.c_str(), &available, nullptr, nullptr) == 0)
        return lastWin32Error();
    bytes = static_cast<int64_t>(available.QuadPart);
    return {};
}

}  // namespace

// A file held open without FILE_SHARE_DELETE cannot be renamed: the partial
// is closed first (and while open it cannot be removed by another run).
const bool renamesOpenFiles = false;

FileCalls systemFileCalls()
{
    return FileCalls{
        {"open", openStream, openStream},
        {"create", createStream, createStream},
        {"read", readAt, readAt},
        {"write", writeAt, writeAt},
        {"reserve", reserveSpace, reserveSpace},
        {"copy", copyInSystem, copyInSystem},
        {"flush", syncFile, syncFile},
        {"flush folder", syncFolder, syncFolder},
        {"close", closeStream, closeStream},
        {"rename", renameOver, renameOver},
        {"remove", unlinkFile, unlinkFile},
        {"free space", freeSpaceOf, freeSpaceOf},
    };
}
