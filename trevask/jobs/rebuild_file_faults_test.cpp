// The download's rebuild with every file call failing in turn (an I/O error,
// a full disk, an interruption): the map is rebuilt whole, or the rebuild
// raises with a line that says why, the older image of that name whole, the
// downloaded subfiles untouched and nothing else left in the output folder.
#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <sstream>

#include "trevask/core/errors.h"
#include "trevask/files/testing/file_faults.h"
#include "trevask/image/testing/image_test_util.h"
#include "trevask/jobs/map_rebuild.h"
#include "trevask/core/testing/virtual_clock.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> namesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

struct Rebuilt {
    bool raised = false;
    std::string output;
};

Rebuilt rebuild(const fs::path& work, const fs::path& output)
{
    std::ostringstream out;
    Console console(out);
    VirtualClock clock;
    clock.local.tm_year = 126;
    Rebuilt r;
    try {
        // Replacing, as -w asks: the older image is replaced whole or not at all.
        rebuildMap(work, "00000020.TRE", {"NET"}, output, console, clock, true);
    } catch (const TrevaskError&) {
        r.raised = true;
    }
    r.output = out.str();
    return r;
}

TEST(RebuildFileFaults, EveryFailingCallKeepsTheOlderImage)
{
    // The subfiles a download leaves in its work folder.
    const std::vector<std::pair<std::string, Bytes>> subfiles = {
        {"TRE", signedSubfile("TRE", treSubfile(3000, 0xBC, 20))},
        {"RGN", signedSubfile("RGN", patternBytes(90'000, 1))},
        {"LBL", signedSubfile("LBL", patternBytes(600, 2))},
        {"NET", signedSubfile("NET", patternBytes(1500, 3))}};
    ScratchDir reference;
    for (const auto& [type, bytes] : subfiles)
        writeFile(reference.path() / ("00000020." + type), bytes);
    ASSERT_FALSE(rebuild(reference.path(), reference.path()).raised);
    const Bytes expected = readFile(reference.path() / "00000020.IMG");
    const Bytes older(7000, 0x3C);

    for (const std::errc error : {std::errc::io_error, std::errc::no_space_on_device, std::errc::interrupted}) {
        const std::string reason = std::make_error_code(error).message();
        for (const bool olderImage : {true, false}) {
            std::set<std::string> failed;
            for (int n = 1;; ++n) {
                SCOPED_TRACE(reason + (olderImage ? ", over an older image" : ", a new image") + ", call " +
                             std::to_string(n));
                ScratchDir work;
                ScratchDir output;
                for (const auto& [type, bytes] : subfiles)
                    writeFile(work.path() / ("00000020." + type), bytes);
                const fs::path image = output.path() / "00000020.IMG";
                if (olderImage)
                    writeFile(image, older);
                Rebuilt r;
                std::string call;
                {
                    FileFaults faults(n, error);
                    r = rebuild(work.path(), output.path());
                    call = faults.failedCall();
                }
                for (const auto& [type, bytes] : subfiles)
                    EXPECT_EQ(readFile(work.path() / ("00000020." + type)), bytes) << type;
                if (call.empty()) {
                    EXPECT_FALSE(r.raised) << r.output;
                    EXPECT_EQ(readFile(image), expected);
                    EXPECT_EQ(namesIn(output.path()), std::vector<std::string>{"00000020.IMG"});
                    break;
                }
                failed.insert(call);
                SCOPED_TRACE("failing " + call + "\n" + r.output);
                if (error == std::errc::interrupted)
                    EXPECT_FALSE(r.raised) << "an interrupted call is made again";
                if (!r.raised) {
                    if (error != std::errc::interrupted)
                        EXPECT_EQ(std::set<std::string>({"create", "write", "flush", "rename", "flush folder"}).count(call),
                                  0u)
                            << "a step of putting the image in place failed unseen";
                    EXPECT_TRUE(r.output.ends_with(olderImage ? "File: 00000020.IMG has been downloaded, replacing "
                                                                "the file that was there\n"
                                                              : "File: 00000020.IMG has been downloaded\n"));
                    EXPECT_EQ(readFile(image), expected);
                } else if (call == "flush folder") {
                    EXPECT_TRUE(r.output.ends_with("Could not write file: " + image.string() + ": " + reason + "\n"));
                    EXPECT_EQ(readFile(image), expected) << "renamed, but the storage did not confirm it";
                } else {
                    if (call == "create" || call == "write" || call == "flush" || call == "close" || call == "rename")
                        EXPECT_TRUE(r.output.ends_with(std::string(call == "create" ? "Could not create file: "
                                                                                    : "Could not write file: ") +
                                                       image.string() + ": " + reason + "\n"));
                    if (olderImage)
                        EXPECT_EQ(readFile(image), older);
                    else
                        EXPECT_FALSE(fs::exists(image));
                }
                const bool imageThere = olderImage || !r.raised || call == "flush folder";
                EXPECT_EQ(namesIn(output.path()),
                          imageThere ? std::vector<std::string>{"00000020.IMG"} : std::vector<std::string>{});
            }
            if (error != std::errc::interrupted)
                EXPECT_EQ(failed, (std::set<std::string>{"open", "read", "create", "free space", "reserve", "write",
                                                         "copy", "flush", "close", "rename", "flush folder"}))
                    << "every kind of call was failed";
        }
    }
}

}  // namespace
