#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// The few file operations whose system calls differ between POSIX and
// Windows; each platform has its own file (file_system_posix.cpp,
// file_system_win32.cpp). Everything else uses the C library.

// Opens `path` for binary reading only when it is a regular file: a named
// pipe would block, and a directory or a device (a serial port, NUL) is no
// map file. Gives nullptr for those and for a file that cannot be opened.
std::FILE* openRegularFileForReading(const std::string& path);

// Reads up to `count` bytes at byte `offset` of `file`, past its stream
// buffer, so large pieces go straight into `buffer` in one system call.
// Gives the number read. The stream's position is left unspecified.
size_t readFileAt(std::FILE* file, int64_t offset, void* buffer, size_t count);

// The calls that put an image in place, as a table: an image is written
// beside its target under a temporary name, flushed to the storage, renamed
// over the target, and the rename flushed in turn. Every entry may fail, and
// a test swaps entries to fail the Nth call and check that the old file stays
// whole and nothing half-written is left under a real name. Each failing
// entry leaves the reason in errno where the system gives one.
struct FileSystemCalls {
    // Creates a new file with a unique name "<path>.partial-XXXXXX" in the
    // folder of `path`, opened for binary reading and writing. Gives nullptr,
    // and leaves `createdName` alone, on failure.
    std::FILE* (*createFileBeside)(const std::string& path, std::string& createdName);

    // Writes `count` bytes at byte `offset` of `file`, past its stream buffer
    // (which must hold nothing unwritten). Gives the number written: fewer on
    // a write error such as a full disk. The stream's position is left
    // unspecified.
    size_t (*writeFileAt)(std::FILE* file, int64_t offset, const void* buffer, size_t count);

    // Waits until the file's bytes and length are on the storage device
    // (fsync; FlushFileBuffers on Windows). The stream must hold nothing
    // unwritten. False when the device did not confirm them.
    bool (*syncFile)(std::FILE* file);

    // Renames `from` to `to`, replacing a file that is already there, in one
    // step. False when the system refuses; `from` is then still in place.
    bool (*replaceFile)(const std::string& from, const std::string& to);

    // Waits until the entries of the folder that holds `path` (a rename into
    // it) are on the storage device: fsync of the folder. True where the
    // system has no such step (Windows, whose rename is written through, and
    // file systems that take no flush of a folder).
    bool (*syncFolderOf)(const std::string& path);

    // Bytes an unprivileged writer may still put into the folder that holds
    // `path`; -1 when the system cannot tell.
    int64_t (*freeBytesBeside)(const std::string& path);
};

// The platform's own calls.
const FileSystemCalls& systemFileSystemCalls();

// The calls in use: the platform's own unless a test swapped some.
FileSystemCalls& fileSystemCalls();

// The folder that holds `path`: "." for a bare file name.
std::string folderOf(const std::string& path);
