/*
 * Every file operation goes through these wrappers, and each one calls its entry in a single
 * process-wide table. The table is built once from the platform's calls, so a test guard that
 * swaps an entry changes what the wrappers do. Single-step calls are repeated while they report an
 * interruption, up to a bound. Read, write and copy loop until every byte has moved, the file
 * ends, or a real failure comes. Close is never repeated, because the stream is gone after the
 * first attempt.
 */
#include "trevask/files/file_calls.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>

// The platform's own table: file_calls_posix.cpp or file_calls_win32.cpp.
FileCalls systemFileCalls();

// A function-local static, made on the first call; ScopedFileCall edits its entries in place, so
// every wrapper below sees an override at once.
FileCalls& fileCalls()
{
    static FileCalls calls = systemFileCalls();
    return calls;
}

std::vector<std::string> fileCallNames()
{
    std::vector<std::string> names;
    fileCalls().forEach([&](const auto& entry) { names.emplace_back(entry.name); });
    return names;
}

namespace {

// A signal may cut any call short; a few in a row are normal, an endless run
// is a fault of its own and is reported as one.
constexpr int interruptionsTolerated = 100;

bool interrupted(const std::error_code& error)
{
    return error == std::errc::interrupted;
}

template <typename Call>
std::error_code repeated(Call call)
{
    std::error_code error;
    // At most interruptionsTolerated + 1 attempts: if all 101 are interrupted, the last EINTR is
    // returned as the failure.
    for (int attempt = 0; attempt <= interruptionsTolerated; ++attempt) {
        error = call();
        if (!interrupted(error))
            break;
    }
    return error;
}

}  // namespace

std::error_code openFile(const std::string& path, FileAccess access, std::FILE*& file)
{
    return repeated([&] { return fileCalls().open.current(path, access, file); });
}

std::error_code createFileBeside(const std::string& path, std::FILE*& file, std::string& createdName)
{
    return repeated([&] { return fileCalls().create.current(path, file, createdName); });
}

std::error_code readFileAt(std::FILE* file, int64_t offset, void* buffer, size_t count, size_t& done)
{
    done = 0;
    int interruptions = 0;
    while (done < count) {
        size_t n = 0;
        const std::error_code error = fileCalls().read.current(file, offset + static_cast<int64_t>(done),
                                                               static_cast<char*>(buffer) + done, count - done, n);
        // The min keeps done from passing count even if an entry reports more than it was asked,
        // so count - done never wraps around.
        done += std::min(n, count - done);
        // Only interruptions in a row count toward the bound; a call that moves bytes without
        // error resets the count.
        if (interrupted(error) && ++interruptions <= interruptionsTolerated)
            continue;
        if (error)
            return error;
        // Zero bytes and no error means the file ended: the function succeeds with done < count,
        // which callers read as end of file.
        if (n == 0)
            break;
        interruptions = 0;
    }
    return {};
}

std::error_code writeFileAt(std::FILE* file, int64_t offset, const void* buffer, size_t count, size_t& done)
{
    done = 0;
    int interruptions = 0;
    while (done < count) {
        size_t n = 0;
        const std::error_code error = fileCalls().write.current(
            file, offset + static_cast<int64_t>(done), static_cast<const char*>(buffer) + done, count - done, n);
        done += std::min(n, count - done);
        if (interrupted(error) && ++interruptions <= interruptionsTolerated)
            continue;
        if (error)
            return error;
        // A write that takes nothing and names no reason would repeat forever.
        if (n == 0)
            return std::make_error_code(std::errc::io_error);
        interruptions = 0;
    }
    return {};
}

std::error_code reserveFileSpace(std::FILE* file, uint64_t bytes)
{
    return repeated([&] { return fileCalls().reserve.current(file, bytes); });
}

std::error_code copyFileRange(std::FILE* from, int64_t fromOffset, std::FILE* to, int64_t toOffset, uint64_t count,
                              uint64_t& done)
{
    done = 0;
    int interruptions = 0;
    while (done < count) {
        uint64_t n = 0;
        const std::error_code error =
            fileCalls().copy.current(from, fromOffset + static_cast<int64_t>(done), to,
                                     toOffset + static_cast<int64_t>(done), count - done, n);
        done += std::min(n, count - done);
        if (interrupted(error) && ++interruptions <= interruptionsTolerated)
            continue;
        // Success with done short of count tells the caller to copy the rest itself. For example,
        // 4096 asked, 1024 copied, then not supported leaves done = 1024 and no error.
        if (error == std::errc::function_not_supported)
            return {};
        if (error)
            return error;
        if (n == 0)
            break;
        interruptions = 0;
    }
    return {};
}

std::error_code flushFile(std::FILE* file)
{
    return repeated([&] { return fileCalls().flush.current(file); });
}

std::error_code flushFolder(const std::string& folder)
{
    return repeated([&] { return fileCalls().flushFolder.current(folder); });
}

std::error_code closeFile(std::FILE* file)
{
    const std::error_code error = fileCalls().close.current(file);
    // An interrupted close has still released the stream, and calling close again would touch a
    // freed stream, so it counts as done.
    return interrupted(error) ? std::error_code() : error;
}

std::error_code replaceFile(const std::string& from, const std::string& to)
{
    return repeated([&] { return fileCalls().rename.current(from, to); });
}

std::error_code removeFile(const std::string& path)
{
    return repeated([&] { return fileCalls().remove.current(path); });
}

std::error_code freeSpaceIn(const std::string& folder, int64_t& bytes)
{
    return repeated([&] { return fileCalls().freeSpace.current(folder, bytes); });
}

std::string reasonAfterPath(const std::error_code& error)
{
    return error ? ": " + error.message() : std::string();
}

std::string folderOf(const std::string& path)
{
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    // A bare name such as "GMAPSUPP.IMG" has an empty parent path, so "." is returned;
    // "/card/Garmin/X" gives "/card/Garmin".
    return folder.empty() ? std::string(".") : folder.string();
}
