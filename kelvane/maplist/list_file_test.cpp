#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>

#include "kelvane/maplist/list_file.h"
#include "kelvane/maplist/testing/test_support.h"
#include "kelvane/platform/wine_prefix.h"
#include "trevask/files/file_calls.h"
#include "trevask/files/testing/file_faults.h"

using namespace kelvane_test;

namespace {

TEST(KelvaneListFile, HeaderLineNamesPortKindAndMapset)
{
    struct Case {
        PortKind kind;
        const char* com;
        bool checked;
        const char* name;
        const char* line;
    } cases[] = {
        {PortKind::Auto, "", false, "", "kelvane Auto"},
        {PortKind::Com, "COM2", true, "My Maps", "kelvane COM2 mapset:1 My Maps"},
        {PortKind::Usb, "", false, "Topo", "kelvane USB mapset:0 Topo"},
        {PortKind::Mem, "", true, "", "kelvane mem"},
        {PortKind::None, "", false, "", "kelvane "},
    };
    for (const Case& c : cases)
        EXPECT_EQ(listHeaderLine(c.kind, c.com, c.checked, c.name), c.line);
}

TEST(KelvaneListFile, ReadsHeadersWhateverTheirCase)
{
    struct Case {
        const char* header;
        PortKind kind;
        const char* com;
        std::optional<int> check;
        std::optional<QString> name;
    } cases[] = {
        {"KELVANE usb", PortKind::Usb, "", {}, {}},
        {"kelvane Auto", PortKind::Auto, "", {}, {}},
        {"kelvane com12", PortKind::Com, "COM1", {}, {}},
        {"Kelvane mem mapset:1 My Maps", PortKind::Mem, "", 1, QString("My Maps")},
        {"kelvane COM3 mapset:x Name", PortKind::Com, "COM3", {}, QString("Name")},
        {"kelvane xyz MAPSET:1 Upper", PortKind::None, "", {}, {}},
        {"kelvane", PortKind::None, "", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        ListFileContents got = parseListFile(QByteArray(c.header) + "\r\n");
        ASSERT_EQ(got.status, ListFileContents::Ok);
        EXPECT_EQ(got.header.portKind, c.kind);
        EXPECT_EQ(got.header.comPort, c.com);
        EXPECT_EQ(got.header.mapsetCheck, c.check);
        EXPECT_EQ(got.header.mapsetName, c.name);
    }
}

TEST(KelvaneListFile, KeepsMapLinesWithAnyLineEnd)
{
    const QByteArray text =
        "kelvane Auto\r\n/m/a.img\r/m/b.IMG\r\n/m/c.typ \r\n/m/readme.txt\r\n\r\n/m/d.Typ\n/m/e.img";
    ListFileContents got = parseListFile(text);
    EXPECT_EQ(got.mapLines, (QStringList{"/m/a.img", "/m/b.IMG", "/m/d.Typ", "/m/e.img"}));
}

TEST(KelvaneListFile, RejectsFilesWithoutTheWord)
{
    for (const char* text : {"", "\r\nkelvane Auto\r\n", "kelvan Auto\r\n/m/a.img\r\n"})
        EXPECT_EQ(parseListFile(text).status, ListFileContents::InvalidFile) << text;
    QTemporaryDir dir;
    EXPECT_EQ(readListFile(dir.filePath("absent.kvl")).status, ListFileContents::FilenameInvalid);
    EXPECT_EQ(readListFile("").status, ListFileContents::FilenameInvalid);
    // There, but not readable as a file: the name was fine, the content is not a list.
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.kvl"));
    EXPECT_EQ(readListFile(dir.filePath("folder.kvl")).status, ListFileContents::InvalidFile);
    ASSERT_EQ(mkfifo(QFile::encodeName(dir.filePath("pipe.kvl")).constData(), 0600), 0);
    EXPECT_EQ(readListFile(dir.filePath("pipe.kvl")).status,
              ListFileContents::InvalidFile);  // and no wait for a writer
    EXPECT_EQ(InvalidFileText, "Invalid File              ");
    EXPECT_EQ(FilenameInvalidText, "Filename is Invalid       ");
}

TEST(KelvaneListFile, WritesHeaderAndPathsWithCrLfAndReadsThemBack)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("sel.kvl");
    ASSERT_TRUE(writeListFile(path, listHeaderLine(PortKind::Auto, "", false, ""), {"/maps/a.img", "/maps/b.typ"}));
    EXPECT_EQ(readFile(path), "kelvane Auto\r\n/maps/a.img\r\n/maps/b.typ\r\n");
    ListFileContents back = readListFile(path + " ");  // a name with one trailing space is accepted
    EXPECT_EQ(back.status, ListFileContents::Ok);
    EXPECT_EQ(back.header.portKind, PortKind::Auto);
    EXPECT_EQ(back.mapLines, (QStringList{"/maps/a.img", "/maps/b.typ"}));
}

TEST(KelvaneListFile, AnyPortIsSavedAndReadBackAndOlderReadersPassOverIt)
{
    struct Case {
        const char* port;
        const char* header;  // as written, with the map-set part " mapset:1 My Maps" after it
        const char* readBack;
    } cases[] = {
        {"COM3", "kelvane COM3", "COM3"},
        {"com9", "kelvane com9", "COM9"},
        {"/dev/ttyUSB0", "kelvane port:/dev/ttyUSB0", "/dev/ttyUSB0"},
        {"COM10", "kelvane port:COM10", "COM10"},
        {"/dev/serial/by-id/usb-GPS 10%:mapset:1", "kelvane port:/dev/serial/by-id/usb-GPS%2010%25%3Amapset%3A1",
         "/dev/serial/by-id/usb-GPS 10%:mapset:1"},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        const QString path = dir.filePath("sel.kvl");
        const QString header = listHeaderLine(PortKind::Com, c.port, true, "My Maps");
        EXPECT_EQ(header, QString(c.header) + " mapset:1 My Maps");
        ASSERT_TRUE(writeListFile(path, header, {"/maps/a.img"}));
        ListFileContents back = readListFile(path);
        ASSERT_EQ(back.status, ListFileContents::Ok);
        EXPECT_EQ(back.header.portKind, PortKind::Com);
        EXPECT_EQ(back.header.comPort, c.readBack);
        EXPECT_EQ(back.header.mapsetCheck, 1);
        EXPECT_EQ(back.header.mapsetName, QString("My Maps"));
        EXPECT_EQ(back.mapLines, QStringList{"/maps/a.img"});
        // What the original reader takes from the header: the port kind from characters 9
        // to 11, the map set from the first "mapset:". A port beyond COM9 must leave the
        // options alone and the map set intact.
        if (!QString(c.header).contains("port:"))
            continue;
        const QString kind = header.mid(8, 3).toLower();
        for (const char* known : {"aut", "com", "usb", "mem"})
            EXPECT_NE(kind, known);
        EXPECT_EQ(header.mid(header.indexOf("mapset:")), "mapset:1 My Maps");
    }
}

TEST(KelvaneListFile, UnwritableTargetLeavesTheOldFileWhole)
{
    QTemporaryDir dir;
    EXPECT_FALSE(writeListFile(dir.filePath("no/such/dir/x.kvl"), "kelvane Auto", {}));
    EXPECT_FALSE(writeListFile("", "kelvane Auto", {}));
}

// Saving over an older list with every file call failing in turn: the list is either the new
// one, or the old one whole with the system's reason given, and nothing is left beside it.
TEST(KelvaneListFile, EveryFailingCallKeepsTheOldList)
{
    const QStringList paths{"/maps/a.img", "/maps/b.typ"};
    const QByteArray written = "kelvane COM2\r\n/maps/a.img\r\n/maps/b.typ\r\n";
    std::set<std::string> failed;
    for (int n = 1;; ++n) {
        SCOPED_TRACE("call " + std::to_string(n));
        QTemporaryDir dir;
        const QString path = dir.filePath("trip.kvl");
        ASSERT_TRUE(writeFile(path, "kelvane Auto\r\n/old/x.img\r\n"));
        QString error;
        bool saved = false;
        std::string call;
        {
            FileFaults faults(n, std::errc::no_space_on_device);
            saved = writeListFile(path, "kelvane COM2", paths, &error);
            call = faults.failedCall();
        }
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"trip.kvl"});
        if (call.empty()) {
            EXPECT_TRUE(saved);
            EXPECT_EQ(readFile(path), written);
            break;
        }
        failed.insert(call);
        SCOPED_TRACE("failing " + call);
        if (call == "close" && renamesOpenFiles) {
            // Closed only once it is the list, flushed before: nothing lost.
            EXPECT_TRUE(saved) << error.toStdString();
            EXPECT_EQ(readFile(path), written);
            continue;
        }
        EXPECT_FALSE(saved);
        EXPECT_EQ(error, QString::fromLocal8Bit(std::make_error_code(std::errc::no_space_on_device).message()));
        if (call != "flush folder")
            EXPECT_EQ(readFile(path), QByteArray("kelvane Auto\r\n/old/x.img\r\n"));
    }
    EXPECT_EQ(failed, (std::set<std::string>{"create", "write", "flush", "close", "rename", "flush folder"}));
}

TEST(KelvaneListFile, NamesDecideBetweenListAndGdb)
{
    for (const char* list : {"a.kvl", "a.txt", "a.kvl ", "a.txt "})
        EXPECT_TRUE(isListFileName(list)) << list;
    for (const char* other : {"a.KVL", "a.gdb", "a.kvl  ", "kvl"})
        EXPECT_FALSE(isListFileName(other)) << other;
    for (const char* cancelled : {"", "*.kvl; *.gdb", "/x/*.kvl; *.gdb", "/x/*.kvl", "*.gdb", "/y/*.txt"})
        EXPECT_TRUE(isCancelledListPick(cancelled)) << cancelled;
    EXPECT_FALSE(isCancelledListPick("/x/a.kvl"));
}

TEST(KelvaneListFile, RowsForLinesFindFilesAndWindowsPathsThroughThePrefix)
{
    QTemporaryDir dir;
    const QString root = dir.path();
    makeWinePrefix(root, "");
    QDir().mkpath(root + "/drive_c/Maps");
    writeImg(root + "/drive_c/Maps/00000012.img", "Win Topo", "");
    writeFile(root + "/native.typ", "tt");
    WinePrefix prefix(root);
    const QString c = QDir(root + "/drive_c").canonicalPath();

    MapRow win = rowForListedPath("C:\\maps\\00000012.img", prefix);
    EXPECT_EQ(win.tick, TickState::Unticked);
    EXPECT_EQ(win.folder, c + "/Maps/");
    EXPECT_EQ(win.file, "00000012.img");
    EXPECT_TRUE(win.mapName.startsWith(" Win Topo"));
    EXPECT_EQ(win.bytes, "512");

    MapRow typ = rowForListedPath(root + "/native.typ", prefix);
    EXPECT_EQ(typ.mapName, "");
    EXPECT_EQ(typ.bytes, "2");

    MapRow gone = rowForListedPath("Q:\\maps\\x.img", prefix);
    EXPECT_EQ(gone.tick, TickState::Missing);
    EXPECT_EQ(gone.folder, "Q:\\maps\\");
    EXPECT_EQ(gone.bytes, "0");
    MapRow bare = rowForListedPath("x.img", prefix);
    EXPECT_EQ(bare.folder, "");
    EXPECT_EQ(bare.file, "x.img");
}

}  // namespace
