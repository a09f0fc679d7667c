// trevask20 against gpsim over pseudo-terminals: the receiver report, the
// automatic port search, the USB port found through sysfs, upload, erase and
// the map set name, and -l giving trevask's bytes.
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>

#include "tests/support/gpsim_process.h"
#include "tests/support/image_checks.h"
#include "tests/support/map_listing.h"
#include "tests/support/process_runner.h"
#include "tests/support/sample_tiles.h"
#include "trevask/image/testing/image_test_util.h"
#include "trevask/link/serial_device.h"
#include "trevask/link/testing/fake_serial_device.h"
#include "trevask/trevask20/trevask20_flow.h"

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

// The default folder is evaluated on every call, so each run gets a fresh empty temporary folder
// unless one is given. The program path is prepended as argv[0], and no input is fed to the child.
ProcessResult run(const char* program, std::vector<std::string> args, const std::string& folder = makeTempDir())
{
    args.insert(args.begin(), program);
    return runProcess(args, folder, "", 180s);
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Uses the same addresses as the date check in image_checks.h: 0x0A, 0x0B and 0x39 to 0x3F.
bool isDateByte(size_t address)
{
    return address == 0x0A || address == 0x0B || (address >= 0x39 && address <= 0x3F);
}

// Equal apart from the date and time stamped into the header.
void expectSameImage(const Bytes& a, const Bytes& b)
{
    // An ASSERT inside a void helper returns only from the helper, so a size mismatch skips the
    // byte loop and the calling test goes on.
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i)
        if (!isDateByte(i))
            ASSERT_EQ(a[i], b[i]) << "address " << i;
}

// A fixed list of candidates, as a test hands them in.
class ListedPorts : public PortCandidates {
public:
    // Both lists are empty by default, so an automatic search over a fresh ListedPorts has nothing
    // to try.
    std::vector<std::string> serial, usb;
    std::vector<std::string> serialPorts() override { return serial; }
    std::vector<std::string> garminUsbPorts() override { return usb; }
};

struct InProcess {
    int code;
    std::string output;
};

// Runs trevask20's flow inside the test process rather than as a child, with its output captured
// in a string. It uses the real clock and the real serial devices, so it can talk to gpsim's
// pseudo-terminals through whatever candidates `ports` lists.
InProcess runInProcess(const std::vector<std::string>& args, PortCandidates& ports)
{
    std::ostringstream out;
    Console console(out);
    SystemClock clock;
    Trevask20Environment env{console, clock, ports, systemSerialDevices()};
    const int code = runTrevask20(args, env);
    return {code, out.str()};
}

TEST(Trevask20AgainstGpsim, TestConnectionReportsTheReceiver)
{
    // Each report line checked below echoes one of these options. For example, "9600,57600,115200"
    // is expected back as "9600, 57600, 115200".
    GpsimProcess gpsim({"--description", "eTrex Vista Simulated", "--memory", "24000000", "--max-maps", "2025",
                        "--speeds", "9600,57600,115200"});
    // The port is glued to -t as one argument, the form trevask20 expects.
    const ProcessResult r = run(TREVASK20_PATH, {"-t" + gpsim.port(), "-i"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    for (const std::string& line :
         {"Port            : " + gpsim.port() + "\n", std::string("Receiver        : eTrex Vista Simulated\n"),
          std::string("Takes maps      : yes\n"), std::string("Available memory: 24000000 bytes\n"),
          std::string("Maximum maps    : 2025\n"), std::string("Speeds          : 9600, 57600, 115200\n")})
        EXPECT_TRUE(contains(r.output, line)) << line << "\n" << r.output;
}

TEST(Trevask20AgainstGpsim, TestConnectionFailsWithoutAReceiver)
{
    // This gpsim is started with --silent, and the test then expects the "No receiver answered"
    // message on its port.
    GpsimProcess silent({"--silent"});
    const ProcessResult r = run(TREVASK20_PATH, {"-t" + silent.port(), "-i"});
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_TRUE(contains(r.output, "No receiver answered on " + silent.port())) << r.output;

    // A path that does not exist covers the open failure, which prints a different line than a
    // port that does not answer.
    const ProcessResult missing = run(TREVASK20_PATH, {"-t/dev/no-such-port", "-i"});
    EXPECT_EQ(missing.exitCode, 1) << missing.output;
    EXPECT_TRUE(contains(missing.output, "Could not open port /dev/no-such-port")) << missing.output;
}

// A port the user may not open: the usual line, then the group to join; exit code 1.
TEST(Trevask20InProcess, APortTheUserMayNotOpenNamesTheGroupToJoin)
{
    // Each errno is paired with the hint expected after the usual line: EACCES adds the group to
    // join, and ENOENT adds nothing.
    const struct {
        int error;
        const char* hint;  // "" when only the usual line is printed
    } cases[] = {
        {EACCES, "You are not in the group dialout that owns this port: sudo usermod -aG dialout $USER, then log in "
                 "again\n"},
        {ENOENT, ""},
    };
    for (const auto& c : cases) {
        // Both -i and -e open the port, so each must report the failure the same way.
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"-t/dev/ttyUSB0", "-i"}, std::vector<std::string>{"-t/dev/ttyUSB0", "-e"}}) {
            SCOPED_TRACE(args[1] + " error " + std::to_string(c.error));
            std::ostringstream out;
            Console console(out);
            VirtualClock clock;
            // The opener is set to fail with the case's errno and owning group, so /dev/ttyUSB0 is
            // never really opened and need not exist. The virtual clock means no real time passes.
            FakeSerialDevice device(&clock);
            FakeSerialDeviceOpener opener(device);
            opener.fail = true;
            opener.error = c.error;
            opener.group = "dialout";
            ListedPorts ports;
            Trevask20Environment env{console, clock, ports, opener};
            EXPECT_EQ(runTrevask20(args, env), 1);
            // The whole output is compared exactly: the banner, a blank line, the usual line, then
            // the hint or nothing.
            EXPECT_EQ(out.str(), std::string(trevask20Banner) + "\n\n" +
                                     "Could not open port /dev/ttyUSB0 - check if GPS is connected and turned on\n" +
                                     c.hint);
        }
    }
}

// Three candidates, only the third with a receiver that answers: it is the
// one chosen, and the report comes from it.
TEST(Trevask20AgainstGpsim, AutomaticSearchTakesTheFirstPortThatAnswers)
{
    // The two silent receivers come first, so the search must probe and pass over both before
    // reaching the one that answers.
    GpsimProcess first({"--silent"});
    GpsimProcess second({"--silent"});
    GpsimProcess third({"--description", "The Third One"});
    ListedPorts ports;
    ports.serial = {first.port(), second.port(), third.port()};
    const InProcess r = runInProcess({"-i"}, ports);
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_TRUE(contains(r.output, "Receiver answered on " + third.port() + "\n")) << r.output;
    EXPECT_TRUE(contains(r.output, "Receiver        : The Third One\n")) << r.output;
    // This packet appearing in a silent gpsim's log shows the search really sent its probe there
    // before moving on.
    EXPECT_TRUE(contains(first.log(), "rx 0A 02 00 00")) << "the first was probed";
    EXPECT_TRUE(contains(second.log(), "rx 0A 02 00 00")) << "the second was probed";

    ListedPorts none;
    // One silent port and one that cannot be opened: neither answers, so the search reports that
    // no serial port answered.
    none.serial = {first.port(), "/dev/no-such-port"};
    const InProcess nobody = runInProcess({"-i"}, none);
    EXPECT_EQ(nobody.code, 1) << nobody.output;
    EXPECT_TRUE(contains(nobody.output, "No receiver answered on any serial port\n")) << nobody.output;

    ListedPorts empty;
    // With no candidates at all, -e fails before any probe with its own message.
    const InProcess noPorts = runInProcess({"-e"}, empty);
    EXPECT_EQ(noPorts.code, 1) << noPorts.output;
    EXPECT_TRUE(contains(noPorts.output, "No serial ports found on this machine\n")) << noPorts.output;
}

// -tUSB looks the tty up in sysfs by its driver, garmin_gps; the fake tree's
// device node leads to gpsim's pseudo-terminal.
TEST(Trevask20AgainstGpsim, UsbPortIsTheGarminGpsTty)
{
    GpsimProcess gpsim({"--description", "GPSMAP USB Simulated"});
    const fs::path root = makeTempDir();
    // The fake sysfs tree has two drivers and two ttys. ttyUSB0's driver link leads to pl2303 and
    // ttyUSB1's to garmin_gps, and only dev/ttyUSB1 leads on to gpsim's port.
    fs::create_directories(root / "sys/bus/usb-serial/drivers/garmin_gps");
    fs::create_directories(root / "sys/bus/usb-serial/drivers/pl2303");
    fs::create_directories(root / "sys/class/tty/ttyUSB0/device");
    fs::create_directories(root / "sys/class/tty/ttyUSB1/device");
    fs::create_directory_symlink(root / "sys/bus/usb-serial/drivers/pl2303",
                                 root / "sys/class/tty/ttyUSB0/device/driver");
    fs::create_directory_symlink(root / "sys/bus/usb-serial/drivers/garmin_gps",
                                 root / "sys/class/tty/ttyUSB1/device/driver");
    fs::create_directories(root / "dev");
    fs::create_symlink(gpsim.port(), root / "dev/ttyUSB1");

    // Candidates are looked up under the fake sys and dev folders instead of the machine's own.
    SystemPortCandidates machine((root / "sys").string(), (root / "dev").string());
    const InProcess r = runInProcess({"-tUSB", "-i"}, machine);
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_TRUE(contains(r.output, "Garmin USB receiver on " + (root / "dev/ttyUSB1").string())) << r.output;
    EXPECT_TRUE(contains(r.output, "Receiver        : GPSMAP USB Simulated\n")) << r.output;

    // The automatic search tries the garmin_gps tty first.
    const InProcess automatic = runInProcess({"-i"}, machine);
    EXPECT_EQ(automatic.code, 0) << automatic.output;
    EXPECT_TRUE(contains(automatic.output, "Receiver answered on " + (root / "dev/ttyUSB1").string()))
        << automatic.output;

    // With ttyUSB1's driver link gone, no tty leads to garmin_gps, so -tUSB finds no receiver.
    fs::remove(root / "sys/class/tty/ttyUSB1/device/driver");
    const InProcess without = runInProcess({"-tUSB", "-e"}, machine);
    EXPECT_EQ(without.code, 1) << without.output;
    EXPECT_TRUE(contains(without.output, "No Garmin USB receiver found: is the garmin_gps module loaded?\n"))
        << without.output;
}

// An upload as Kelvane starts it (-s left out for 115200, -m and the name as
// two arguments): the receiver stores what -l writes, under that name.
TEST(Trevask20AgainstGpsim, UploadWithAMapSetName)
{
    const std::string flash = makeTempDir() + "/flash.img";
    // --flash makes gpsim keep its flash in this file and list the written ranges in flash +
    // ".ranges", which is read further down.
    GpsimProcess gpsim({"--flash", flash, "--erase-delay", "200"});
    std::vector<std::string> args{"-t" + gpsim.port()};
    for (const std::string& tile : sampleTilePaths())
        args.push_back(tile);
    args.insert(args.end(), {"-m", "Kelvane's Set"});
    // No -s is given, so the speed change the log must show is the default one, from 9600 to
    // 115200.
    const ProcessResult sent = run(TREVASK20_PATH, args);
    ASSERT_EQ(sent.exitCode, 0) << sent.output;
    // The progress line is rewritten in place with carriage returns, so the final state begins
    // with "\r".
    EXPECT_TRUE(contains(sent.output, "\r100% - Done.\n")) << sent.output;
    EXPECT_TRUE(contains(gpsim.log(), "speed 9600 -> 115200")) << gpsim.log();

    // The same tiles and name in file mode give the image that the receiver's flash must match.
    std::vector<std::string> fileArgs{"-l"};
    for (const std::string& tile : sampleTilePaths())
        fileArgs.push_back(tile);
    fileArgs.insert(fileArgs.end(), {"-m", "Kelvane's Set"});
    const std::string folder = makeTempDir();
    ASSERT_EQ(run(TREVASK20_PATH, fileArgs, folder).exitCode, 0);
    const Bytes image = readFile(fs::path(folder) / "GMAPSUPP.IMG");
    const Bytes stored = readFile(flash);
    // gpsim lists the ranges the records wrote; the rest of its flash is blank.
    std::ifstream ranges(flash + ".ranges");
    uint32_t start = 0;
    uint32_t length = 0;
    size_t compared = 0;
    // Only addresses inside the written ranges are compared. Addresses at or past the image's end
    // are skipped, and stored.at throws if the saved flash is shorter than a range. Requiring more
    // than half the image compared rules out a trivially small upload.
    while (ranges >> start >> length) {
        for (size_t a = start; a < size_t{start} + length && a < image.size(); ++a) {
            if (isDateByte(a))
                continue;
            ASSERT_EQ(stored.at(a), image[a]) << "address " << a;
            ++compared;
        }
    }
    EXPECT_GT(compared, image.size() / 2);
    const std::string text(stored.begin(), stored.end());
    // The search uses 14 bytes, the 13 characters and a NUL, so the name must be stored
    // terminated, not merely as the start of a longer string.
    EXPECT_TRUE(contains(text, std::string("Kelvane's Set\0", 14)));
}

// A receiver whose flash holds the sample set: -d lists its three maps in the
// format Kelvane reads, and -g -o rebuilds each of them, every subfile as
// the tile had it, into the folder given.
TEST(Trevask20AgainstGpsim, ListsAndDownloadsTheMapsOfAFlashHoldingASet)
{
    // The set is built with -l first, and that file then serves as gpsim's flash, so the receiver
    // already holds the three sample maps.
    std::vector<std::string> fileArgs{"-l", "-m", "Sample Set"};
    for (const std::string& tile : sampleTilePaths())
        fileArgs.push_back(tile);
    const std::string folder = makeTempDir();
    ASSERT_EQ(run(TREVASK20_PATH, fileArgs, folder).exitCode, 0);
    const std::string flash = folder + "/GMAPSUPP.IMG";
    GpsimProcess gpsim({"--flash", flash});

    const ProcessResult listed = run(TREVASK20_PATH, {"-t" + gpsim.port(), "-d"});
    ASSERT_EQ(listed.exitCode, 0) << listed.output;
    // The leading newline makes the header match only at the start of a line. The substring starts
    // at the header, and the first getline below consumes it.
    const size_t header = listed.output.find("\nMap ID    Subfiles  Bytes     Name\n");
    ASSERT_NE(header, std::string::npos) << listed.output;
    std::istringstream rows(listed.output.substr(header + 1));
    std::string row;
    std::getline(rows, row);
    uint64_t sum = 0;
    // Rows are expected in the order of sampleTileNames, one per tile.
    for (const std::string& name : sampleTileNames()) {
        ASSERT_TRUE(std::getline(rows, row)) << listed.output;
        const auto [id, subfiles, bytes, shownName] = parseMapListingRow(row);
        EXPECT_EQ(id + ".img", name) << row;
        size_t expectedSubfiles = 0;
        uint64_t expectedBytes = 0;
        // Expected counts come from the tile's own directory, skipping the "   " header entry. The
        // bytes are the sum of the subfiles' data sizes.
        for (const ImageEntry& e : readImageDirectory(readFile(sampleTileFolder() / name))) {
            if (e.type == "   ")
                continue;
            ++expectedSubfiles;
            expectedBytes += e.data.size();
        }
        EXPECT_EQ(subfiles, expectedSubfiles) << row;
        EXPECT_EQ(bytes, expectedBytes) << row;
        // The name column must hold something other than blanks.
        EXPECT_NE(shownName.find_first_not_of(' '), std::string::npos) << "a name: " << row;
        sum += bytes;
    }
    ASSERT_TRUE(std::getline(rows, row));
    EXPECT_EQ(row, "Total: 3 maps, " + std::to_string(sum) + " bytes of 25165824");
    // Exactly two of these requests may appear, so a listing that fetched the subfiles' contents
    // as well would fail here.
    EXPECT_EQ(countOf(gpsim.log(), "rx 59 13"), 2u) << "the product list and the directory only";

    const std::string target = makeTempDir();
    // -g -o rebuilds each map from the receiver into the given folder, which the check then
    // compares tile by tile.
    const ProcessResult fetched = run(TREVASK20_PATH, {"-t" + gpsim.port(), "-g", "-o", target});
    ASSERT_EQ(fetched.exitCode, 0) << fetched.output;
    EXPECT_TRUE(holdsSampleTilesRebuilt(target, sampleTilePaths()));
}

TEST(Trevask20AgainstGpsim, EraseClearsTheMapMemory)
{
    GpsimProcess gpsim({"--erase-delay", "300"});
    const ProcessResult r = run(TREVASK20_PATH, {"-t" + gpsim.port(), "-e"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(contains(r.output, "Map memory cleared.\n")) << r.output;
    // gpsim's log must show the erase command it received, not just the success message trevask20
    // printed.
    EXPECT_TRUE(contains(gpsim.log(), "rx 4B 02 0A 00")) << gpsim.log();
}

// -l gives trevask's bytes for the same maps and name, whichever way the name
// is passed, and also when Kelvane's create-file command names a port.
TEST(Trevask20FileMode, WritesWhatTrevaskWrites)
{
    // The reference image comes from trevask itself, with the name glued to -m.
    std::vector<std::string> trevaskArgs{"-l", "-mSame Set"};
    for (const std::string& tile : sampleTilePaths())
        trevaskArgs.push_back(tile);
    const std::string reference = makeTempDir();
    ASSERT_EQ(run(TREVASK_PATH, trevaskArgs, reference).exitCode, 0);
    const Bytes expected = readFile(fs::path(reference) / "GMAPSUPP.IMG");

    // The first shape glues the name to -m. The second passes it as two arguments and adds a port
    // and a speed, which must not change the file -l writes.
    const std::vector<std::vector<std::string>> shapes = {
        {"-l", "-mSame Set"},
        {"-l", "-tCOM1", "-s57600", "-m", "Same Set"},
    };
    for (const auto& shape : shapes) {
        std::vector<std::string> args = shape;
        for (const std::string& tile : sampleTilePaths())
            args.push_back(tile);
        const std::string folder = makeTempDir();
        const ProcessResult r = run(TREVASK20_PATH, args, folder);
        ASSERT_EQ(r.exitCode, 0) << r.output;
        // The trace is added after the run, so it labels only failures from the image comparison.
        SCOPED_TRACE(testing::PrintToString(shape));
        expectSameImage(readFile(fs::path(folder) / "GMAPSUPP.IMG"), expected);
    }
}

// Subfiles of an image by "NAME.TYP", the product list left out.
std::map<std::string, Bytes> subfilesOf(const Bytes& image)
{
    std::map<std::string, Bytes> result;
    for (const ImageEntry& e : readImageDirectory(image))
        if (e.type != "   " && e.type != "MPS")
            result[e.name + "." + e.type] = e.data;
    return result;
}

// Gives the data of the first MPS entry with that name, or empty bytes when there is none.
Bytes productListOf(const Bytes& image, const std::string& name)
{
    for (const ImageEntry& e : readImageDirectory(image))
        if (e.type == "MPS" && e.name == name)
            return e.data;
    return {};
}

// The product and family IDs of every record of kind `kind` ('L' map, 'F' family).
std::vector<uint32_t> productCodesIn(const Bytes& mps, char kind)
{
    std::vector<uint32_t> codes;
    // Each record is a kind byte, a 16-bit little-endian length, then a body whose first four
    // bytes are read as the code. Seven bytes must remain to read a code. The next record starts 3
    // + length further on: an 'L' record of length 8 at 0 puts the next at 11.
    for (size_t at = 0; at + 7 <= mps.size();) {
        const size_t length = mps[at + 1] | (mps[at + 2] << 8);
        if (mps[at] == kind)
            codes.push_back(mps[at + 3] | (mps[at + 4] << 8) | (mps[at + 5] << 16) | (uint32_t{mps[at + 6]} << 24));
        at += 3 + length;
    }
    return codes;
}

// mkgmap is spawned by path in `folder`, where it writes its output files.
ProcessResult mkgmap(std::vector<std::string> args, const std::string& folder)
{
    args.insert(args.begin(), MKGMAP_PATH);
    return runProcess(args, folder, "", 180s);
}

// A TYP file compiled by mkgmap joins the set as its own subfile, named as
// mkgmap names it, and the product list gives the maps the TYP's family and
// product; mkgmap's own gmapsupp of the same inputs holds the same subfiles,
// and mkgmap reads trevask20's image back whole. trevask still refuses it.
TEST(Trevask20TypFiles, CarriedAsMkgmapCarriesThem)
{
    const std::string work = makeTempDir();
    // The TYP source's FID 4321 and ProductCode 7 match the --family-id and --product-id passed to
    // mkgmap.
    std::ofstream(fs::path(work) / "mytyp.txt") << "[_id]\nFID=4321\nProductCode=7\nCodePage=1252\n[end]\n\n"
                                                   "[_drawOrder]\nType=0x003,1\n[end]\n\n"
                                                   "[_polygon]\nType=0x03\nString1=0x04,Town\n"
                                                   "Xpm=\"0 0 1 0\"\n\"a c #FF0000\"\n[end]\n";
    ASSERT_EQ(mkgmap({"--family-id=4321", "--product-id=7", "mytyp.txt"}, work).exitCode, 0);
    const std::string typ = work + "/mytyp.typ";
    ASSERT_TRUE(fs::exists(typ));

    std::vector<std::string> inputs = sampleTilePaths();
    inputs.push_back(typ);
    const std::string reference = makeTempDir();
    std::vector<std::string> mkgmapArgs{"--family-id=4321", "--product-id=7", "--gmapsupp"};
    mkgmapArgs.insert(mkgmapArgs.end(), inputs.begin(), inputs.end());
    ASSERT_EQ(mkgmap(mkgmapArgs, reference).exitCode, 0);
    // mkgmap's own gmapsupp of the same tiles and TYP is the reference for every subfile trevask20
    // writes.
    const auto expected = subfilesOf(readFile(fs::path(reference) / "gmapsupp.img"));

    const std::string ours = makeTempDir();
    std::vector<std::string> args{"-l"};
    args.insert(args.end(), inputs.begin(), inputs.end());
    args.insert(args.end(), {"-m", "Styled"});
    const ProcessResult r = run(TREVASK20_PATH, args, ours);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const Bytes image = readFile(fs::path(ours) / "GMAPSUPP.IMG");
    const auto written = subfilesOf(image);
    ASSERT_TRUE(written.count("000MYTYP.TYP")) << "the TYP subfile, named as mkgmap names it";
    // 16 is five subfiles from each of the three tiles, plus the TYP.
    EXPECT_EQ(written.size(), 16u) << "five subfiles of each of three tiles, and the TYP";
    for (const auto& [name, data] : written) {
        ASSERT_TRUE(expected.count(name)) << name << " is not in mkgmap's gmapsupp";
        EXPECT_EQ(data, expected.at(name)) << name;
    }
    // The product sits in the low 16 bits and the family in the high 16: 7 | (4321 << 16) is
    // 283181063.
    const uint32_t styled = 7 | (4321u << 16);
    EXPECT_EQ(productCodesIn(productListOf(image, "MAPSUNLO"), 'L'), std::vector<uint32_t>(3, styled));
    for (uint32_t code : productCodesIn(productListOf(image, "MAPSUNLO"), 'F'))
        EXPECT_EQ(code, styled);

    const std::string readBack = makeTempDir();
    // mkgmap takes trevask20's image as an input, and every subfile must come back byte for byte.
    ASSERT_EQ(mkgmap({"--gmapsupp", fs::path(ours) / "GMAPSUPP.IMG"}, readBack).exitCode, 0);
    const Bytes again = readFile(fs::path(readBack) / "gmapsupp.img");
    const auto reread = subfilesOf(again);
    for (const auto& [name, data] : written) {
        ASSERT_TRUE(reread.count(name)) << name << " was not read back by mkgmap";
        EXPECT_EQ(reread.at(name), data) << name;
    }
    EXPECT_EQ(productCodesIn(productListOf(again, "MAKEGMAP"), 'F'), std::vector<uint32_t>{styled})
        << "mkgmap took the family from the product list";

    std::vector<std::string> trevaskArgs{"-l"};
    trevaskArgs.insert(trevaskArgs.end(), inputs.begin(), inputs.end());
    const std::string refused = makeTempDir();
    const ProcessResult trevaskRun = run(TREVASK_PATH, trevaskArgs, refused);
    // trevask is expected to end with exit code 2, naming the TYP file, and to leave its folder
    // empty.
    EXPECT_EQ(trevaskRun.exitCode, 2);
    EXPECT_TRUE(contains(trevaskRun.output, "Not a valid file: ")) << "it names the TYP file:\n" << trevaskRun.output;
    EXPECT_TRUE(fs::is_empty(refused));
}

// A container of one map whose RGN subfile is `rgnSize` bytes; with `sparse`
// only the directory says so and the file is stretched to that length
// without data, so a set of several GB costs no disk.
void writeBigMap(const fs::path& path, const std::string& name, uint32_t rgnSize, bool sparse)
{
    // When `sparse`, the RGN carries no bytes in the built container, and lastSubfileSize makes
    // the directory claim rgnSize for it instead.
    FixtureContainer c;
    c.mapName = name;
    c.subfiles = {{"TRE", treSubfile(200, 0x74, 0), ""},
                  {"LBL", patternBytes(300, 2), ""},
                  {"RGN", patternBytes(sparse ? 0 : rgnSize, 3), ""}};
    if (sparse) {
        // Its blocks listed in full, its bytes a hole in the file; blocks of
        // 64 KB keep the list of a large RGN within 16-bit block numbers.
        c.blockSize = 65536;
        c.lastSubfileSize = rgnSize;
    }
    Bytes bytes = buildContainer(c);
    writeFile(path, bytes);
    if (sparse)
        fs::resize_file(path, bytes.size() + rgnSize);
}

// Beyond 65535 blocks of 2048 bytes (about 128 MB) the set takes larger
// blocks and every subfile reads back whole; beyond 65535 blocks of 64 KB
// (4 GB, a FAT32 card's limit) it is refused before anything is written.
TEST(Trevask20LargeSets, LargerBlocksUpToFourGigabytes)
{
    const std::string sources = makeTempDir();
    std::vector<std::string> args{"-l"};
    // Ten maps of 14,000,000 RGN bytes make 140,000,000 bytes, more than 65535 blocks of 2048
    // (134,215,680), which forces the larger block size.
    for (int i = 0; i < 10; ++i) {
        const std::string path = sources + "/big" + std::to_string(i) + ".img";
        writeBigMap(path, std::to_string(70000001 + i), 14'000'000, true);
        args.push_back(path);
    }
    const std::string folder = makeTempDir();
    const ProcessResult r = run(TREVASK20_PATH, args, folder);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const Bytes image = readFile(fs::path(folder) / "GMAPSUPP.IMG");
    // The block size is 2 raised to the sum of the header bytes at 0x61 and 0x62, so 4096 means
    // they add up to 12.
    EXPECT_EQ(size_t{1} << (image[0x61] + image[0x62]), 4096u);
    const auto written = subfilesOf(image);
    // 30 is three subfiles (TRE, LBL, RGN) for each of the ten maps.
    EXPECT_EQ(written.size(), 30u);
    for (int i = 0; i < 10; ++i) {
        const auto original = subfilesOf(readFile(sources + "/big" + std::to_string(i) + ".img"));
        for (const auto& [name, data] : original)
            EXPECT_TRUE(written.count(name) && written.at(name) == data) << name;
    }
    fs::remove_all(folder);

    const std::string huge = makeTempDir();
    std::vector<std::string> hugeArgs{"-l"};
    for (int i = 0; i < 3; ++i) {
        const std::string path = huge + "/huge" + std::to_string(i) + ".img";
        // Three RGNs of 1.5 GB make 4.5 GB, above 65535 blocks of 64 KB (4,294,901,760 bytes).
        writeBigMap(path, std::to_string(71000001 + i), 1'500'000'000, true);
        hugeArgs.push_back(path);
    }
    const std::string hugeFolder = makeTempDir();
    const ProcessResult refused = run(TREVASK20_PATH, hugeArgs, hugeFolder);
    EXPECT_EQ(refused.exitCode, 2) << refused.output;
    EXPECT_TRUE(contains(refused.output, "an image file on a FAT32 card holds at most 4 GB")) << refused.output;
    // The refusal must come before any output, so the folder stays empty.
    EXPECT_TRUE(fs::is_empty(hugeFolder));
    fs::remove_all(huge);
    fs::remove_all(sources);
}

TEST(Trevask20Program, BadCommandLinesEndWithTwoAndWriteNothing)
{
    // Each command line is invalid: an unknown option, -l with no maps, a bare -s, or -i together
    // with -e.
    const std::vector<std::string> cases[] = {{"-q", "a.img"}, {"-l"}, {"-s", "-l", "a.img"}, {"-i", "-e"}};
    for (const auto& args : cases) {
        const std::string folder = makeTempDir();
        const ProcessResult r = run(TREVASK20_PATH, args, folder);
        EXPECT_EQ(r.exitCode, 2) << r.output;
        EXPECT_TRUE(contains(r.output, "trevask20 --help lists the options\n")) << r.output;
        EXPECT_TRUE(fs::is_empty(folder));
    }
    // An input that cannot be opened also ends with exit code 2 and names the file.
    const ProcessResult missingFile = run(TREVASK20_PATH, {"-l", "/no/such/map.img"});
    EXPECT_EQ(missingFile.exitCode, 2) << missingFile.output;
    EXPECT_TRUE(contains(missingFile.output, "Could not open file: /no/such/map.img")) << missingFile.output;

    const ProcessResult help = run(TREVASK20_PATH, {"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(contains(help.output, "trevask20 [-tPORT] [options] map_file1 map_file2..\n")) << help.output;
    const ProcessResult version = run(TREVASK20_PATH, {"--version"});
    EXPECT_EQ(version.exitCode, 0);
    // TREVASK_VERSION must be a string literal, since it is joined to the surrounding literals at
    // compile time.
    EXPECT_TRUE(contains(version.output, "trevask20 " TREVASK_VERSION "\n")) << version.output;
}

}  // namespace
