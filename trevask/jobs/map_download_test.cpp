// The download's work folder. The download and the rebuild against a
// receiver are in receiver_model_jobs_test.cpp.
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>

#include "trevask/image/testing/image_test_util.h"
#include "trevask/jobs/map_download.h"

namespace {

namespace fs = std::filesystem;

// The work folder goes with everything in it, however the job ends.
TEST(DownloadFolder, IsMadeInsideItsParentAndRemovedWhole)
{
    ScratchDir parent;
    std::ostringstream out;
    Console console(out);
    fs::path made;
    try {
        DownloadFolder work(parent.path(), console);
        made = work.path();
        EXPECT_EQ(made.parent_path(), parent.path());
        writeFile(made / "00000020.TRE", Bytes(10, 1));
        throw std::runtime_error("broken transfer");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(fs::exists(made));
    EXPECT_TRUE(fs::is_empty(parent.path()));

    EXPECT_ANY_THROW(DownloadFolder(parent.path() / "missing", console));
    EXPECT_EQ(out.str(), "Could not create a work folder in " + (parent.path() / "missing").string() +
                             ": No such file or directory\n");
}

}  // namespace
