// A copy takes the place of a file only once it is whole: every file call of
// the copy fails in turn, and the run either succeeds or leaves the old file
// whole and no temporary file behind.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <unistd.h>

#include "trevask/files/file_calls.h"
#include "trevask/files/replace_with_copy.h"
#include "trevask/files/testing/file_faults.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<char>;

struct Scratch {
    Scratch()
    {
        path = fs::temp_directory_path() / ("trevask-copy-" + std::to_string(::getpid()) + "-" +
                                            std::to_string(reinterpret_cast<uintptr_t>(this)));
        fs::create_directories(path);
    }
    ~Scratch() { fs::remove_all(path); }
    fs::path path;
};

void writeBytes(const fs::path& path, const Bytes& bytes)
{
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

Bytes readBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    Bytes bytes(fs::file_size(path));
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

std::vector<std::string> namesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ReplaceWithCopy, EveryFailingCallKeepsTheOldFile)
{
    // More than one buffer's worth, so the copy through the buffer loops.
    Bytes source(1'300'000);
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = static_cast<char>(i * 7 + i / 1000);
    const Bytes old(3000, 'o');
    using CopyCall = std::error_code(std::FILE*, int64_t, std::FILE*, int64_t, uint64_t, uint64_t&);
    for (const bool inKernel : {true, false}) {
        for (const std::errc error : {std::errc::io_error, std::errc::no_space_on_device, std::errc::interrupted}) {
            for (const bool oldFile : {true, false}) {
                std::set<std::string> failed;
                for (int n = 1;; ++n) {
                    SCOPED_TRACE(std::string(inKernel ? "in the kernel" : "through the buffer") + ", " +
                                 std::make_error_code(error).message() + (oldFile ? ", over a file" : ", a new file") +
                                 ", call " + std::to_string(n));
                    Scratch scratch;
                    fs::create_directories(scratch.path / "from");
                    fs::create_directories(scratch.path / "card");
                    const fs::path from = scratch.path / "from" / "MAP.IMG";
                    const fs::path to = scratch.path / "card" / "MAP.IMG";
                    writeBytes(from, source);
                    if (oldFile)
                        writeBytes(to, old);
                    // Without an in-kernel copy the buffer carries every byte.
                    std::optional<ScopedFileCall<CopyCall>> noCopy;
                    if (!inKernel)
                        noCopy.emplace("copy", [](std::FILE*, int64_t, std::FILE*, int64_t, uint64_t, uint64_t& done) {
                            done = 0;
                            return std::make_error_code(std::errc::function_not_supported);
                        });
                    FileFaults faults(n, error);
                    bool replaced = false;
                    const std::error_code result = replaceWithCopy(from.string(), to.string(), &replaced);
                    const std::string call = faults.failedCall();
                    EXPECT_EQ(readBytes(from), source) << "the source is only read";
                    if (call.empty()) {
                        EXPECT_FALSE(result) << result.message();
                        EXPECT_EQ(readBytes(to), source);
                        EXPECT_EQ(namesIn(scratch.path / "card"), std::vector<std::string>{"MAP.IMG"});
                        break;
                    }
                    failed.insert(call);
                    SCOPED_TRACE("failing " + call);
                    if (error == std::errc::interrupted || !result) {
                        // An interrupted call is made again; a refused
                        // reservation is only a hint.
                        // The source's close (the second) is no failure of the copy either,
                        // nor the copy's own where it comes after the rename.
                        const auto closes = std::count(faults.calls().begin(), faults.calls().begin() + n, "close");
                        EXPECT_TRUE(error == std::errc::interrupted || call == "reserve" ||
                                    (call == "close" && (closes == 2 || renamesOpenFiles)))
                            << result.message();
                        EXPECT_FALSE(result) << result.message();
                        EXPECT_EQ(readBytes(to), source);
                    } else {
                        EXPECT_EQ(result, error);
                        if (call == "flush folder") {
                            EXPECT_TRUE(replaced) << "only the folder's flush comes after the rename";
                            EXPECT_EQ(readBytes(to), source);
                        } else if (oldFile) {
                            EXPECT_FALSE(replaced);
                            EXPECT_EQ(readBytes(to), old);
                        } else {
                            EXPECT_FALSE(fs::exists(to));
                        }
                    }
                    const bool targetThere = oldFile || call == "flush folder" || !result;
                    EXPECT_EQ(namesIn(scratch.path / "card"),
                              targetThere ? std::vector<std::string>{"MAP.IMG"} : std::vector<std::string>{});
                }
                std::set<std::string> expected{"open", "create", "reserve", "copy", "read", "flush", "close", "rename",
                                               "flush folder"};
                if (!inKernel)
                    expected = {"open",  "create", "reserve", "copy",  "read",
                                "write", "flush",  "close",   "rename", "flush folder"};
                EXPECT_EQ(failed, expected) << "every kind of call the copy makes was failed";
            }
        }
    }
}

TEST(ReplaceWithCopy, AMissingSourceTouchesNothing)
{
    Scratch scratch;
    writeBytes(scratch.path / "MAP.IMG", Bytes(10, 'o'));
    const std::error_code result = replaceWithCopy((scratch.path / "none").string(), (scratch.path / "MAP.IMG").string());
    EXPECT_EQ(result, std::errc::no_such_file_or_directory);
    EXPECT_EQ(namesIn(scratch.path), std::vector<std::string>{"MAP.IMG"});
    EXPECT_EQ(readBytes(scratch.path / "MAP.IMG"), Bytes(10, 'o'));
}

}  // namespace
