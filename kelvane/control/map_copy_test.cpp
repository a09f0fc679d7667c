// Copy Maps and the move of a created image, with every file call failing in
// turn (an I/O error, a full card, an interruption): each ends whole, or says
// it failed with the card's old files as they were and no temporary file left.
#include "kelvane/control/map_copy_test.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <set>
#include <string>

#include "kelvane/control/map_copy.h"
#include "trevask/files/testing/file_faults.h"

Q_DECLARE_METATYPE(std::errc)

namespace {

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A map of a few hundred kilobytes, its bytes told apart by `seed`.
QByteArray mapBytes(int seed)
{
    QByteArray bytes(300'000 + seed, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 13 + seed + i / 4096);
    return bytes;
}

QStringList filesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

void addErrors()
{
    QTest::addColumn<std::errc>("error");
    QTest::newRow("EIO") << std::errc::io_error;
    QTest::newRow("ENOSPC") << std::errc::no_space_on_device;
    QTest::newRow("EINTR") << std::errc::interrupted;
}

}  // namespace

void MapCopyTest::copyKeepsTheCardsFileUntilItsReplacementIsWhole_data()
{
    addErrors();
}

// Two maps onto a card that holds an older a.img: a map either arrives whole
// or is named as failed, its old file (if any) unchanged. An interrupted call
// is made again, so nothing fails then.
void MapCopyTest::copyKeepsTheCardsFileUntilItsReplacementIsWhole()
{
    QFETCH(std::errc, error);
    const QByteArray a = mapBytes(1);
    const QByteArray b = mapBytes(2);
    const QByteArray oldA("the card's older a.img");
    std::set<std::string> failedCalls;
    for (int n = 1;; ++n) {
        const QByteArray where = "call " + QByteArray::number(n);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir("from") && QDir(dir.path()).mkdir("card"));
        const QString card = dir.filePath("card");
        QVERIFY(writeFile(dir.filePath("from/a.img"), a) && writeFile(dir.filePath("from/b.img"), b));
        QVERIFY(writeFile(dir.filePath("card/a.img"), oldA));
        CopyResult result;
        std::string call;
        {
            FileFaults faults(n, error);
            result = copyMaps({dir.filePath("from/a.img"), dir.filePath("from/b.img")}, card);
            call = faults.failedCall();
        }
        QCOMPARE(readAll(dir.filePath("from/a.img")), a);
        if (call.empty()) {
            QCOMPARE(result.copied, 2);
            QCOMPARE(readAll(dir.filePath("card/a.img")), a);
            QCOMPARE(readAll(dir.filePath("card/b.img")), b);
            break;
        }
        failedCalls.insert(call);
        const QByteArray what = where + ", failing " + QByteArray::fromStdString(call);
        // An interruption is retried; a reservation is only a hint.
        if (error == std::errc::interrupted || call == "reserve")
            QVERIFY2(result.failed.isEmpty(), what.constData());
        QCOMPARE(result.copied + result.failed.size(), 2);
        // Each map that failed is named with the system's reason.
        QCOMPARE(result.reasons.size(), result.failed.size());
        for (const QString& reason : result.reasons)
            QVERIFY2(reason == QString::fromLocal8Bit(std::make_error_code(error).message()), what.constData());
        const bool aFailed = result.failed.contains("a.img");
        const bool bFailed = result.failed.contains("b.img");
        // Only the folder's flush comes after the rename: the new file is
        // then in place, but the copy still counts as failed.
        if (call == "flush folder") {
            QVERIFY2(readAll(dir.filePath("card/a.img")) == a, what.constData());
            QVERIFY2(readAll(dir.filePath("card/b.img")) == b, what.constData());
            QCOMPARE(filesIn(card), (QStringList{"a.img", "b.img"}));
            continue;
        }
        QVERIFY2(readAll(dir.filePath("card/a.img")) == (aFailed ? oldA : a), what.constData());
        if (bFailed) {
            QVERIFY2(!QFile::exists(dir.filePath("card/b.img")), what.constData());
            QCOMPARE(filesIn(card), QStringList{"a.img"});
        } else {
            QVERIFY2(readAll(dir.filePath("card/b.img")) == b, what.constData());
            QCOMPARE(filesIn(card), (QStringList{"a.img", "b.img"}));
        }
    }
    if (error != std::errc::interrupted)
        QCOMPARE(failedCalls, (std::set<std::string>{"open", "create", "reserve", "copy", "read", "flush", "close",
                                                     "rename", "flush folder"}));
}

void MapCopyTest::moveKeepsTheOldImageUntilTheNewOneIsWhole_data()
{
    QTest::addColumn<QString>("targetRoot");
    QTest::addColumn<std::errc>("error");
    // /dev/shm is a file system of its own on Linux: the image is copied beside the target.
    for (const QString& root : {QDir::tempPath(), QStringLiteral("/dev/shm")})
        for (const auto& [name, error] : {std::pair{"EIO", std::errc::io_error},
                                          std::pair{"ENOSPC", std::errc::no_space_on_device},
                                          std::pair{"EINTR", std::errc::interrupted}})
            QTest::addRow("%s, %s", qPrintable(root == QDir::tempPath() ? QStringLiteral("same file system")
                                                                         : QStringLiteral("across file systems")),
                          name)
                << root << error;
}

// The created image moves over an older one on the card: the older one stays
// until the new one is whole there, and nothing else is left on the card.
void MapCopyTest::moveKeepsTheOldImageUntilTheNewOneIsWhole()
{
    QFETCH(QString, targetRoot);
    QFETCH(std::errc, error);
    if (!QFileInfo(targetRoot).isWritable())
        QSKIP("no writable folder there");
    const QByteArray image = mapBytes(3);
    for (int n = 1;; ++n) {
        QTemporaryDir work;
        QTemporaryDir card(targetRoot + QStringLiteral("/kelvane-card-XXXXXX"));
        QVERIFY(writeFile(work.filePath("GMAPSUPP.IMG"), image));
        QVERIFY(writeFile(card.filePath("GMAPSUPP.IMG"), "old image"));
        QString reason;
        bool moved = false;
        std::string call;
        {
            FileFaults faults(n, error);
            moved = moveCombinedFile(work.path(), card.path(), &reason);
            call = faults.failedCall();
        }
        const QByteArray what = "call " + QByteArray::number(n) + ", failing " + QByteArray::fromStdString(call) +
                                ": " + reason.toUtf8();
        QCOMPARE(filesIn(card.path()), QStringList{"GMAPSUPP.IMG"});
        if (call.empty()) {
            QVERIFY2(moved, qPrintable(reason));
            QCOMPARE(readAll(card.filePath("GMAPSUPP.IMG")), image);
            break;
        }
        if (error == std::errc::interrupted)
            QVERIFY2(moved, what.constData());
        if (moved || call == "flush folder") {
            QVERIFY2(readAll(card.filePath("GMAPSUPP.IMG")) == image, what.constData());
        } else {
            QVERIFY2(readAll(card.filePath("GMAPSUPP.IMG")) == "old image", what.constData());
            QVERIFY2(reason.endsWith(QString::fromStdString(std::make_error_code(error).message())), what.constData());
        }
    }
}
