/*
 * Counts and fails file calls for fault-loop tests. Guards builds one ScopedFileCall per file-call
 * entry, and each lambda reports its entry's name to failsNow, which records the name and compares
 * the running count with failAt_. On the matching call the lambda gives error() in place of, or
 * after, forwarding to previous(). FileFaults owns the Guards through guards_, so they live
 * exactly as long as the object. failedCall reads back the name recorded at position failAt_.
 */
#include "trevask/files/testing/file_faults.h"

#include <cstdio>

#include "trevask/files/file_calls.h"

// One guard per entry, each passing the calls that do not fail on to the
// entry it stands in front of.
struct FileFaults::Guards {
    // Every lambda captures the FileFaults by reference and `this`, so it can reach the previous()
    // of its own member.
    explicit Guards(FileFaults& f)
        : open("open",
               [&f, this](const std::string& path, FileAccess access, std::FILE*& file) {
                   // A failing open never reaches the previous entry, so this code leaves `file`
                   // as the caller passed it.
                   return f.failsNow("open") ? f.error() : open.previous()(path, access, file);
               }),
          create("create",
                 [&f, this](const std::string& path, std::FILE*& file, std::string& name) {
                     return f.failsNow("create") ? f.error() : create.previous()(path, file, name);
                 }),
          read("read",
               [&f, this](std::FILE* file, int64_t offset, void* buffer, size_t count, size_t& done) {
                   // done is zeroed first because a failing read skips the previous entry, which
                   // is what would otherwise set it; the caller then sees no bytes moved.
                   done = 0;
                   return f.failsNow("read") ? f.error() : read.previous()(file, offset, buffer, count, done);
               }),
          write("write",
                [&f, this](std::FILE* file, int64_t offset, const void* buffer, size_t count, size_t& done) {
                    if (!f.failsNow("write"))
                        return write.previous()(file, offset, buffer, count, done);
                    // The bytes really go out, halved by integer division: a failing write of 10
                    // bytes forwards 5, done reports what the previous entry took of those, and
                    // the error replaces that call's own result.
                    write.previous()(file, offset, buffer, count / 2, done);
                    return f.error();
                }),
          reserve("reserve",
                  [&f, this](std::FILE* file, uint64_t bytes) {
                      return f.failsNow("reserve") ? f.error() : reserve.previous()(file, bytes);
                  }),
          copy("copy",
               [&f, this](std::FILE* from, int64_t fromOffset, std::FILE* to, int64_t toOffset, uint64_t count,
                          uint64_t& done) {
                   if (!f.failsNow("copy"))
                       return copy.previous()(from, fromOffset, to, toOffset, count, done);
                   // A failing copy of 7 bytes forwards 3 and keeps done from that partial copy,
                   // then gives the error.
                   copy.previous()(from, fromOffset, to, toOffset, count / 2, done);
                   return f.error();
               }),
          flush("flush",
                [&f, this](std::FILE* file) { return f.failsNow("flush") ? f.error() : flush.previous()(file); }),
          flushFolder("flush folder",
                      [&f, this](const std::string& folder) {
                          return f.failsNow("flush folder") ? f.error() : flushFolder.previous()(folder);
                      }),
          close("close",
                [&f, this](std::FILE* file) {
                    // The real close runs before the check, so the stream is closed even on the
                    // failing call; its own result is given only when this call does not fail.
                    const std::error_code closed = close.previous()(file);
                    return f.failsNow("close") ? f.error() : closed;
                }),
          rename("rename",
                 [&f, this](const std::string& from, const std::string& to) {
                     return f.failsNow("rename") ? f.error() : rename.previous()(from, to);
                 }),
          remove("remove",
                 [&f, this](const std::string& path) {
                     return f.failsNow("remove") ? f.error() : remove.previous()(path);
                 }),
          freeSpace("free space", [&f, this](const std::string& folder, int64_t& bytes) {
              return f.failsNow("free space") ? f.error() : freeSpace.previous()(folder, bytes);
          })
    {
    }

    ScopedFileCall<std::error_code(const std::string&, FileAccess, std::FILE*&)> open;
    ScopedFileCall<std::error_code(const std::string&, std::FILE*&, std::string&)> create;
    ScopedFileCall<std::error_code(std::FILE*, int64_t, void*, size_t, size_t&)> read;
    ScopedFileCall<std::error_code(std::FILE*, int64_t, const void*, size_t, size_t&)> write;
    ScopedFileCall<std::error_code(std::FILE*, uint64_t)> reserve;
    ScopedFileCall<std::error_code(std::FILE*, int64_t, std::FILE*, int64_t, uint64_t, uint64_t&)> copy;
    ScopedFileCall<std::error_code(std::FILE*)> flush;
    ScopedFileCall<std::error_code(const std::string&)> flushFolder;
    ScopedFileCall<std::error_code(std::FILE*)> close;
    ScopedFileCall<std::error_code(const std::string&, const std::string&)> rename;
    ScopedFileCall<std::error_code(const std::string&)> remove;
    ScopedFileCall<std::error_code(const std::string&, int64_t&)> freeSpace;
};

// Members start in declaration order, so failAt_, error_ and calls_ are ready before the Guards,
// whose lambdas call failsNow and error on this object.
FileFaults::FileFaults(int failAt, std::errc error)
    : failAt_(failAt), error_(error), guards_(std::make_unique<Guards>(*this))
{
}

// Members end in reverse order: the guards go first, restoring the table.
FileFaults::~FileFaults() = default;

bool FileFaults::failsNow(const char* name)
{
    // Every counted call is recorded, the failing one included. With failAt_ 3, the third call
    // brings the size to 3 and gives true, and the fourth and later give false. With failAt_ 0
    // nothing matches, because the size is at least 1 after emplace_back.
    calls_.emplace_back(name);
    return static_cast<int>(calls_.size()) == failAt_;
}

std::string FileFaults::failedCall() const
{
    // The failing call is the failAt_-th recorded, at index failAt_ - 1: with failAt_ 2 and calls
    // {open, read, close} it gives "read". failAt_ 0 also gives an empty string.
    return failAt_ >= 1 && static_cast<size_t>(failAt_) <= calls_.size() ? calls_[static_cast<size_t>(failAt_ - 1)]
                                                                         : std::string();
}
