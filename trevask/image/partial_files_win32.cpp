#include <filesystem>

#include "trevask/files/file_calls.h"
#include "trevask/image/partial_files.h"

// A file that a running program holds open cannot be deleted on Windows (the
// C library opens without FILE_SHARE_DELETE), so a partial file that can be
// removed is one that nobody writes any more.

void markPartialInUse(std::FILE*) {}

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
