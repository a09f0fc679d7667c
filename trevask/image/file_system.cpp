/*
 * Holds the process-wide, swappable copy of the platform's file-system calls and finds the folder
 * of a path.
 */
#include "trevask/image/file_system.h"

#include <filesystem>

FileSystemCalls& fileSystemCalls()
{
    static FileSystemCalls calls = systemFileSystemCalls();
    return calls;
}

std::string folderOf(const std::string& path)
{
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    return folder.empty() ? std::string(".") : folder.string();
}
