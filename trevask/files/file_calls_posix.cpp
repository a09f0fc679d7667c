#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

#include "trevask/files/file_calls.h"
#include "trevask/files/partial_name.h"

namespace {

std::error_code lastError()
{
    return {errno, std::generic_category()};
}

// A stream's buffered bytes go out before its descriptor is used directly.
std::error_code flushStream(std::FILE* file)
{
    return std::fflush(file) == 0 ? std::error_code() : lastError();
}

std::error_code openStream(const std::string& path, FileAccess access, std::FILE*& file)
{
    if (access == FileAccess::Write) {
        file = std::fopen(path.c_str(), "w+b");
        return file != nullptr ? std::error_code() : lastError();
    }
    // The open itself does not wait (O_NONBLOCK), so the check comes before
    // any read can block on a pipe.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return lastError();
    struct stat status {};
    const int flags = ::fcntl(fd, F_GETFL);
    std::error_code error;
    if (::fstat(fd, &status) != 0 || flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        error = lastError();
    else if (S_ISDIR(status.st_mode))
        error = std::make_error_code(std::errc::is_a_directory);
    else if (!S_ISREG(status.st_mode))
        error = std::make_error_code(std::errc::invalid_argument);
    else if ((file = ::fdopen(fd, "rb")) == nullptr)
        error = lastError();
    if (error)
        ::close(fd);
    return error;
}

// The new file takes what the file it replaces had: its owner and group
// where this process may set them, and its permission bits, so a private
// file stays private. A new target gets the mode any new file would.
void takeModeOf(const std::string& path, int fd)
{
    struct stat target {};
    if (::stat(path.c_str(), &target) == 0 && S_ISREG(target.st_mode)) {
        if (::fchown(fd, target.st_uid, target.st_gid) != 0)
            (void)::fchown(fd, static_cast<uid_t>(-1), target.st_gid);
        ::fchmod(fd, target.st_mode & 0777);
        return;
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
}

std::error_code createStream(const std::string& path, std::FILE*& file, std::string& createdName)
{
    // A taken name is tried again with another; a hundred in a row is no chance.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = newPartialName(path);
        // Private until it has the target's mode: nothing of the new bytes is
        // ever readable by more people than the old file's.
        const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return lastError();
        }
        // Held until the stream closes, which the durable replace does only
        // after the rename: a run that sweeps partial files leaves this one.
        // A sweep that came between the making and the lock took the file
        // for a dead run's; another name is tried then.
        struct stat held {};
        struct stat named {};
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &held) != 0 || ::stat(name.c_str(), &named) != 0 ||
            held.st_ino != named.st_ino || held.st_dev != named.st_dev) {
            ::close(fd);
            continue;
        }
        takeModeOf(path, fd);
        file = ::fdopen(fd, "w+b");
        if (file == nullptr) {
            const std::error_code error = lastError();
            ::close(fd);
            ::unlink(name.c_str());
            return error;
        }
        createdName = name;
        return {};
    }
    return std::make_error_code(std::errc::file_exists);
}

std::error_code readAt(std::FILE* file, int64_t offset, void* buffer, size_t count, size_t& done)
{
    const ssize_t n = ::pread(::fileno(file), buffer, count, static_cast<off_t>(offset));
    done = n > 0 ? static_cast<size_t>(n) : 0;
    return n < 0 ? lastError() : std::error_code();
}

std::error_code writeAt(std::FILE* file, int64_t offset, const void* buffer, size_t count, size_t& done)
{
    done = 0;
    if (const std::error_code error = flushStream(file))
        return error;
    const ssize_t n = ::pwrite(::fileno(file), buffer, count, static_cast<off_t>(offset));
    done = n > 0 ? static_cast<size_t>(n) : 0;
    return n < 0 ? lastError() : std::error_code();
}

std::error_code reserveSpace(std::FILE* file, uint64_t bytes)
{
#if defined(__linux__)
    if (bytes != 0 && ::fallocate(::fileno(file), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes)) != 0) {
        // A file system without the call allocates as the writes come.
        if (errno == EOPNOTSUPP || errno == ENOSYS)
            return {};
        return lastError();
    }
#else
    (void)file;
    (void)bytes;
#endif
    return {};
}

std::error_code copyInSystem(std::FILE* from, int64_t fromOffset, std::FILE* to, int64_t toOffset, uint64_t count,
                     uint64_t& done)
{
    done = 0;
#if defined(__linux__)
    if (const std::error_code error = flushStream(to))
        return error;
    loff_t in = fromOffset;
    loff_t out = toOffset;
    // The kernel takes at most about 2 GB in one call.
    const size_t ask = static_cast<size_t>(std::min<uint64_t>(count, 1u << 30));
    const ssize_t n = ::copy_file_range(::fileno(from), &in, ::fileno(to), &out, ask, 0);
    if (n >= 0) {
        done = static_cast<uint64_t>(n);
        return {};
    }
    // Another file system, a kernel without the call, a file it does not
    // take: the caller copies through its own buffer.
    if (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL || errno == EBADF)
        return std::make_error_code(std::errc::function_not_supported);
    return lastError();
#else
    (void)from;
    (void)fromOffset;
    (void)to;
    (void)toOffset;
    (void)count;
    return std::make_error_code(std::errc::function_not_supported);
#endif
}

std::error_code syncFile(std::FILE* file)
{
    if (const std::error_code error = flushStream(file))
        return error;
    return ::fsync(::fileno(file)) == 0 ? std::error_code() : lastError();
}

std::error_code syncFolder(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return lastError();
    std::error_code error;
    // Some file systems take no flush of a folder (EINVAL): their renames
    // are as durable as they get.
    if (::fsync(fd) != 0 && errno != EINVAL && errno != ENOTSUP)
        error = lastError();
    ::close(fd);
    return error;
}

std::error_code closeStream(std::FILE* file)
{
    return std::fclose(file) == 0 ? std::error_code() : lastError();
}

std::error_code renameOver(const std::string& from, const std::string& to)
{
    // rename() replaces an existing target in one step.
    return ::rename(from.c_str(), to.c_str()) == 0 ? std::error_code() : lastError();
}

std::error_code unlinkFile(const std::string& path)
{
    return ::unlink(path.c_str()) == 0 ? std::error_code() : lastError();
}

std::error_code freeSpaceOf(const std::string& folder, int64_t& bytes)
{
    struct statvfs status {};
    if (::statvfs(folder.c_str(), &status) != 0)
        return lastError();
    bytes = static_cast<int64_t>(status.f_bavail) * static_cast<int64_t>(status.f_frsize);
    return {};
}

}  // namespace

// A file open here may be renamed: the partial keeps its lock until it is
// under the target's name.
const bool renamesOpenFiles = true;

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
