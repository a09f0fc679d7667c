#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "trevask/files/file_calls.h"
#include "trevask/image/partial_files.h"

// A run holds an exclusive lock on its partial file while it writes it; the
// system drops the lock when the run ends, however it ends. A partial file
// whose lock can be taken is therefore one that nobody writes any more.

void markPartialInUse(std::FILE* file)
{
    if (file != nullptr)
        ::flock(::fileno(file), LOCK_EX | LOCK_NB);
}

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
