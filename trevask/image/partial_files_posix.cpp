#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "trevask/files/file_calls.h"
#include "trevask/files/partial_name.h"
#include "trevask/image/partial_files.h"

// A run holds an exclusive lock on its partial file from its making until it
// has been renamed over the target; the system drops the lock when the run
// ends, however it ends. A partial file whose lock can be taken is therefore
// one that nobody writes any more.

std::vector<std::string> removeLeftPartials(const std::string& target)
{
    namespace fs = std::filesystem;
    std::vector<std::string> removed;
    const fs::path targetPath(target);
    const std::string targetName = targetPath.filename().string();
    std::error_code error;
    for (fs::directory_iterator it(fs::path(folderOf(target)), error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!isPartialOf(name, targetName))
            continue;
        const std::string path = it->path().string();
        // Never follows a link, never waits on a pipe.
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat status {};
        if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            !removeFile(path))
            removed.push_back(path);
        ::close(fd);
    }
    return removed;
}

std::error_code makeHeldFolder(const std::string& parent, const std::string& stemName, std::string& path, int& handle)
{
    namespace fs = std::filesystem;
    std::error_code error;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = newCheckedName((fs::path(parent) / stemName).string());
        if (!fs::create_directory(candidate, error)) {
            if (error)
                return error;
            continue;  // the name was taken
        }
        const int fd = ::open(candidate.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        // Another run's sweep may have taken the new, not yet locked folder
        // for a dead one's: it then holds the lock or has removed it, and
        // another name is tried.
        struct stat held {};
        struct stat named {};
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &held) != 0 || ::stat(candidate.c_str(), &named) != 0 ||
            held.st_ino != named.st_ino || held.st_dev != named.st_dev) {
            ::close(fd);
            continue;
        }
        path = candidate;
        handle = fd;
        return {};
    }
    return error ? error : std::make_error_code(std::errc::file_exists);
}

void releaseHeldFolder(int handle)
{
    if (handle >= 0)
        ::close(handle);
}

std::vector<std::string> removeLeftFolders(const std::string& parent, const std::string& stemName)
{
    namespace fs = std::filesystem;
    std::vector<std::string> removed;
    std::error_code error;
    for (fs::directory_iterator it(fs::path(parent), error), end; !error && it != end; it.increment(error)) {
        if (!isCheckedName(it->path().filename().string(), stemName))
            continue;
        const std::string path = it->path().string();
        // Never follows a link.
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        std::error_code failed;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && fs::remove_all(path, failed) != static_cast<std::uintmax_t>(-1) &&
            !failed)
            removed.push_back(path);
        ::close(fd);
    }
    return removed;
}
