#include "trevask/files/replace_with_copy.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "trevask/files/durable_replace.h"
#include "trevask/files/file_calls.h"

namespace {

// Large enough that the system calls are few, small enough for any machine.
constexpr size_t copyBufferBytes = 1 << 20;
// How much the system copies between two reports of progress: a slow card
// still moves a few of these a second.
constexpr uint64_t progressStepBytes = uint64_t{4} << 20;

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
std::error_code copyAll(std::FILE* from, std::FILE* to, const std::function<bool(uint64_t)>& progress)
{
    auto goOn = [&](int64_t offset) { return !progress || progress(static_cast<uint64_t>(offset)); };
    const uint64_t step = progress ? progressStepBytes : uint64_t{1} << 30;
    int64_t offset = 0;
    if (!goOn(offset))
        return std::make_error_code(std::errc::operation_canceled);
    for (;;) {
        uint64_t copied = 0;
        if (const std::error_code error = copyFileRange(from, offset, to, offset, step, copied))
            return error;
        offset += static_cast<int64_t>(copied);
        if (copied == 0)
            break;
        if (!goOn(offset))
            return std::make_error_code(std::errc::operation_canceled);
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
        if (!goOn(offset))
            return std::make_error_code(std::errc::operation_canceled);
    }
}

}  // namespace

std::error_code replaceWithCopy(const std::string& from, const std::string& to, bool* replaced,
                                const std::function<bool(uint64_t copied)>& progress, ReadOnlyTarget readOnly)
{
    if (replaced != nullptr)
        *replaced = false;
    OpenFile source;
    if (const std::error_code error = openFile(from, FileAccess::Read, source.file))
        return error;
    return replaceDurably(
        to,
        [&](std::FILE* copy) {
            // The whole size is set aside at once where the system can; a
            // refusal is no failure: the writes then allocate as they go.
            std::error_code ignored;
            if (const std::uintmax_t size = std::filesystem::file_size(from, ignored); !ignored && size > 0)
                reserveFileSpace(copy, size);
            return copyAll(source.file, copy, progress);
        },
        replaced, readOnly);
}
