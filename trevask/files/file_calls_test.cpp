// The file-call table: entries are overridden by name for one scope only, and
// the functions above the table repeat what a signal interrupted and report
// the system's reason.
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <stdexcept>
#include <unistd.h>

#include "trevask/files/file_calls.h"

namespace {

namespace fs = std::filesystem;

struct Scratch {
    Scratch()
    {
        path = fs::temp_directory_path() / ("trevask-files-" + std::to_string(::getpid()) + "-" +
                                            std::to_string(reinterpret_cast<uintptr_t>(this)));
        fs::create_directories(path);
    }
    ~Scratch() { fs::remove_all(path); }
    fs::path path;
};

using RemoveCall = std::error_code(const std::string&);

TEST(FileCalls, AnOverrideLastsItsScopeAndGuardsNest)
{
    Scratch scratch;
    const std::string file = (scratch.path / "a").string();
    std::ofstream(file) << "x";
    {
        ScopedFileCall<RemoveCall> outer("remove", [](const std::string&) { return std::make_error_code(std::errc::io_error); });
        EXPECT_EQ(removeFile(file), std::errc::io_error);
        {
            ScopedFileCall<RemoveCall> inner("remove", [&](const std::string&) {
                return std::make_error_code(std::errc::no_space_on_device);
            });
            EXPECT_EQ(removeFile(file), std::errc::no_space_on_device);
            EXPECT_EQ(inner.previous()(file), std::errc::io_error) << "the inner guard passes on to the outer one";
        }
        EXPECT_EQ(removeFile(file), std::errc::io_error);
        EXPECT_TRUE(fs::exists(file));
    }
    EXPECT_FALSE(removeFile(file));
    EXPECT_FALSE(fs::exists(file)) << "the platform's call is back";
    EXPECT_EQ(removeFile(file), std::errc::no_such_file_or_directory);
}

TEST(FileCalls, AnOverrideNeedsAnEntrysNameAndSignature)
{
    EXPECT_THROW(ScopedFileCall<RemoveCall>("unlink", [](const std::string&) { return std::error_code(); }),
                 std::logic_error);
    EXPECT_THROW(ScopedFileCall<RemoveCall>("flush", [](const std::string&) { return std::error_code(); }),
                 std::logic_error);
    EXPECT_EQ(fileCallNames(), (std::vector<std::string>{"open", "create", "read", "write", "reserve", "copy", "flush",
                                                         "flush folder", "close", "rename", "remove", "free space"}));
}

// A call cut short by a signal is made again; one interrupted without end is
// reported, not repeated forever.
TEST(FileCalls, InterruptedCallsAreRepeated)
{
    Scratch scratch;
    const std::string target = (scratch.path / "t").string();
    int interruptions = 3;
    {
        ScopedFileCall<std::error_code(const std::string&, const std::string&)> rename(
            "rename", [&](const std::string&, const std::string&) {
                return std::make_error_code(interruptions-- > 0 ? std::errc::interrupted : std::errc::io_error);
            });
        EXPECT_EQ(replaceFile("a", "b"), std::errc::io_error);
        EXPECT_EQ(interruptions, -1) << "three interrupted tries, then the fourth's own result";

        ScopedFileCall<std::error_code(const std::string&, const std::string&)> never(
            "rename", [](const std::string&, const std::string&) { return std::make_error_code(std::errc::interrupted); });
        EXPECT_EQ(replaceFile("a", "b"), std::errc::interrupted);
    }

    // A write that a signal cuts short after some bytes goes on from there.
    std::FILE* file = nullptr;
    ASSERT_FALSE(openFile(target, FileAccess::Write, file));
    int writes = 0;
    {
        ScopedFileCall<std::error_code(std::FILE*, int64_t, const void*, size_t, size_t&)> write(
            "write", [&](std::FILE* f, int64_t offset, const void* buffer, size_t count, size_t& done) {
                ++writes;
                if (writes % 2 == 1 && count > 1) {
                    fileCalls().write.standard(f, offset, buffer, 1, done);
                    return std::make_error_code(std::errc::interrupted);
                }
                return fileCalls().write.standard(f, offset, buffer, count, done);
            });
        size_t done = 0;
        EXPECT_FALSE(writeFileAt(file, 2, "hello", 5, done));
        EXPECT_EQ(done, 5u);
        EXPECT_EQ(writes, 2);
    }
    char back[8] = {};
    size_t got = 0;
    EXPECT_FALSE(readFileAt(file, 0, back, sizeof back, got));
    EXPECT_EQ(got, 7u) << "the file ended";
    EXPECT_EQ(std::string(back + 2, 5), "hello");
    EXPECT_FALSE(closeFile(file));
}

// The reasons are the system's, in words a user reads.
TEST(FileCalls, FailuresCarryTheSystemsReason)
{
    Scratch scratch;
    std::FILE* file = nullptr;
    const std::error_code missing = openFile((scratch.path / "none").string(), FileAccess::Read, file);
    EXPECT_EQ(missing, std::errc::no_such_file_or_directory);
    EXPECT_EQ(missing.message(), "No such file or directory");
    EXPECT_EQ(openFile(scratch.path.string(), FileAccess::Read, file), std::errc::is_a_directory);
    EXPECT_EQ(std::make_error_code(std::errc::no_space_on_device).message(), "No space left on device");

    std::string created;
    ASSERT_FALSE(createFileBeside((scratch.path / "IMG").string(), file, created));
    EXPECT_EQ(fs::path(created).filename().string().rfind("IMG.partial-", 0), 0u) << created;
    int64_t free = -1;
    EXPECT_FALSE(freeSpaceIn(scratch.path.string(), free));
    EXPECT_GT(free, 0);
    EXPECT_FALSE(flushFile(file));
    EXPECT_FALSE(closeFile(file));
    EXPECT_FALSE(flushFolder(scratch.path.string()));
    EXPECT_EQ(folderOf("IMG"), ".");
    EXPECT_EQ(folderOf("card/IMG"), "card");
}

}  // namespace
