// A card as target: how it is shown, the names used on it, what is refused and said, and
// the folder and backup steps on real folders.
#include "kelvane/control/card_target_test.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <set>

#include "kelvane/control/card_target.h"
#include "kelvane/control/map_copy.h"
#include "trevask/files/testing/file_faults.h"

namespace {

constexpr qint64 GiB = GB;

RemovableVolume card(const QString& label, const QString& type, const QString& version, qint64 freeBytes,
                     const QString& mount = QStringLiteral("/media/user/4A2B-1C3D"))
{
    RemovableVolume v;
    v.id = QStringLiteral("/org/freedesktop/UDisks2/block_devices/sdb1");
    v.label = label;
    v.fileSystem = type;
    v.fileSystemVersion = version;
    v.size = 8 * GB;
    v.mountPoint = mount;
    v.freeBytes = freeBytes;
    return v;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

}  // namespace

Q_DECLARE_METATYPE(RemovableVolume)

void CardTargetTest::volumeText_data()
{
    QTest::addColumn<RemovableVolume>("volume");
    QTest::addColumn<QString>("text");
    QTest::newRow("FAT32 card") << card("GARMIN", "vfat", "FAT32", qint64(3.1 * GB)) << "GARMIN (FAT32, 3.1 GB free)";
    QTest::newRow("vfat without version") << card("GARMIN", "vfat", "", qint64(3.149 * GB)) << "GARMIN (FAT, 3.1 GB free)";
    QTest::newRow("exFAT, megabytes") << card("MAPS", "exfat", "1.0", 850 * MB + 400'000) << "MAPS (exFAT, 850 MB free)";
    QTest::newRow("no label: the mount point's name")
        << card("", "vfat", "FAT16", 12 * KB + 12) << "4A2B-1C3D (FAT16, 12 kB free)";
    QTest::newRow("other file system in capitals")
        << card("DATA", "ext4", "1.0", 20 * GB) << "DATA (EXT4, 20.0 GB free)";
    QTest::newRow("a nearly full card") << card("GARMIN", "vfat", "FAT32", 512) << "GARMIN (FAT32, 512 bytes free)";
    QTest::newRow("free space unknown") << card("GARMIN", "vfat", "FAT32", -1) << "GARMIN (FAT32)";
}

void CardTargetTest::volumeText()
{
    QFETCH(RemovableVolume, volume);
    QTEST(::volumeText(volume), "text");
}

void CardTargetTest::folderAndImageNames_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("image");
    QTest::newRow("empty card") << QStringList{} << "Garmin"
                                << "GMAPSUPP.IMG";
    QTest::newRow("capitals kept") << QStringList{"DCIM", "GARMIN", "GMAPSUPP.IMG"} << "GARMIN"
                                   << "GMAPSUPP.IMG";
    QTest::newRow("small letters kept") << QStringList{"garmin", "gmapsupp.img"} << "garmin"
                                        << "gmapsupp.img";
    QTest::newRow("look-alikes are not it") << QStringList{"Garmin2", "GMAPSUPP.IMG.bak", "xgarmin"} << "Garmin"
                                            << "GMAPSUPP.IMG";
}

void CardTargetTest::folderAndImageNames()
{
    QFETCH(QStringList, entries);
    QTEST(mapFolderName(entries), "folder");
    QTEST(imageName(entries), "image");
}

void CardTargetTest::refusal_data()
{
    QTest::addColumn<RemovableVolume>("volume");
    QTest::addColumn<qint64>("setBytes");
    QTest::addColumn<QString>("message");
    const RemovableVolume fat = card("GARMIN", "vfat", "FAT32", 64 * GB);
    const RemovableVolume exfat = card("GARMIN", "exfat", "1.0", 64 * GB);
    QTest::newRow("fits") << fat << 2 * GB << QString();
    QTest::newRow("just under 4 GiB on FAT32") << fat << 4 * GiB - 1 << QString();
    QTest::newRow("4 GiB on FAT32")
        << fat << 4 * GiB
        << "GMAPSUPP.IMG cannot be written to GARMIN: the map set is 4.0 GB, and a FAT32 card takes no file "
           "of 4 GB or more. Tick fewer maps, or format the card as exFAT.";
    QTest::newRow("5 GB on exFAT") << exfat << 5 * GB << QString();
    QTest::newRow("card too full")
        << card("GARMIN", "vfat", "FAT32", qint64(1.2 * GB)) << qint64(1.5 * GB)
        << "GMAPSUPP.IMG cannot be written to GARMIN: the map set needs 1.5 GB and the card has 1.2 GB free. "
           "Make room on the card, or tick fewer maps.";
    QTest::newRow("exactly the free space")
        << card("GARMIN", "vfat", "FAT32", 1'000'000) << qint64{1'000'000} << QString();
    QTest::newRow("free space unknown: trevask20 checks") << card("GARMIN", "vfat", "FAT32", -1) << 3 * GB << QString();
}

void CardTargetTest::refusal()
{
    QFETCH(RemovableVolume, volume);
    QFETCH(qint64, setBytes);
    QTEST(cardRefusal(volume, setBytes), "message");
}

void CardTargetTest::messages()
{
    const RemovableVolume v = card("GARMIN", "vfat", "FAT32", GB);
    const QString image = QStringLiteral("/media/user/GARMIN/Garmin/GMAPSUPP.IMG");
    QCOMPARE(existingImageText(image, QDateTime(QDate(2026, 3, 12), QTime(14, 2)), qint64(1.234 * GB)),
             QStringLiteral("/media/user/GARMIN/Garmin/GMAPSUPP.IMG is already there, of 12 Mar 2026 14:02, "
                            "1.2 GB.\n\nKeep it as GMAPSUPP.IMG.bak, or replace it?"));
    QCOMPARE(cardImageText(image, v), QStringLiteral("File /media/user/GARMIN/Garmin/GMAPSUPP.IMG created on GARMIN."
                                                     "\n\nEject the card before you pull it out."));
    QCOMPARE(ejectedText(v), QStringLiteral("GARMIN is ejected: the card can be pulled out now."));
}

void CardTargetTest::mapFolderIsMadeOrFound_data()
{
    QTest::addColumn<QString>("existing");
    QTest::addColumn<QString>("expected");
    QTest::newRow("made when missing") << QString() << "Garmin";
    QTest::newRow("GARMIN used as it is") << "GARMIN"
                                          << "GARMIN";
    QTest::newRow("garmin used as it is") << "garmin"
                                          << "garmin";
}

void CardTargetTest::mapFolderIsMadeOrFound()
{
    QFETCH(QString, existing);
    QFETCH(QString, expected);
    QTemporaryDir card;
    if (!existing.isEmpty())
        QVERIFY(QDir(card.path()).mkdir(existing));
    QString error;
    QCOMPARE(prepareMapFolder(card.path(), &error), card.filePath(expected));
    QVERIFY(error.isEmpty());
    QCOMPARE(QDir(card.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{expected});

    // A card that takes no folder (a file in the way of the mount point) says why.
    QTemporaryDir other;
    const QString notAFolder = other.filePath("file");
    QVERIFY(writeFile(notAFolder, "x"));
    QVERIFY(prepareMapFolder(notAFolder, &error).isEmpty());
    QVERIFY2(error.contains("cannot be made"), qPrintable(error));
}

void CardTargetTest::backupAndRestore()
{
    QTemporaryDir folder;
    const QString image = folder.filePath("GMAPSUPP.IMG");
    QVERIFY(writeFile(image, "old image"));
    QVERIFY(writeFile(image + ".bak", "older backup"));
    QString error;
    QVERIFY(keepAsBackup(image, &error));
    QVERIFY(!QFile::exists(image));
    QCOMPARE(readAll(image + ".bak"), QByteArray("old image"));

    // A run that left a new image: the backup stays a backup.
    QVERIFY(writeFile(image, "new image"));
    QVERIFY(restoreBackup(image));
    QCOMPARE(readAll(image), QByteArray("new image"));
    QCOMPARE(readAll(image + ".bak"), QByteArray("old image"));

    // A failed run left none: the old image gets its name back.
    QVERIFY(QFile::remove(image));
    QVERIFY(restoreBackup(image, &error));
    QCOMPARE(readAll(image), QByteArray("old image"));
    QVERIFY(!QFile::exists(image + ".bak"));

    QVERIFY(!keepAsBackup(folder.filePath("none.img"), &error));
    QVERIFY(!error.isEmpty());
}

// The backup and its restore with every file call failing in turn: each either did its
// rename, or says why and left both names as they were.
void CardTargetTest::backupAndRestoreSurviveEveryFailingCall()
{
    for (const std::errc errc : {std::errc::io_error, std::errc::read_only_file_system}) {
        std::set<std::string> failed;
        for (int n = 1;; ++n) {
            const QByteArray what = "call " + QByteArray::number(n) + ", " +
                                    QByteArray::fromStdString(std::make_error_code(errc).message());
            QTemporaryDir folder;
            const QString image = folder.filePath("GMAPSUPP.IMG");
            QVERIFY(writeFile(image, "old image"));
            QVERIFY(writeFile(image + ".bak", "older backup"));
            QString error;
            bool kept = false;
            std::string call;
            {
                FileFaults faults(n, errc);
                kept = keepAsBackup(image, &error);
                call = faults.failedCall();
            }
            if (call.empty()) {
                QVERIFY2(kept, qPrintable(error));
                break;
            }
            failed.insert(call);
            QVERIFY2(!kept && !error.isEmpty(), what.constData());
            QVERIFY2(readAll(image) == "old image", what.constData());
        }
        QCOMPARE(failed, (std::set<std::string>{"rename", "flush folder"}));

        failed.clear();
        for (int n = 1;; ++n) {
            const QByteArray what = "call " + QByteArray::number(n);
            QTemporaryDir folder;
            const QString image = folder.filePath("GMAPSUPP.IMG");
            QVERIFY(writeFile(image + ".bak", "old image"));
            QString error;
            bool restored = false;
            std::string call;
            {
                FileFaults faults(n, errc);
                restored = restoreBackup(image, &error);
                call = faults.failedCall();
            }
            if (call.empty()) {
                QVERIFY2(restored, qPrintable(error));
                QCOMPARE(readAll(image), QByteArray("old image"));
                break;
            }
            failed.insert(call);
            if (call == "flush folder") {
                // The rename is done: the image has its name back, unconfirmed by the card.
                QVERIFY2(restored && readAll(image) == "old image", what.constData());
                continue;
            }
            QVERIFY2(!restored, what.constData());
            QCOMPARE(error, QString::fromLocal8Bit(std::make_error_code(errc).message()));
            QVERIFY2(readAll(image + ".bak") == "old image" && !QFile::exists(image), what.constData());
        }
        QCOMPARE(failed, (std::set<std::string>{"rename", "flush folder"}));
    }
}

void CardTargetTest::copiesAreFlushed()
{
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir("from") && QDir(dir.path()).mkdir("card"));
    QVERIFY(writeFile(dir.filePath("from/a.img"), "A") && writeFile(dir.filePath("from/b.img"), "B"));
    const CopyResult r = copyMaps({dir.filePath("from/a.img"), dir.filePath("from/b.img")}, dir.filePath("card"));
    QCOMPARE(r.copied, 2);
    QVERIFY(r.failed.isEmpty());
    QCOMPARE(readAll(dir.filePath("card/b.img")), QByteArray("B"));

    QString error;
    QVERIFY(flushToStorage(dir.filePath("card/a.img"), &error));
    QVERIFY(flushToStorage(dir.filePath("card"), &error));
    QVERIFY(!flushToStorage(dir.filePath("card/none.img"), &error));
    QCOMPARE(error, QStringLiteral("No such file or directory"));
}

void CardTargetTest::theMovedImageReplacesTheOldOneWhole_data()
{
    QTest::addColumn<QString>("targetRoot");
    QTest::newRow("same file system: a rename") << QDir::tempPath();
    // /dev/shm is a file system of its own on Linux: the copy beside the target.
    QTest::newRow("across file systems: a copy") << QStringLiteral("/dev/shm");
}

void CardTargetTest::theMovedImageReplacesTheOldOneWhole()
{
    QFETCH(QString, targetRoot);
    if (!QFileInfo(targetRoot).isWritable())
        QSKIP("no writable folder there");
    QTemporaryDir work;
    QTemporaryDir card(targetRoot + QStringLiteral("/kelvane-card-XXXXXX"));
    QVERIFY(writeFile(work.filePath("GMAPSUPP.IMG"), "new image"));
    QVERIFY(writeFile(card.filePath("GMAPSUPP.IMG"), "old image"));
    QString error;
    QVERIFY2(moveCombinedFile(work.path(), card.path(), &error), qPrintable(error));
    QCOMPARE(readAll(card.filePath("GMAPSUPP.IMG")), QByteArray("new image"));
    QCOMPARE(QDir(card.path()).entryList(QDir::Files), QStringList{"GMAPSUPP.IMG"});  // no .part left
    QVERIFY(!QFile::exists(work.filePath("GMAPSUPP.IMG")));

    // Nothing to move: the old image stays as it was.
    QVERIFY(!moveCombinedFile(work.path(), card.path(), &error));
    QCOMPARE(error, QStringLiteral("the file is not there"));
    QCOMPARE(readAll(card.filePath("GMAPSUPP.IMG")), QByteArray("new image"));
}
