#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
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

namespace {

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

size_t writeFileAt(std::FILE* file, int64_t offset, const void* buffer, size_t count)
{
    const int fd = ::fileno(file);
    return moveAll(count, [&](size_t done) {
        return ::pwrite(fd, static_cast<const char*>(buffer) + done, count - done, static_cast<off_t>(offset + done));
    });
}
