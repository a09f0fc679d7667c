// trevask20 -l -o PATH: the image lands at PATH with trevask's bytes; an old
// file there is replaced only by a whole, flushed image, and every way of
// failing (a path it cannot write, a full card, any file-system call that
// fails) ends with exit code 2, the old file whole and no temporary file left.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <sys/stat.h>

#include "tests/support/image_checks.h"
#include "tests/support/process_runner.h"
#include "tests/support/sample_tiles.h"
#include "trevask/files/file_calls.h"
#include "trevask/files/testing/file_faults.h"
#include "trevask/image/testing/image_test_util.h"
#include "trevask/link/serial_device.h"
#include "trevask/main/main_flow.h"
#include "trevask/trevask20/trevask20_flow.h"

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

ProcessResult run(const char* program, std::vector<std::string> args, const std::string& folder)
{
    args.insert(args.begin(), program);
    return runProcess(args, folder, "", 180s);
}

std::vector<std::string> withTiles(std::vector<std::string> args)
{
    for (const std::string& tile : sampleTilePaths())
        args.push_back(tile);
    return args;
}

// trevask -l of the sample tiles named "Card Set": what every -o must hold.
const Bytes& trevaskImage()
{
    static const Bytes image = [] {
        ScratchDir folder;
        const ProcessResult r = run(TREVASK_PATH, withTiles({"-l", "-mCard Set"}), folder.path().string());
        EXPECT_EQ(r.exitCode, 0) << r.output;
        return readFile(folder.path() / "GMAPSUPP.IMG");
    }();
    return image;
}

// Every file under `folder`, by path relative to it.
std::vector<std::string> filesUnder(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (!entry.is_directory())
            names.push_back(fs::relative(entry.path(), folder).string());
    std::sort(names.begin(), names.end());
    return names;
}

bool endsWith(const std::string& text, const std::string& end)
{
    return text.ends_with(end);
}

// The image lands at the path given (spaces and all), byte for byte trevask's,
// and an old file there, longer or shorter, is replaced whole; the current
// folder gets nothing.
TEST(Trevask20Output, WritesTrevasksImageAtThePathGiven)
{
    const Bytes& expected = trevaskImage();
    ASSERT_FALSE(expected.empty());
    const struct {
        const char* what;
        std::optional<Bytes> old;
    } cases[] = {
        {"no file there yet", std::nullopt},
        {"an older, longer image", Bytes(expected.size() * 2 + 77, 0xEE)},
        {"an older, shorter image", Bytes(100, 7)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir cwd;
        ScratchDir card;
        const fs::path garmin = card.path() / "GARMIN CARD" / "Garmin";
        fs::create_directories(garmin);
        const fs::path target = garmin / "GMAPSUPP.IMG";
        if (c.old)
            writeFile(target, *c.old);
        const ProcessResult r =
            run(TREVASK20_PATH, withTiles({"-l", "-o", target.string(), "-m", "Card Set"}), cwd.path().string());
        ASSERT_EQ(r.exitCode, 0) << r.output;
        EXPECT_TRUE(endsWith(r.output, "\r100% - Done.\n")) << r.output;
        EXPECT_TRUE(sameImageApartFromDate(readFile(target), expected));
        EXPECT_EQ(filesUnder(card.path()), std::vector<std::string>{"GARMIN CARD/Garmin/GMAPSUPP.IMG"});
        EXPECT_TRUE(fs::is_empty(cwd.path()));
    }

    // A relative path is taken from the current folder, joined to -o too.
    ScratchDir cwd;
    fs::create_directory(cwd.path() / "out");
    const ProcessResult r = run(TREVASK20_PATH, withTiles({"-l", "-oout/MY.IMG", "-mCard Set"}), cwd.path().string());
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(sameImageApartFromDate(readFile(cwd.path() / "out" / "MY.IMG"), expected));
    EXPECT_EQ(filesUnder(cwd.path()), std::vector<std::string>{"out/MY.IMG"});
}

// A symbolic link as -o (a link to the card's image): the link stays a link,
// the image it points at is replaced whole, and nothing is left beside either.
TEST(Trevask20Output, ALinkAsTheTargetReplacesTheFileItPointsAt)
{
    const Bytes& expected = trevaskImage();
    ScratchDir cwd;
    ScratchDir card;
    const fs::path garmin = card.path() / "Garmin";
    fs::create_directories(garmin);
    const fs::path image = garmin / "GMAPSUPP.IMG";
    writeFile(image, Bytes(3000, 0x55));
    fs::create_symlink(image, cwd.path() / "LINK");
    const ProcessResult r = run(TREVASK20_PATH, withTiles({"-l", "-o", "LINK", "-mCard Set"}), cwd.path().string());
    ASSERT_EQ(r.exitCode, 0) << r.output;
    ASSERT_TRUE(fs::is_symlink(cwd.path() / "LINK"));
    EXPECT_EQ(fs::read_symlink(cwd.path() / "LINK"), image);
    EXPECT_TRUE(sameImageApartFromDate(readFile(image), expected));
    EXPECT_EQ(filesUnder(card.path()), std::vector<std::string>{"Garmin/GMAPSUPP.IMG"});
    std::vector<std::string> here;  // names only: a relative path would follow the link
    for (const auto& entry : fs::directory_iterator(cwd.path()))
        here.push_back(entry.path().filename().string());
    EXPECT_EQ(here, std::vector<std::string>{"LINK"});
}

// A path it cannot write is refused with one line and exit code 2, before any
// map is read where the path alone shows it, and nothing is left behind.
TEST(Trevask20Output, PathsItCannotWriteEndWithTwo)
{
    const struct {
        const char* what;
        std::vector<std::string> args;  // {CARD} stands for the card's folder
        const char* lastLine;
        bool readsMaps;
        bool oldIsAPipe = false;
    } cases[] = {
        {"a folder", {"-l", "-o", "{CARD}"}, "-o names a folder, not the image file: {CARD}\n", false},
        {"a folder, with its slash",
         {"-l", "-o", "{CARD}/"},
         "-o names a folder, not the image file: {CARD}/\n",
         false},
        {"a missing folder",
         {"-l", "-o", "{CARD}/Garmin/GMAPSUPP.IMG"},
         "No such folder for the image: {CARD}/Garmin\n",
         false},
        {"a named pipe",
         {"-l", "-o", "{CARD}/OLD.IMG"},
         "-o names something that is not a file: {CARD}/OLD.IMG\n",
         false,
         true},
        {"a file where the folder should be",
         {"-l", "-o", "{CARD}/OLD.IMG/GMAPSUPP.IMG"},
         "Not a folder: {CARD}/OLD.IMG\n",
         false},
        // Even root may not create files in /proc.
        {"a folder no one may write to",
         {"-l", "-o", "/proc/GMAPSUPP.IMG"},
         "Could not create file: /proc/GMAPSUPP.IMG: No such file or directory\n",
         true},
        {"-o without -l", {"-o", "{CARD}/GMAPSUPP.IMG"}, "trevask20 --help lists the options\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir card;
        const Bytes old(300, 0x42);
        if (c.oldIsAPipe)
            ASSERT_EQ(::mkfifo((card.path() / "OLD.IMG").c_str(), 0600), 0);
        else
            writeFile(card.path() / "OLD.IMG", old);
        auto expand = [&](std::string text) {
            if (const size_t at = text.find("{CARD}"); at != std::string::npos)
                text.replace(at, 6, card.path().string());
            return text;
        };
        std::vector<std::string> args;
        for (const std::string& a : c.args)
            args.push_back(expand(a));
        const ProcessResult r = run(TREVASK20_PATH, withTiles(args), card.path().string());
        EXPECT_EQ(r.exitCode, 2) << r.output;
        EXPECT_TRUE(endsWith(r.output, expand(c.lastLine))) << r.output;
        EXPECT_EQ(r.output.find("Checking input files") != std::string::npos, c.readsMaps) << r.output;
        EXPECT_EQ(filesUnder(card.path()), std::vector<std::string>{"OLD.IMG"});
        if (c.oldIsAPipe)
            EXPECT_TRUE(fs::is_fifo(card.path() / "OLD.IMG"));
        else
            EXPECT_EQ(readFile(card.path() / "OLD.IMG"), old);
    }
}

// A card too small for the set: a real small file system (a 48 KiB tmpfs in
// a user namespace of our own, where the machine allows one) is refused
// before a byte is written; under a file size limit the writes themselves
// fail. Either way the old image is kept and no temporary file is left.
TEST(Trevask20Output, AFullCardKeepsTheOldImage)
{
    ASSERT_GT(trevaskImage().size(), 48u * 1024) << "the sample set must not fit the small card";
    const bool namespaces = runProcess({"/usr/bin/unshare", "-Urm", "/bin/true"}, ".").exitCode == 0;
    const struct {
        const char* what;
        // Runs trevask20 ("$@") on the card folder $CARD, the card's files
        // copied to $AFTER when done.
        const char* script;
        const char* lastLine;
        bool needsNamespaces;
    } cases[] = {
        {"a 48 KiB file system",
         "mount -t tmpfs -o size=48k card \"$CARD\" && cp \"$OLD\" \"$CARD/GMAPSUPP.IMG\" || exit 99; "
         "\"$@\"; code=$?; cp -a \"$CARD/.\" \"$AFTER\"; exit $code",
         "Not enough room for {TARGET}: the image takes ", true},
        {"a file size limit of 40 KiB",
         "cp \"$OLD\" \"$CARD/GMAPSUPP.IMG\" || exit 99; trap '' XFSZ; ulimit -f 40; \"$@\"; code=$?; "
         "cp -a \"$CARD/.\" \"$AFTER\"; exit $code",
         "\nCould not write file: {TARGET}: File too large\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsNamespaces && !namespaces) {
            std::cout << "[ SKIPPED  ] " << c.what << ": no user namespaces here\n";
            continue;
        }
        ScratchDir scratch;
        const fs::path card = scratch.path() / "card";
        const fs::path after = scratch.path() / "after";
        fs::create_directories(card);
        fs::create_directories(after);
        const Bytes old(4000, 0x5C);
        writeFile(scratch.path() / "old.img", old);
        const std::string target = (card / "GMAPSUPP.IMG").string();
        std::vector<std::string> argv;
        if (c.needsNamespaces)
            argv = {"/usr/bin/unshare", "-Urm"};
        const std::string script = std::string("CARD=\"") + card.string() + "\" AFTER=\"" + after.string() +
                                   "\" OLD=\"" + (scratch.path() / "old.img").string() + "\"; " + c.script;
        for (const std::string& a : {std::string("/bin/bash"), std::string("-c"), script, std::string("full-card"),
                                     std::string(TREVASK20_PATH), std::string("-l"), std::string("-o"), target})
            argv.push_back(a);
        for (const std::string& tile : sampleTilePaths())
            argv.push_back(tile);
        const ProcessResult r = runProcess(argv, scratch.path().string(), "", 180s);
        std::string lastLine = c.lastLine;
        lastLine.replace(lastLine.find("{TARGET}"), 8, target);
        EXPECT_EQ(r.exitCode, 2) << r.output;
        EXPECT_NE(r.output.find(lastLine), std::string::npos) << r.output;
        EXPECT_EQ(filesUnder(after), std::vector<std::string>{"GMAPSUPP.IMG"});
        EXPECT_EQ(readFile(after / "GMAPSUPP.IMG"), old);
    }
}

class NoPorts : public PortCandidates {
public:
    std::vector<std::string> serialPorts() override { return {}; }
    std::vector<std::string> garminUsbPorts() override { return {}; }
};

struct InProcess {
    int code;
    std::string output;
};

InProcess runTrevask20InProcess(const std::vector<std::string>& args)
{
    std::ostringstream out;
    Console console(out);
    SystemClock clock;
    NoPorts ports;
    Trevask20Environment env{console, clock, ports, systemSerialDevices()};
    const int code = runTrevask20(args, env);
    return {code, out.str()};
}

InProcess runTrevaskInProcess(const std::vector<std::string>& args)
{
    std::ostringstream out;
    std::istringstream noInput;
    Console console(out);
    SystemClock clock;
    TrevaskEnvironment env{console, clock, noInput};
    const int code = runTrevask(args, env);
    return {code, out.str()};
}

// Runs in `folder` as the current folder, and back.
template <typename Run>
InProcess runIn(const fs::path& folder, Run run)
{
    const fs::path before = fs::current_path();
    fs::current_path(folder);
    InProcess r = run();
    fs::current_path(before);
    return r;
}

// Every file-system call of the run fails in turn, with an I/O error, a full
// disk and an interruption, onto a new path and over an old image, for
// trevask20 -o and for the GMAPSUPP.IMG in the current folder that trevask20
// and trevask write with the same code: the run either succeeds with the
// whole image or ends with a message and a non-zero code, the old file whole
// and no temporary file left. An interrupted call is made again, so every run
// with EINTR succeeds. Only a failing flush of the folder comes after the
// rename: the new image is then whole in place, and the run still ends with
// an error.
TEST(Trevask20OutputFaults, EveryFailingCallLeavesTheOldImageWhole)
{
    const Bytes& expected = trevaskImage();
    struct Program {
        const char* what;
        // Runs the write of `target` in the card folder `card`; gives the
        // name its messages use.
        InProcess (*run)(const fs::path& card, const fs::path& target);
        std::string (*shownName)(const fs::path& target);
    };
    const Program programs[] = {
        {"trevask20 -l -o",
         [](const fs::path&, const fs::path& target) {
             return runTrevask20InProcess(withTiles({"-l", "-o", target.string(), "-mCard Set"}));
         },
         [](const fs::path& target) { return target.string(); }},
        {"trevask20 -l",
         [](const fs::path&, const fs::path& target) {
             return runIn(target.parent_path(), [] { return runTrevask20InProcess(withTiles({"-l", "-mCard Set"})); });
         },
         [](const fs::path&) { return std::string("GMAPSUPP.IMG"); }},
        {"trevask -l",
         [](const fs::path&, const fs::path& target) {
             return runIn(target.parent_path(), [] { return runTrevaskInProcess(withTiles({"-l", "-mCard Set"})); });
         },
         [](const fs::path&) { return std::string("GMAPSUPP.IMG"); }},
    };
    // The three share the code that writes the image: the first goes through
    // every error onto a new path and over an old image, the others through
    // a full disk over an old image.
    for (const Program& program : programs) {
        const bool everyCase = &program == &programs[0];
        for (const std::errc error : {std::errc::io_error, std::errc::no_space_on_device, std::errc::interrupted}) {
            if (!everyCase && error != std::errc::no_space_on_device)
                continue;
            const std::string reason = std::make_error_code(error).message();
            for (const bool oldImage : {true, false}) {
                if (!everyCase && !oldImage)
                    continue;
                std::set<std::string> failedCalls;
                for (int n = 1;; ++n) {
                    SCOPED_TRACE(std::string(program.what) + (oldImage ? ", over an old image" : ", onto a new path") +
                                 ", " + reason + ", call " + std::to_string(n));
                    ScratchDir card;
                    const fs::path target = card.path() / "Garmin" / "GMAPSUPP.IMG";
                    fs::create_directories(target.parent_path());
                    const Bytes old(5000, 0x77);
                    if (oldImage)
                        writeFile(target, old);
                    InProcess r;
                    std::string call;
                    {
                        FileFaults faults(n, error);
                        r = program.run(card.path(), target);
                        call = faults.failedCall();
                    }
                    if (call.empty()) {
                        // Past the last call: nothing failed, so the run is whole.
                        EXPECT_EQ(r.code, 0) << r.output;
                        EXPECT_TRUE(sameImageApartFromDate(readFile(target), expected));
                        EXPECT_EQ(filesUnder(card.path()), std::vector<std::string>{"Garmin/GMAPSUPP.IMG"});
                        break;
                    }
                    failedCalls.insert(call);
                    SCOPED_TRACE("failing " + call);
                    if (error == std::errc::interrupted) {
                        EXPECT_EQ(r.code, 0) << r.output;
                    } else if (r.code == 0) {
                        // A run may pass over what does not touch the image
                        // (free space unknown, a reservation refused, a copy
                        // inside the system refused, a read made again, a map's
                        // close), never a step of putting the image in place.
                        EXPECT_EQ(
                            std::set<std::string>({"create", "write", "flush", "rename", "flush folder"}).count(call),
                            0u)
                            << r.output;
                    } else if (call == "open" || call == "read") {
                        // A map that cannot be read ends the run before the
                        // image takes the target's name.
                        EXPECT_NE(r.code, 0) << r.output;
                    } else {
                        EXPECT_EQ(r.code, 2) << r.output;
                        const std::string message =
                            call == "create" ? "Could not create file: " : "Could not write file: ";
                        EXPECT_TRUE(endsWith(r.output, message + program.shownName(target) + ": " + reason + "\n"))
                            << r.output;
                        if (call == "flush folder")
                            EXPECT_NE(r.output.find("The new image is in place, but the storage did not confirm it\n"),
                                      std::string::npos)
                                << r.output;
                    }
                    if (r.code == 0 || call == "flush folder")
                        EXPECT_TRUE(sameImageApartFromDate(readFile(target), expected));
                    else if (oldImage)
                        EXPECT_EQ(readFile(target), old);
                    else
                        EXPECT_FALSE(fs::exists(target));
                    const std::vector<std::string> left = filesUnder(card.path());
                    if (oldImage || call == "flush folder" || r.code == 0)
                        EXPECT_EQ(left, std::vector<std::string>{"Garmin/GMAPSUPP.IMG"});
                    else
                        EXPECT_TRUE(left.empty()) << testing::PrintToString(left);
                }
                EXPECT_EQ(failedCalls, (std::set<std::string>{"open", "read", "create", "free space", "reserve",
                                                              "write", "copy", "flush", "close", "rename",
                                                              "flush folder"}))
                    << "every kind of call was failed once";
            }
        }
    }
}

}  // namespace
