#include "trevask/files/durable_replace.h"

#include <filesystem>
#include <utility>

#include "trevask/files/file_calls.h"
#include "trevask/files/replace_with_copy.h"

namespace fs = std::filesystem;

namespace {

// As many links as a system follows before it calls the chain a loop.
constexpr int linksFollowed = 40;

}  // namespace

std::string linkTarget(const std::string& path)
{
    fs::path current = path;
    for (int hop = 0; hop < linksFollowed; ++hop) {
        std::error_code error;
        if (!fs::is_symlink(fs::symlink_status(current, error)) || error)
            return current.string();
        const fs::path next = fs::read_symlink(current, error);
        if (error)
            return current.string();
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
    return current.string();
}

namespace {

// The system's own reason when `path`'s chain of links cannot be followed to
// its end (a loop, a chain too long); nothing for a dangling link or a path
// that does not exist yet.
std::error_code linkLoop(const std::string& path)
{
    std::error_code error;
    (void)fs::status(path, error);
    return error == std::errc::too_many_symbolic_link_levels ? error : std::error_code();
}

// A file nobody may write, as `ls -l` shows it: the user made it so.
bool readOnlyFile(const std::string& path)
{
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    constexpr fs::perms writable = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    return !error && fs::is_regular_file(status) && (status.permissions() & writable) == fs::perms::none;
}

}  // namespace

DurableReplace::DurableReplace(const std::string& target, ReadOnlyTarget readOnly)
    : target_(linkTarget(target)), linkError_(linkLoop(target)), readOnly_(readOnly)
{}

DurableReplace::~DurableReplace()
{
    if (!replaced_)
        discard();
}

void DurableReplace::discard()
{
    if (file_ != nullptr)
        closeFile(std::exchange(file_, nullptr));
    if (!besideName_.empty())
        removeFile(std::exchange(besideName_, std::string()));
}

void DurableReplace::abandon()
{
    if (!replaced_)
        discard();
}

std::error_code DurableReplace::begin()
{
    discard();
    replaced_ = false;
    if (linkError_)
        return linkError_;
    if (readOnly_ == ReadOnlyTarget::Refuse && readOnlyFile(target_))
        return std::make_error_code(std::errc::permission_denied);
    std::string name;
    if (const std::error_code error = createFileBeside(target_, file_, name)) {
        file_ = nullptr;
        return error;
    }
    besideName_ = name;
    return {};
}

std::error_code DurableReplace::commit()
{
    if (file_ == nullptr)
        return std::make_error_code(std::errc::bad_file_descriptor);
    // The bytes reach the storage before the name does: a rename that lands
    // first would leave a half file under the real name after a power loss.
    // The stream (and its lock, which tells another run's sweep that this
    // file is alive) stays open over the rename where the system allows it.
    std::error_code error = flushFile(file_);
    if (!error && !renamesOpenFiles)
        error = closeFile(std::exchange(file_, nullptr));
    if (!error)
        error = replaceFile(besideName_, target_);
    if (error) {
        discard();
        return error;
    }
    replaced_ = true;
    besideName_.clear();
    // The bytes were flushed before the rename; a close that fails after it
    // costs nothing of the file.
    if (file_ != nullptr)
        closeFile(std::exchange(file_, nullptr));
    return flushFolder(folderOf(target_));
}

std::error_code replaceDurably(const std::string& target, const std::function<std::error_code(std::FILE* file)>& write,
                               bool* replaced, ReadOnlyTarget readOnly)
{
    if (replaced != nullptr)
        *replaced = false;
    DurableReplace replace(target, readOnly);
    if (const std::error_code error = replace.begin())
        return error;
    if (const std::error_code error = write(replace.file()))
        return error;
    const std::error_code error = replace.commit();
    if (replaced != nullptr)
        *replaced = replace.replaced();
    return error;
}

std::error_code renameDurably(const std::string& from, const std::string& to, bool* replaced)
{
    if (replaced != nullptr)
        *replaced = false;
    if (const std::error_code loop = linkLoop(to))
        return loop;
    const std::string target = linkTarget(to);
    if (const std::error_code error = replaceFile(from, target))
        return error;
    if (replaced != nullptr)
        *replaced = true;
    if (const std::error_code error = flushFolder(folderOf(target)))
        return error;
    // The name left behind counts too: a backup must not come back after a
    // power loss under the name it had.
    if (folderOf(from) != folderOf(target))
        return flushFolder(folderOf(from));
    return {};
}

std::error_code moveDurably(const std::string& from, const std::string& to, bool* replaced)
{
    // The file put in place keeps the mode of the one it replaces, as the
    // copy below does; a mode that cannot be set leaves the new file's own.
    std::error_code ignored;
    const fs::file_status old = fs::status(linkTarget(to), ignored);
    if (!ignored && fs::is_regular_file(old))
        fs::permissions(from, old.permissions() & fs::perms::all, ignored);
    std::error_code error = renameDurably(from, to, replaced);
    if (error != std::errc::cross_device_link)
        return error;
    // The rename above replaces whatever is there; so does its stand-in.
    error = replaceWithCopy(from, to, replaced, {}, ReadOnlyTarget::Replace);
    if (replaced != nullptr && *replaced)
        removeFile(from);  // the whole copy is in place; the original is a leftover
    return error;
}
