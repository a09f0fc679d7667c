// The one durable replace: every file call fails in turn and the run either
// succeeds or leaves the old file whole with nothing beside it; a symbolic
// link as the target stays a link and the file it points at is replaced; a
// rename that takes a backup's place flushes both folders.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "trevask/files/durable_replace.h"
#include "trevask/files/file_calls.h"
#include "trevask/files/partial_name.h"
#include "trevask/files/replace_with_copy.h"
#include "trevask/files/testing/file_faults.h"

namespace {

namespace fs = std::filesystem;

struct Scratch {
    Scratch()
    {
        path = fs::temp_directory_path() / ("trevask-durable-" + std::to_string(::getpid()) + "-" +
                                            std::to_string(reinterpret_cast<uintptr_t>(this)));
        fs::create_directories(path);
    }
    ~Scratch() { fs::remove_all(path); }
    fs::path path;
};

void writeText(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

std::string readText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> namesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::error_code writeAll(std::FILE* file, const std::string& text)
{
    size_t done = 0;
    return writeFileAt(file, 0, text.data(), text.size(), done);
}

TEST(DurableReplace, EveryFailingCallKeepsTheOldFile)
{
    const std::string text = "kelvane COM1\r\n/maps/a.img\r\n";
    for (const std::errc error : {std::errc::io_error, std::errc::no_space_on_device, std::errc::read_only_file_system}) {
        for (const bool oldFile : {true, false}) {
            std::set<std::string> failed;
            for (int n = 1;; ++n) {
                SCOPED_TRACE(std::make_error_code(error).message() + (oldFile ? ", over a file" : ", a new file") +
                             ", call " + std::to_string(n));
                Scratch scratch;
                const fs::path target = scratch.path / "list.kvl";
                if (oldFile)
                    writeText(target, "old");
                FileFaults faults(n, error);
                bool replaced = false;
                const std::error_code result =
                    replaceDurably(target.string(), [&](std::FILE* file) { return writeAll(file, text); }, &replaced);
                const std::string call = faults.failedCall();
                if (call.empty()) {
                    EXPECT_FALSE(result) << result.message();
                    EXPECT_EQ(readText(target), text);
                    EXPECT_EQ(namesIn(scratch.path), std::vector<std::string>{"list.kvl"});
                    break;
                }
                failed.insert(call);
                SCOPED_TRACE("failing " + call);
                if (call == "close" && renamesOpenFiles) {
                    // The partial is closed (and its lock let go) only once
                    // it is the target, flushed before: its close costs nothing.
                    EXPECT_FALSE(result) << result.message();
                    EXPECT_TRUE(replaced);
                    EXPECT_EQ(readText(target), text);
                } else if (call == "flush folder") {
                    EXPECT_EQ(result, error);
                    EXPECT_TRUE(replaced) << "only the folder's flush comes after the rename";
                    EXPECT_EQ(readText(target), text);
                } else {
                    EXPECT_EQ(result, error);
                    EXPECT_FALSE(replaced);
                    if (oldFile)
                        EXPECT_EQ(readText(target), "old");
                    else
                        EXPECT_FALSE(fs::exists(target));
                }
                const bool targetThere = oldFile || replaced;
                EXPECT_EQ(namesIn(scratch.path),
                          targetThere ? std::vector<std::string>{"list.kvl"} : std::vector<std::string>{})
                    << "nothing is left beside the target";
            }
            const std::set<std::string> expected{"create", "write", "flush", "close", "rename", "flush folder"};
            EXPECT_EQ(failed, expected) << "every kind of call the replace makes was failed";
        }
    }
}

TEST(DurableReplace, ALinkStaysALinkAndItsFileIsReplaced)
{
    Scratch scratch;
    fs::create_directories(scratch.path / "card" / "Garmin");
    const fs::path image = scratch.path / "card" / "Garmin" / "GMAPSUPP.IMG";
    writeText(image, "old image");
    // A relative link to a relative link: each is followed from its own folder.
    fs::create_directory_symlink("card/Garmin", scratch.path / "garmin");
    fs::create_symlink("garmin/GMAPSUPP.IMG", scratch.path / "second");
    fs::create_symlink("second", scratch.path / "LINK");
    EXPECT_EQ(fs::canonical(linkTarget((scratch.path / "LINK").string())), fs::canonical(image));

    const std::error_code result = replaceDurably((scratch.path / "LINK").string(),
                                                  [](std::FILE* file) { return writeAll(file, "new image"); });
    ASSERT_FALSE(result) << result.message();
    EXPECT_TRUE(fs::is_symlink(scratch.path / "LINK"));
    EXPECT_EQ(fs::read_symlink(scratch.path / "LINK"), "second");
    EXPECT_EQ(readText(image), "new image");
    EXPECT_EQ(namesIn(scratch.path / "card" / "Garmin"), std::vector<std::string>{"GMAPSUPP.IMG"});

    // A link to a file not there yet: the file is made where the link points.
    fs::create_symlink("card/Garmin/NEW.IMG", scratch.path / "dangling");
    ASSERT_FALSE(replaceDurably((scratch.path / "dangling").string(),
                                [](std::FILE* file) { return writeAll(file, "made"); }));
    EXPECT_TRUE(fs::is_symlink(scratch.path / "dangling"));
    EXPECT_EQ(readText(scratch.path / "card" / "Garmin" / "NEW.IMG"), "made");
}

TEST(DurableReplace, AFailedWriteLeavesNothingBeside)
{
    Scratch scratch;
    writeText(scratch.path / "store", "old");
    const std::error_code result = replaceDurably((scratch.path / "store").string(), [](std::FILE* file) {
        writeAll(file, "half");
        return std::make_error_code(std::errc::no_space_on_device);
    });
    EXPECT_EQ(result, std::errc::no_space_on_device);
    EXPECT_EQ(readText(scratch.path / "store"), "old");
    EXPECT_EQ(namesIn(scratch.path), std::vector<std::string>{"store"});
}

TEST(DurableReplace, ARenameFlushesTheFoldersOfBothNames)
{
    Scratch scratch;
    fs::create_directories(scratch.path / "work");
    writeText(scratch.path / "IMG", "image");
    writeText(scratch.path / "IMG.bak", "older backup");
    writeText(scratch.path / "work" / "GMAPSUPP.IMG", "new");
    using FlushFolder = std::error_code(const std::string&);
    std::vector<std::string> flushed;
    ScopedFileCall<FlushFolder> record("flush folder", [&](const std::string& folder) {
        flushed.push_back(fs::path(folder).filename().string());
        return std::error_code();
    });
    bool replaced = false;
    ASSERT_FALSE(renameDurably((scratch.path / "IMG").string(), (scratch.path / "IMG.bak").string(), &replaced));
    EXPECT_TRUE(replaced);
    EXPECT_EQ(readText(scratch.path / "IMG.bak"), "image");
    EXPECT_EQ(flushed, std::vector<std::string>{scratch.path.filename().string()}) << "one folder, one flush";

    flushed.clear();
    ASSERT_FALSE(moveDurably((scratch.path / "work" / "GMAPSUPP.IMG").string(), (scratch.path / "IMG").string()));
    EXPECT_EQ(readText(scratch.path / "IMG"), "new");
    EXPECT_EQ(flushed, (std::vector<std::string>{scratch.path.filename().string(), "work"}));

    // A name that cannot be taken leaves both files as they were.
    EXPECT_TRUE(renameDurably((scratch.path / "none").string(), (scratch.path / "IMG").string(), &replaced));
    EXPECT_FALSE(replaced);
    EXPECT_EQ(readText(scratch.path / "IMG"), "new");
}

// The new file has the old one's permission bits: a private file stays
// private, a shared one shared. A new file gets what the umask gives.
TEST(DurableReplace, TheNewFileKeepsTheModeOfTheOldOne)
{
    const mode_t mask = ::umask(022);
    for (const mode_t mode : {0600, 0640, 0604, 0660, 0755, 0400}) {
        SCOPED_TRACE(std::to_string(mode));
        Scratch scratch;
        const fs::path target = scratch.path / "GMAPSUPP.IMG";
        writeText(target, "old");
        ASSERT_EQ(::chmod(target.c_str(), mode), 0);
        // The copy's way and the writer's way both keep it.
        const fs::path source = scratch.path / "source";
        writeText(source, "copied");
        ASSERT_FALSE(replaceWithCopy(source.string(), target.string(), nullptr, {}, ReadOnlyTarget::Replace));
        struct stat status {};
        ASSERT_EQ(::stat(target.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, mode);
        EXPECT_EQ(readText(target), "copied");
        ASSERT_EQ(::chmod(target.c_str(), mode | 0200), 0);
        ASSERT_FALSE(replaceDurably(target.string(), [](std::FILE* file) { return writeAll(file, "new"); }));
        ASSERT_EQ(::stat(target.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, mode | 0200);
        // And a finished file moved over it (Kelvane's combined file).
        writeText(scratch.path / "made.img", "moved");
        ASSERT_EQ(::chmod(target.c_str(), mode), 0);
        ASSERT_FALSE(moveDurably((scratch.path / "made.img").string(), target.string()));
        ASSERT_EQ(::stat(target.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, mode);
        EXPECT_EQ(readText(target), "moved");
    }
    Scratch scratch;
    // Owner and group too, where the process may set them (as root).
    if (::geteuid() == 0) {
        const fs::path owned = scratch.path / "owned";
        writeText(owned, "old");
        ASSERT_EQ(::chown(owned.c_str(), 4321, 4322), 0);
        ASSERT_FALSE(replaceDurably(owned.string(), [](std::FILE* file) { return writeAll(file, "new"); }));
        struct stat status {};
        ASSERT_EQ(::stat(owned.c_str(), &status), 0);
        EXPECT_EQ(status.st_uid, 4321u);
        EXPECT_EQ(status.st_gid, 4322u);
        fs::remove(owned);
    }
    ASSERT_FALSE(replaceDurably((scratch.path / "made").string(), [](std::FILE* file) { return writeAll(file, "x"); }));
    struct stat status {};
    ASSERT_EQ(::stat((scratch.path / "made").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0644u);
    ::umask(mask);
}

// A file nobody may write is the user's "leave it": refused with the system's
// reason and left whole, unless the user said yes to replacing it, and then
// it stays read-only.
TEST(DurableReplace, AReadOnlyTargetIsReplacedOnlyWhenTheUserAgreed)
{
    Scratch scratch;
    const fs::path target = scratch.path / "GMAPSUPP.IMG";
    writeText(target, "old");
    ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
    const auto write = [](std::FILE* file) { return writeAll(file, "new"); };
    EXPECT_EQ(replaceDurably(target.string(), write), std::errc::permission_denied);
    EXPECT_EQ(std::make_error_code(std::errc::permission_denied).message(), "Permission denied");
    writeText(scratch.path / "source", "copied");
    EXPECT_EQ(replaceWithCopy((scratch.path / "source").string(), target.string()), std::errc::permission_denied);
    EXPECT_EQ(readText(target), "old");
    EXPECT_EQ(namesIn(scratch.path), (std::vector<std::string>{"GMAPSUPP.IMG", "source"}));

    ASSERT_FALSE(replaceDurably(target.string(), write, nullptr, ReadOnlyTarget::Replace));
    EXPECT_EQ(readText(target), "new");
    struct stat status {};
    ASSERT_EQ(::stat(target.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0444u);
}

// A loop of links, or a chain longer than the system follows, is no file to
// replace: refused with the system's reason, every link left as it was.
TEST(DurableReplace, ALinkLoopOrAnOverlongChainIsRefused)
{
    Scratch scratch;
    fs::create_symlink("b", scratch.path / "a");
    fs::create_symlink("a", scratch.path / "b");
    fs::create_symlink("self", scratch.path / "self");
    // 45 links ending at a file: past the 40 Linux follows.
    writeText(scratch.path / "end", "old");
    std::string previous = "end";
    for (int i = 0; i < 45; ++i) {
        const std::string name = "chain" + std::to_string(i);
        fs::create_symlink(previous, scratch.path / name);
        previous = name;
    }
    const auto names = namesIn(scratch.path);
    for (const std::string& link : {std::string("a"), std::string("self"), previous}) {
        SCOPED_TRACE(link);
        const fs::path target = scratch.path / link;
        const std::error_code result =
            replaceDurably(target.string(), [](std::FILE* file) { return writeAll(file, "new"); });
        EXPECT_EQ(result, std::errc::too_many_symbolic_link_levels);
        EXPECT_EQ(result.message(), "Too many levels of symbolic links");
        writeText(scratch.path / "from", "moved");
        EXPECT_EQ(renameDurably((scratch.path / "from").string(), target.string()),
                  std::errc::too_many_symbolic_link_levels);
        fs::remove(scratch.path / "from");
        EXPECT_TRUE(fs::is_symlink(target));
        EXPECT_EQ(namesIn(scratch.path), names);
    }
    EXPECT_EQ(readText(scratch.path / "end"), "old");
}

// Only a name the replace made passes for a partial: a user's file named like
// one, or a partial of another target, does not.
TEST(PartialName, OnlyNamesTheReplaceMadePass)
{
    const std::string made = fs::path(newPartialName("/card/Garmin/GMAPSUPP.IMG")).filename().string();
    EXPECT_TRUE(made.starts_with("GMAPSUPP.IMG.partial-"));
    EXPECT_TRUE(isPartialName(made, "GMAPSUPP.IMG"));
    EXPECT_NE(made, fs::path(newPartialName("/card/Garmin/GMAPSUPP.IMG")).filename().string());
    const std::string tail = made.substr(std::string("GMAPSUPP.IMG").size());
    std::string altered = made;
    altered.back() = altered.back() == '0' ? '1' : '0';
    for (const std::string& name :
         {std::string("GMAPSUPP.IMG.partial-backup"), std::string("GMAPSUPP.IMG.partial-aB3xY9"), "OTHER.IMG" + tail,
          altered, made + "x", std::string("GMAPSUPP.IMG")})
        EXPECT_FALSE(isPartialName(name, "GMAPSUPP.IMG")) << name;
}

}  // namespace
