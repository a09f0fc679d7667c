#include "trevask/files/replace_with_copy.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "trevask/files/file_calls.h"

namespace {

// Large enough that the system calls are few, small enough for any machine.
constexpr size_t copyBufferBytes = 1 << 20;

// Closes the stream at the end of the scope unless it was closed already.
struct OpenFile {
    ~OpenFile()
    {
        if (file != nullptr)
            closeFile(file);
    }
    std::error_code close()
    {
        std::FILE* closing = file;
        file = nullptr;
        return closing != nullptr ? closeFile(closing) : std::error_code();
    }
    std::FILE* file = nullptr;
};

// Copies all of `from` into `to` from byte 0: inside the system where it
// can, the rest through a buffer of this program's.
std::error_code copyAll(std::FILE* from, std::FILE* to)
{
    int64_t offset = 0;
    for (;;) {
        uint64_t copied = 0;
        if (const std::error_code error = copyFileRange(from, offset, to, offset, uint64_t{1} << 30, copied))
            return error;
        offset += static_cast<int64_t>(copied);
        if (copied == 0)
            break;
    }
    std::unique_ptr<char[]> buffer;
    for (;;) {
        if (!buffer)
            buffer.reset(new char[copyBufferBytes]);
        size_t got = 0;
        if (const std::error_code error = readFileAt(from, offset, buffer.get(), copyBufferBytes, got))
            return error;
        if (got == 0)
            return {};
        size_t put = 0;
        if (const std::error_code error = writeFileAt(to, offset, buffer.get(), got, put))
            return error;
        offset += static_cast<int64_t>(got);
    }
}

}  // namespace

std::error_code replaceWithCopy(const std::string& from, const std::string& to, bool* replaced)
{
    if (replaced != nullptr)
        *replaced = false;
    OpenFile source;
    if (const std::error_code error = openFile(from, FileAccess::Read, source.file))
        return error;
    OpenFile copy;
    std::string copyName;
    if (const std::error_code error = createFileBeside(to, copy.file, copyName))
        return error;
    auto fail = [&](std::error_code error) {
        copy.close();
        removeFile(copyName);
        return error;
    };
    // The whole size is set aside at once where the system can; a refusal is
    // no failure: the writes then allocate as they go.
    std::error_code ignored;
    if (const std::uintmax_t size = std::filesystem::file_size(from, ignored); !ignored && size > 0)
        reserveFileSpace(copy.file, size);
    if (const std::error_code error = copyAll(source.file, copy.file))
        return fail(error);
    // The bytes reach the storage before the name does: a rename that lands
    // first would leave a half file under the real name after a power loss.
    if (const std::error_code error = flushFile(copy.file))
        return fail(error);
    if (const std::error_code error = copy.close())
        return fail(error);
    source.close();
    if (const std::error_code error = replaceFile(copyName, to))
        return fail(error);
    if (replaced != nullptr)
        *replaced = true;
    return flushFolder(folderOf(to));
}
