#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <system_error>

// The one way a file the user keeps is replaced: the new bytes are written
// beside it under a temporary name ("<target>.partial-XXXXXX"), flushed to
// the storage, renamed over it in one step, and the folder's entries flushed
// in turn. Until the rename the old file is untouched, so a write that fails
// (a full card, an I/O error, a pulled card) never costs the file already
// there; the file beside is then removed. The file is never removed first.
//
// A target that is a symbolic link stays a link: the file it points at (at
// the end of a chain of links) is the one replaced, and the file beside is
// made in that file's folder, so the rename stays inside one file system. A
// loop of links, or a chain longer than the system follows, is refused with
// the system's reason ("Too many levels of symbolic links").
//
// The new file keeps the old one's mode (and owner and group where the
// process may set them). A read-only target (no write permission for anyone)
// is refused ("Permission denied") unless the caller says the user agreed to
// replace it.
//
// Every call goes through the file-call table (file_calls.h).

// `path` with its symbolic links followed to the file they end at (which need
// not exist); `path` itself when it is no link, or when a link in the chain
// cannot be read.
std::string linkTarget(const std::string& path);

// What becomes of a target the user made read-only.
enum class ReadOnlyTarget {
    Refuse,   // std::errc::permission_denied, the target untouched
    Replace,  // the user said yes to replacing it (-w, a replace question)
};

// The rule as steps, for a writer that writes over time (the image writer):
// begin(), write into file() (or into another stream opened on besideName(),
// closed before commit), then commit(). Destroyed before its commit, the file
// beside is closed and removed.
class DurableReplace {
public:
    explicit DurableReplace(const std::string& target, ReadOnlyTarget readOnly = ReadOnlyTarget::Refuse);
    ~DurableReplace();
    DurableReplace(const DurableReplace&) = delete;
    DurableReplace& operator=(const DurableReplace&) = delete;

    // Makes the file beside the target, open for reading and writing; refuses
    // a loop of links and a read-only target (see above).
    std::error_code begin();
    std::FILE* file() const { return file_; }
    // The file beside; empty before begin().
    const std::string& besideName() const { return besideName_; }
    // The file replaced: the target, its links followed.
    const std::string& target() const { return target_; }

    // The file beside is flushed to the storage (with whatever another stream
    // wrote into it), closed, renamed over the target, and the folder
    // flushed. Gives the first failure; before the rename the file beside is
    // then removed and the target is as it was.
    std::error_code commit();
    // True once the rename is done: a failure after it is the folder's flush
    // only, and the whole new file is under the target's name, but the
    // storage has not confirmed the name.
    bool replaced() const { return replaced_; }
    // Gives up before the commit: the file beside is closed and removed.
    void abandon();

private:
    void discard();

    std::string target_;
    std::error_code linkError_;  // the system's reason the target's links cannot be followed
    ReadOnlyTarget readOnly_;
    std::string besideName_;
    std::FILE* file_ = nullptr;
    bool replaced_ = false;
};

// The rule in one call: `write` fills the new file (empty, open for reading
// and writing) and gives its first failure; then it is put in place as above.
// `replaced` (when given) tells whether the rename was done.
std::error_code replaceDurably(const std::string& target, const std::function<std::error_code(std::FILE* file)>& write,
                               bool* replaced = nullptr, ReadOnlyTarget readOnly = ReadOnlyTarget::Refuse);

// Puts the whole file `from`, already on the storage, in the place of `to` by
// a rename, and flushes `to`'s folder (and `from`'s, when it is another):
// the card's backup and its restore, a finished image in its working folder.
// Where the two lie on different file systems the rename is refused
// (std::errc::cross_device_link); moveDurably copies instead.
std::error_code renameDurably(const std::string& from, const std::string& to, bool* replaced = nullptr);

// `from` in the place of `to`: by a rename on the same file system, else by a
// copy through replaceDurably, after which `from` is removed; either way it
// takes the permission bits of the file at `to`. The caller has asked the
// user (Kelvane's replace question), so a read-only `to` is replaced too.
// `replaced` as above.
std::error_code moveDurably(const std::string& from, const std::string& to, bool* replaced = nullptr);
