#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

// Every file-system call of Trevask and Kelvane, as a table of named entries
// (the way SQLite keeps its system calls in aSyscall[]): each entry has a
// name, the call in use and the platform's own call. A test overrides an
// entry by name for one scope (ScopedFileCall) to make the Nth call fail, and
// checks that nothing of the user's was lost; the product never changes the
// table.
//
// Each entry is one system call: it may be interrupted (EINTR) or move fewer
// bytes than asked. The functions below the table are what the code calls:
// they repeat an interrupted call, move every byte asked for, and give the
// first real failure as a std::error_code of the generic category (errno
// values, on Windows too), so its message() is the system's reason ("No space
// left on device").
//
// Files are C streams: a file opened here may be buffered by the C library,
// which the entries flush before they touch the descriptor underneath.

// How `open` opens a file.
enum class FileAccess {
    // Binary reading, and only a regular file: a named pipe would block, and
    // a folder or a device (a serial port, NUL) is no file to read.
    Read,
    // Binary reading and writing, created or emptied.
    Write,
};

// One entry of the table.
template <typename Signature>
struct FileCall {
    const char* name;
    std::function<Signature> current;
    Signature* standard;
};

struct FileCalls {
    FileCall<std::error_code(const std::string& path, FileAccess access, std::FILE*& file)> open;
    // Creates a new file beside `path` under a name only this program makes
    // (partial_name.h), for binary reading and writing. It takes the mode of
    // the file at `path` (and its owner and group where the process may set
    // them), or the mode a new file gets where there is none. Where the
    // system has locks, the stream holds one on the file until it is closed.
    FileCall<std::error_code(const std::string& path, std::FILE*& file, std::string& createdName)> create;
    // Reads up to `count` bytes at byte `offset` into `buffer`, past the
    // stream's buffer; `done` = 0 with no error at the end of the file.
    FileCall<std::error_code(std::FILE* file, int64_t offset, void* buffer, size_t count, size_t& done)> read;
    // Writes up to `count` bytes at byte `offset`, past the stream's buffer
    // (which must hold nothing unwritten).
    FileCall<std::error_code(std::FILE* file, int64_t offset, const void* buffer, size_t count, size_t& done)> write;
    // Sets `bytes` aside for the file without changing its length.
    FileCall<std::error_code(std::FILE* file, uint64_t bytes)> reserve;
    // Copies up to `count` bytes inside the system, `from` at `fromOffset` to
    // `to` at `toOffset`; `done` = 0 with no error when `from` ends there.
    // std::errc::function_not_supported where the system has no such call
    // for these files: the caller then moves the bytes itself.
    FileCall<std::error_code(std::FILE* from, int64_t fromOffset, std::FILE* to, int64_t toOffset, uint64_t count,
                             uint64_t& done)>
        copy;
    // Writes out the stream's buffer and waits until the file's bytes and
    // length are on the storage device (fsync; FlushFileBuffers).
    FileCall<std::error_code(std::FILE* file)> flush;
    // Waits until the entries of `folder` (a rename into it) are on the
    // storage device. Success where the system has no such step (Windows,
    // whose renames are written through; file systems that take no flush of
    // a folder).
    FileCall<std::error_code(const std::string& folder)> flushFolder;
    // Closes the stream. The stream is gone afterwards even on failure.
    FileCall<std::error_code(std::FILE* file)> close;
    // Renames `from` to `to` in one step, replacing a file already there.
    FileCall<std::error_code(const std::string& from, const std::string& to)> rename;
    FileCall<std::error_code(const std::string& path)> remove;
    // Bytes an unprivileged writer may still put into `folder`.
    FileCall<std::error_code(const std::string& folder, int64_t& bytes)> freeSpace;

    // Calls `visit(entry)` for every entry, in the order above.
    template <typename Visit>
    void forEach(Visit&& visit)
    {
        visit(open);
        visit(create);
        visit(read);
        visit(write);
        visit(reserve);
        visit(copy);
        visit(flush);
        visit(flushFolder);
        visit(close);
        visit(rename);
        visit(remove);
        visit(freeSpace);
    }
};

// The table in use.
FileCalls& fileCalls();

// Whether a file this program holds open may be renamed (POSIX: yes; Windows,
// without shared delete: no).
extern const bool renamesOpenFiles;

// The entries' names: "open", "create", "read", "write", "reserve", "copy",
// "flush", "flush folder", "close", "rename", "remove", "free space".
std::vector<std::string> fileCallNames();

// Replaces the entry named `name` with `call` until the end of the scope,
// then puts back the call it found. `Signature` must be that entry's
// (std::logic_error otherwise, as for a name not in the table). Guards nest;
// they must end in the reverse order of their start, as scopes do.
template <typename Signature>
class ScopedFileCall {
public:
    ScopedFileCall(std::string_view name, std::function<Signature> call)
    {
        fileCalls().forEach([&](auto& entry) {
            if (name != entry.name)
                return;
            if constexpr (std::is_same_v<std::decay_t<decltype(entry)>, FileCall<Signature>>)
                entry_ = &entry;
            else
                throw std::logic_error("the file call \"" + std::string(name) + "\" has another signature");
        });
        if (entry_ == nullptr)
            throw std::logic_error("no file call is named \"" + std::string(name) + "\"");
        previous_ = std::exchange(entry_->current, std::move(call));
    }
    ~ScopedFileCall() { entry_->current = std::move(previous_); }
    ScopedFileCall(const ScopedFileCall&) = delete;
    ScopedFileCall& operator=(const ScopedFileCall&) = delete;

    // The call this guard stands in front of, to pass calls on to.
    const std::function<Signature>& previous() const { return previous_; }

private:
    FileCall<Signature>* entry_ = nullptr;
    std::function<Signature> previous_;
};

// What the code calls: each goes through its entry, repeats a call
// interrupted by a signal (up to a bound: a call interrupted without end
// gives EINTR), and moves every byte asked for unless the file ends or a call
// fails.
std::error_code openFile(const std::string& path, FileAccess access, std::FILE*& file);
std::error_code createFileBeside(const std::string& path, std::FILE*& file, std::string& createdName);
// `done` < `count` with no error: the file ended.
std::error_code readFileAt(std::FILE* file, int64_t offset, void* buffer, size_t count, size_t& done);
// Every byte, or an error (std::errc::io_error when the system took none
// without saying why). `done` tells how many were written before it.
std::error_code writeFileAt(std::FILE* file, int64_t offset, const void* buffer, size_t count, size_t& done);
std::error_code reserveFileSpace(std::FILE* file, uint64_t bytes);
// As many bytes as the system copies; `done` < `count` with no error: `from`
// ended, or the system has no in-kernel copy for these files (the caller
// moves the rest itself).
std::error_code copyFileRange(std::FILE* from, int64_t fromOffset, std::FILE* to, int64_t toOffset, uint64_t count,
                              uint64_t& done);
std::error_code flushFile(std::FILE* file);
std::error_code flushFolder(const std::string& folder);
// Not repeated: a stream is gone after its close. An interrupted close has
// still closed the file, and counts as done.
std::error_code closeFile(std::FILE* file);
std::error_code replaceFile(const std::string& from, const std::string& to);
std::error_code removeFile(const std::string& path);
std::error_code freeSpaceIn(const std::string& folder, int64_t& bytes);

// What follows a path in a message: ": " and the system's reason ("Could
// not write file: PATH: No space left on device"); empty without a reason.
std::string reasonAfterPath(const std::error_code& error);

// The folder that holds `path`: "." for a bare file name.
std::string folderOf(const std::string& path);
