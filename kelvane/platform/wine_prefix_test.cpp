/*
 * Checks WinePrefix against a temporary prefix with real dosdevices links: a relative one to
 * drive_c, one to the host root and one that dangles. It also checks that WINEPREFIX is read from
 * the environment, with a fallback under the home folder.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "kelvane/platform/wine_prefix.h"

namespace {

TEST(KelvaneWinePrefix, TranslatesWindowsPathsThroughTheDriveLinks)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.path();
    ASSERT_TRUE(QDir().mkpath(root + "/drive_c/Garmin/Maps"));
    ASSERT_TRUE(QDir().mkpath(root + "/dosdevices"));
    ASSERT_TRUE(QFile::link("../drive_c", root + "/dosdevices/c:"));
    ASSERT_TRUE(QFile::link("/", root + "/dosdevices/z:"));
    ASSERT_TRUE(QFile::link(root + "/nowhere", root + "/dosdevices/d:"));
    // The expected paths use the canonical drive_c path, because toHostPath resolves links,
    // including a temporary folder that sits behind one.
    const QString c = QDir(root + "/drive_c").canonicalPath();
    WinePrefix prefix(root);

    struct Case {
        const char* windows;
        QString host;
    } cases[] = {
        {"C:\\Garmin\\Maps\\", c + "/Garmin/Maps/"},
        {"c:\\GARMIN\\maps\\00001234.img", c + "/Garmin/Maps/00001234.img"},  // letter case as on disk
        {"C:\\Garmin\\New Folder\\x.img", c + "/Garmin/New Folder/x.img"},    // kept as written when absent
        {"C:\\", c + "/"},
        {"Z:\\tmp", "/tmp"},
        {"D:\\maps", ""},  // dangling drive link
        {"E:\\maps", ""},  // no drive link
        {"/home/x/maps/a.img", ""},
        {"maps\\a.img", ""},
    };
    for (const Case& k : cases)
        EXPECT_EQ(prefix.toHostPath(k.windows), k.host) << k.windows;
}

TEST(KelvaneWinePrefix, FollowsWineprefixFromTheEnvironment)
{
    // The variable is unset afterwards, which also checks the fallback and keeps WINEPREFIX from
    // leaking into later tests.
    qputenv("WINEPREFIX", "/srv/wine");
    EXPECT_EQ(WinePrefix::fromEnvironment().systemRegPath(), "/srv/wine/system.reg");
    qunsetenv("WINEPREFIX");
    EXPECT_TRUE(WinePrefix::fromEnvironment().root().endsWith("/.wine"));
}

}  // namespace
