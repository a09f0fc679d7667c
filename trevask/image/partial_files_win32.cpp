#include <filesystem>

#include "trevask/files/file_calls.h"
#include "trevask/files/partial_name.h"
#include "trevask/image/partial_files.h"

// A file that a running program holds open cannot be deleted on Windows (the
// C library opens without FILE_SHARE_DELETE), so a partial file that can be
// removed is one that nobody writes any more.

std::vector<std::string> removeLeftPartials(const std::string& target)
{
    namespace fs = std::filesystem;
    std::vector<std::string> removed;
    const std::string targetName = fs::path(target).filename().string();
    std::error_code error;
    for (fs::directory_iterator it(fs::path(folderOf(target)), error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!isPartialOf(name, targetName) || !it->is_regular_file(error))
            continue;
        const std::string path = it->path().string();
        if (!removeFile(path))
            removed.push_back(path);
    }
    return removed;
}

// No lock tells a live run's folder from a dead one's here: folders are made
// under names of their own and never swept.
std::error_code makeHeldFolder(const std::string& parent, const std::string& stemName, std::string& path, int& handle)
{
    namespace fs = std::filesystem;
    std::error_code error;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = newCheckedName((fs::path(parent) / stemName).string());
        if (fs::create_directory(candidate, error)) {
            path = candidate;
            handle = -1;
            return {};
        }
        if (error)
            return error;
    }
    return std::make_error_code(std::errc::file_exists);
}

void releaseHeldFolder(int) {}

std::vector<std::string> removeLeftFolders(const std::string&, const std::string&)
{
    return {};
}
