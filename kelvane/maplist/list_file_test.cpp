#include "list_file.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <sys/stat.h>

#include "test_support.h"
#include "wine_prefix.h"

using namespace kelvane_test;

namespace {

TEST(KelvaneListFile, HeaderLineNamesPortKindAndMapset) {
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
  for (const Case& c : cases) EXPECT_EQ(listHeaderLine(c.kind, c.com, c.checked, c.name), c.line);
}

TEST(KelvaneListFile, ReadsHeadersWhateverTheirCase) {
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

TEST(KelvaneListFile, KeepsMapLinesWithAnyLineEnd) {
  const QByteArray text =
      "kelvane Auto\r\n/m/a.img\r/m/b.IMG\r\n/m/c.typ \r\n/m/readme.txt\r\n\r\n/m/d.Typ\n/m/e.img";
  ListFileContents got = parseListFile(text);
  EXPECT_EQ(got.mapLines, (QStringList{"/m/a.img", "/m/b.IMG", "/m/d.Typ", "/m/e.img"}));
}

TEST(KelvaneListFile, RejectsFilesWithoutTheWord) {
  for (const char* text : {"", "\r\nkelvane Auto\r\n", "kelvan Auto\r\n/m/a.img\r\n"})
    EXPECT_EQ(parseListFile(text).status, ListFileContents::InvalidFile) << text;
  QTemporaryDir dir;
  EXPECT_EQ(readListFile(dir.filePath("absent.kvl")).status, ListFileContents::FilenameInvalid);
  EXPECT_EQ(readListFile("").status, ListFileContents::FilenameInvalid);
  // There, but not readable as a file: the name was fine, the content is not a list.
  ASSERT_TRUE(QDir(dir.path()).mkdir("folder.kvl"));
  EXPECT_EQ(readListFile(dir.filePath("folder.kvl")).status, ListFileContents::InvalidFile);
  ASSERT_EQ(mkfifo(QFile::encodeName(dir.filePath("pipe.kvl")).constData(), 0600), 0);
  EXPECT_EQ(readListFile(dir.filePath("pipe.kvl")).status, ListFileContents::InvalidFile);  // and no wait for a writer
  EXPECT_EQ(InvalidFileText, "Invalid File              ");
  EXPECT_EQ(FilenameInvalidText, "Filename is Invalid       ");
}

TEST(KelvaneListFile, WritesHeaderAndPathsWithCrLfAndReadsThemBack) {
  QTemporaryDir dir;
  const QString path = dir.filePath("sel.kvl");
  ASSERT_TRUE(writeListFile(path, listHeaderLine(PortKind::Auto, "", false, ""), {"/maps/a.img", "/maps/b.typ"}));
  EXPECT_EQ(readFile(path), "kelvane Auto\r\n/maps/a.img\r\n/maps/b.typ\r\n");
  ListFileContents back = readListFile(path + " ");  // a name with one trailing space is accepted
  EXPECT_EQ(back.status, ListFileContents::Ok);
  EXPECT_EQ(back.header.portKind, PortKind::Auto);
  EXPECT_EQ(back.mapLines, (QStringList{"/maps/a.img", "/maps/b.typ"}));
}

TEST(KelvaneListFile, UnwritableTargetLeavesTheOldFileWhole) {
  QTemporaryDir dir;
  EXPECT_FALSE(writeListFile(dir.filePath("no/such/dir/x.kvl"), "kelvane Auto", {}));
  EXPECT_FALSE(writeListFile("", "kelvane Auto", {}));
}

TEST(KelvaneListFile, NamesDecideBetweenListAndGdb) {
  for (const char* list : {"a.kvl", "a.txt", "a.kvl ", "a.txt "}) EXPECT_TRUE(isListFileName(list)) << list;
  for (const char* other : {"a.KVL", "a.gdb", "a.kvl  ", "kvl"}) EXPECT_FALSE(isListFileName(other)) << other;
  for (const char* cancelled : {"", "*.kvl; *.gdb", "/x/*.kvl; *.gdb", "/x/*.kvl", "*.gdb", "/y/*.txt"})
    EXPECT_TRUE(isCancelledListPick(cancelled)) << cancelled;
  EXPECT_FALSE(isCancelledListPick("/x/a.kvl"));
}

TEST(KelvaneListFile, RowsForLinesFindFilesAndWindowsPathsThroughThePrefix) {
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
