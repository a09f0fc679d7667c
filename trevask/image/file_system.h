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

// Creates a new file with a unique name "<path>.partial-XXXXXX" in the folder
// of `path`, opened for binary reading and writing, so a finished image can
// later replace `path`. Gives nullptr, and leaves `createdName` alone, on
// failure.
std::FILE* createFileBeside(const std::string& path, std::string& createdName);

// Renames `from` to `to`, replacing a file that is already there. False when
// the system refuses; `from` is then still in place.
bool replaceFile(const std::string& from, const std::string& to);

// Reads up to `count` bytes at byte `offset` of `file`, past its stream
// buffer, so large pieces go straight into `buffer` in one system call.
// Gives the number read. The stream's position is left unspecified.
size_t readFileAt(std::FILE* file, int64_t offset, void* buffer, size_t count);

// Writes `count` bytes at byte `offset` of `file`, past its stream buffer
// (which must hold nothing unwritten). Gives the number written: fewer on a
// write error such as a full disk. The stream's position is left unspecified.
size_t writeFileAt(std::FILE* file, int64_t offset, const void* buffer, size_t count);
