#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

#include "trevask/image/file_system.h"

std::FILE* openRegularFileForReading(const std::string& path)
{
    // The open itself does not wait (O_NONBLOCK), so the check comes before
    // any read can block on a pipe.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat status {};
    const int flags = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || flags < 0 ||
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return nullptr;
    }
    std::FILE* file = ::fdopen(fd, "rb");
    if (file == nullptr)
        ::close(fd);
    return file;
}

namespace {

std::FILE* createFileBeside(const std::string& path, std::string& createdName)
{
    std::string name = path + ".partial-XXXXXX";
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    const int fd = ::mkstemp(buffer.data());
    if (fd < 0)
        return nullptr;
    // mkstemp makes the file private; give it the mode a new file would get.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    std::FILE* file = ::fdopen(fd, "w+b");
    if (file == nullptr) {
        ::close(fd);
        ::unlink(buffer.data());
        return nullptr;
    }
    createdName = buffer.data();
    return file;
}

bool replaceFile(const std::string& from, const std::string& to)
{
    // rename() replaces an existing target in one step.
    return std::rename(from.c_str(), to.c_str()) == 0;
}

bool syncFile(std::FILE* file)
{
    int result = 0;
    do
        result = ::fsync(::fileno(file));
    while (result != 0 && errno == EINTR);
    return result == 0;
}

bool syncFolderOf(const std::string& path)
{
    const int fd = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int result = 0;
    do
        result = ::fsync(fd);
    while (result != 0 && errno == EINTR);
    // Some file systems take no flush of a folder (EINVAL): their renames
    // are as durable as they get.
    const bool synced = result == 0 || errno == EINVAL || errno == ENOTSUP;
    const int reason = errno;
    ::close(fd);
    errno = reason;
    return synced;
}

int64_t freeBytesBeside(const std::string& path)
{
    struct statvfs status {};
    if (::statvfs(folderOf(path).c_str(), &status) != 0)
        return -1;
    return static_cast<int64_t>(status.f_bavail) * static_cast<int64_t>(status.f_frsize);
}

// Repeats a positional read or write, `call(done)` moving the bytes from
// `done` on, until all `count` are moved, the file ends or an error stops it.
template <typename Call>
size_t moveAll(size_t count, Call call)
{
    size_t done = 0;
    while (done < count) {
        const ssize_t n = call(done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    return done;
}

}  // namespace

size_t readFileAt(std::FILE* file, int64_t offset, void* buffer, size_t count)
{
    const int fd = ::fileno(file);
    return moveAll(count, [&](size_t done) {
        return ::pread(fd, static_cast<char*>(buffer) + done, count - done, static_cast<off_t>(offset + done));
    });
}

namespace {

size_t writeFileAt(std::FILE* file, int64_t offset, const void* buffer, size_t count)
{
    const int fd = ::fileno(file);
    return moveAll(count, [&](size_t done) {
        return ::pwrite(fd, static_cast<const char*>(buffer) + done, count - done, static_cast<off_t>(offset + done));
    });
}

}  // namespace

const FileSystemCalls& systemFileSystemCalls()
{
    static const FileSystemCalls calls{createFileBeside, writeFileAt,  syncFile,
                                       replaceFile,      syncFolderOf, freeBytesBeside};
    return calls;
}
