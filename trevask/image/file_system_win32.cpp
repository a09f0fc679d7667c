#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <random>

#include "trevask/image/file_system.h"

namespace {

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

}  // namespace

std::FILE* openRegularFileForReading(const std::string& path)
{
    // Without FILE_FLAG_BACKUP_SEMANTICS a folder does not open at all; a
    // device (COM1, NUL, a pipe) opens but is not of the disk type.
    const HANDLE handle = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return nullptr;
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
        ::CloseHandle(handle);
        return nullptr;
    }
    return streamFor(handle, _O_RDONLY | _O_BINARY, "rb");
}

namespace {

std::FILE* createFileBeside(const std::string& path, std::string& createdName)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::mt19937 random(seed());
    std::uniform_int_distribution<size_t> pick(0, sizeof letters - 2);
    // CREATE_NEW fails on a name that is taken, so a few tries find a free one.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = path + ".partial-";
        for (int i = 0; i < 6; ++i)
            name += letters[pick(random)];
        const HANDLE handle = ::CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                            FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            if (::GetLastError() == ERROR_FILE_EXISTS)
                continue;
            return nullptr;
        }
        std::FILE* file = streamFor(handle, _O_RDWR | _O_BINARY, "w+b");
        if (file == nullptr) {
            ::DeleteFileA(name.c_str());
            return nullptr;
        }
        createdName = name;
        return file;
    }
    return nullptr;
}

bool replaceFile(const std::string& from, const std::string& to)
{
    // rename() on Windows refuses a target that exists; MoveFileEx replaces it.
    return ::MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool syncFile(std::FILE* file)
{
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    return handle != INVALID_HANDLE_VALUE && ::FlushFileBuffers(handle) != 0;
}

// MoveFileEx with MOVEFILE_WRITE_THROUGH returns once the rename is on the
// storage; a folder takes no flush of its own.
bool syncFolderOf(const std::string&)
{
    return true;
}

int64_t freeBytesBeside(const std::string& path)
{
    ULARGE_INTEGER available{};
    if (::GetDiskFreeSpaceExA(folderOf(path).c_str(), &available, nullptr, nullptr) == 0)
        return -1;
    return static_cast<int64_t>(available.QuadPart);
}

size_t writeFileAt(std::FILE* file, int64_t offset, const void* buffer, size_t count)
{
    if (_fseeki64(file, offset, SEEK_SET) != 0)
        return 0;
    const size_t put = std::fwrite(buffer, 1, count, file);
    return std::fflush(file) == 0 ? put : 0;
}

}  // namespace

const FileSystemCalls& systemFileSystemCalls()
{
    static const FileSystemCalls calls{createFileBeside, writeFileAt,  syncFile,
                                       replaceFile,      syncFolderOf, freeBytesBeside};
    return calls;
}

// The C library's own stream calls: Windows has no pread, and the Win32
// build does not need the speed.
size_t readFileAt(std::FILE* file, int64_t offset, void* buffer, size_t count)
{
    if (_fseeki64(file, offset, SEEK_SET) != 0)
        return 0;
    return std::fread(buffer, 1, count, file);
}
