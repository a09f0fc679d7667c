// The image file's partial: only what a run of ours left is swept, and a live
// run's partial stays locked until it has become the target, so another run
// started at the same moment never takes it for a dead one's.
#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include "trevask/files/file_calls.h"
#include "trevask/files/partial_name.h"
#include "trevask/image/image_file.h"
#include "trevask/image/partial_files.h"

namespace {

namespace fs = std::filesystem;

struct Scratch {
    Scratch()
    {
        path = fs::temp_directory_path() /
               ("trevask-image-file-" + std::to_string(::getpid()) + "-" + std::to_string(++count));
        fs::create_directories(path);
    }
    ~Scratch() { fs::remove_all(path); }
    fs::path path;
    static inline int count = 0;
};

void writeText(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> namesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Another run's sweep, at the moments the partial is flushed and renamed:
// it finds the partial alive each time, and the image is put in place.
TEST(ImageFile, ThePartialStaysLockedUntilItIsTheTarget)
{
    Scratch scratch;
    const std::string target = (scratch.path / "GMAPSUPP.IMG").string();
    writeText(target, "old image");
    std::vector<std::string> swept;
    auto sweep = [&] {
        for (const std::string& path : removeLeftPartials(target))
            swept.push_back(path);
    };
    using Flush = std::error_code(std::FILE*);
    using Rename = std::error_code(const std::string&, const std::string&);
    const std::function<Flush> flush = fileCalls().flush.current;
    ScopedFileCall<Flush> flushing("flush", [&](std::FILE* file) {
        sweep();
        return flush(file);
    });
    const std::function<Rename> rename = fileCalls().rename.current;
    ScopedFileCall<Rename> renaming("rename", [&](const std::string& from, const std::string& to) {
        sweep();
        return rename(from, to);
    });

    ImageFile image(target);
    ASSERT_TRUE(image.create()) << image.error().message();
    sweep();
    const uint8_t bytes[] = {1, 2, 3, 4};
    image.placeRecord(0, bytes, sizeof bytes);
    ASSERT_TRUE(image.finish(512)) << image.error().message();
    EXPECT_EQ(swept, std::vector<std::string>{});
    EXPECT_EQ(fs::file_size(target), 512u);
    EXPECT_EQ(namesIn(scratch.path), std::vector<std::string>{"GMAPSUPP.IMG"});
}

// The sweep takes what a dead run of ours left, and nothing else: not a
// file merely named like a partial, not another target's, not one a live run
// holds, not a link or a folder.
TEST(ImageFile, TheSweepRemovesOnlyTheDeadPartialsThisProgramMade)
{
    Scratch scratch;
    const fs::path dir = scratch.path;
    const std::string target = (dir / "GMAPSUPP.IMG").string();
    const std::string dead = fs::path(newPartialName(target)).filename().string();
    const std::string live = fs::path(newPartialName(target)).filename().string();
    const std::string other = fs::path(newPartialName((dir / "OTHER.IMG").string())).filename().string();
    const std::string link = fs::path(newPartialName(target)).filename().string();
    const std::string folder = fs::path(newPartialName(target)).filename().string();
    writeText(dir / dead, std::string(300'000, '\1'));
    writeText(dir / live, "being written");
    writeText(dir / other, "another target's");
    writeText(dir / "GMAPSUPP.IMG.partial-backup", "the user's");
    writeText(dir / "GMAPSUPP.IMG.partial-aB3xY9", "the user's too");
    fs::create_symlink("GMAPSUPP.IMG.partial-backup", dir / link);
    fs::create_directory(dir / folder);
    const int held = ::open((dir / live).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

    EXPECT_EQ(removeLeftPartials(target), std::vector<std::string>{(dir / dead).string()});
    ::close(held);
    std::vector<std::string> kept{live, other, "GMAPSUPP.IMG.partial-backup", "GMAPSUPP.IMG.partial-aB3xY9",
                                  link, folder};
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(namesIn(dir), kept);
}

// A download's work folder: a killed run's (its name, no lock) is removed with
// what it holds; a live run's, a user's folder named alike and a link are not.
TEST(ImageFile, TheFolderSweepRemovesOnlyDeadWorkFolders)
{
    Scratch scratch;
    const fs::path dir = scratch.path;
    const std::string stem = ".trevask-download";
    const fs::path dead = newCheckedName((dir / stem).string());
    fs::create_directory(dead);
    writeText(dead / "00000001.TRE", "a subfile");
    std::string live;
    int handle = -1;
    ASSERT_FALSE(makeHeldFolder(dir.string(), stem, live, handle));
    EXPECT_TRUE(isCheckedName(fs::path(live).filename().string(), stem));
    writeText(fs::path(live) / "00000002.TRE", "being fetched");
    fs::create_directory(dir / ".trevask-download-1");
    writeText(dir / ".trevask-download-1" / "mine", "the user's");
    const fs::path link = newCheckedName((dir / stem).string());
    fs::create_directory_symlink(".trevask-download-1", link);

    EXPECT_EQ(removeLeftFolders(dir.string(), stem), std::vector<std::string>{dead.string()});
    EXPECT_TRUE(fs::exists(fs::path(live) / "00000002.TRE"));
    EXPECT_TRUE(fs::exists(dir / ".trevask-download-1" / "mine"));
    EXPECT_TRUE(fs::is_symlink(link));

    // Once the run lets it go, it is a dead run's.
    releaseHeldFolder(handle);
    EXPECT_EQ(removeLeftFolders(dir.string(), stem), std::vector<std::string>{live});
}

}  // namespace
