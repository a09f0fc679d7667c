// Kelvane's Create File runs the real trevask20 -l in a working folder of Kelvane's own; the
// image reaches the folder picked in the dialog only once trevask20 has ended with 0, and it
// is the image trevask -l writes for the same tiles (the header's date and time aside). When
// trevask20 fails, the folder keeps what it held and the working folder goes.
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

// Through the include folders of the libraries linked below.
#include "kelvane/forms/main_window.h"
#include "kelvane/forms/testing/fake_dialogs.h"
#include "kelvane/platform/registry_backend.h"
#include "tests/support/kelvane_images.h"

namespace {

// Kelvane's working folders: where QDir::tempPath() points, named kelvane-*.
QStringList workingFolders(const QString& tempRoot)
{
    return QDir(tempRoot).entryList({"kelvane-*"}, QDir::Dirs | QDir::NoDotAndDotDot);
}

}  // namespace

class KelvaneCreateFileTest : public QObject {
    Q_OBJECT
private slots:
    void createFileMovesTrevask20sImageAfterSuccessOnly_data()
    {
        QTest::addColumn<bool>("tileGoneBeforeTheRun");
        QTest::addColumn<QString>("caption");
        QTest::newRow("trevask20 writes the image") << false << "Finished.";
        QTest::newRow("a tile is gone: trevask20 fails") << true << "Failed with exit code 2.";
    }

    void createFileMovesTrevask20sImageAfterSuccessOnly()
    {
        QFETCH(bool, tileGoneBeforeTheRun);
        QFETCH(QString, caption);
        QTemporaryDir dir;
        const QString tempRoot = dir.filePath("tmp");
        QVERIFY(QDir().mkpath(tempRoot));
        const QByteArray savedTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", tempRoot.toLocal8Bit());  // Kelvane's working folder lands where the test sees it
        auto restoreTmp = qScopeGuard([&] { qputenv("TMPDIR", savedTmp); });

        QStringList tiles;
        QFile list(dir.filePath("tiles.kvl"));
        QVERIFY(list.open(QIODevice::WriteOnly));
        list.write("kelvane Auto\r\n");  // the port trevask20 finds itself, unused with -l
        for (const char* tile : {"63240003.img", "63240001.img", "63240002.img"}) {
            tiles << dir.filePath(tile);
            QVERIFY(QFile::copy(QStringLiteral(TREVASK_TILES "/") + tile, tiles.last()));
            list.write(tiles.last().toLocal8Bit() + "\r\n");
        }
        list.close();
        const QString target = dir.filePath("card");
        QVERIFY(QDir().mkpath(target));
        QFile older(target + "/GMAPSUPP.IMG");
        QVERIFY(older.open(QIODevice::WriteOnly));
        older.write("older image");
        older.close();

        FakeDialogs dialogs;
        RegistryBackend registry(dir.filePath("prefix/system.reg"), dir.filePath("store.reg"));
        MainWindow window(dialogs, registry, WinePrefix(dir.filePath("prefix")), QStringLiteral(TREVASK_BIN_DIR));
        window.show();
        QVERIFY(window.startUp(dir.filePath("tiles.kvl")));
        QVERIFY2(window.windowTitle().endsWith("(Using trevask20)"), qPrintable(window.windowTitle()));
        QCOMPARE(window.grid().rowCount(), 3);
        window.findChild<QPushButton*>("cmdSelectAll")->click();
        window.findChild<QCheckBox*>("chkCreateFile")->setChecked(true);
        auto* create = window.findChild<QPushButton*>("cmdCreateFile");
        QVERIFY(create->isVisible() && create->isEnabled());
        if (tileGoneBeforeTheRun)
            QVERIFY(QFile::remove(tiles[1]));

        dialogs.folderAnswers.push_back(target);
        dialogs.whileFolderDialogOpen = [&] {
            // trevask20 ends while the dialog is still open; nothing may have moved yet.
            QTRY_COMPARE_WITH_TIMEOUT(window.outputWindow()->windowTitle(), caption, 60000);
            QCOMPARE(readAll(target + "/GMAPSUPP.IMG"), QByteArray("older image"));
            const QStringList work = workingFolders(tempRoot);
            QCOMPARE(work.size(), 1);
            QCOMPARE(QFile::exists(tempRoot + "/" + work[0] + "/GMAPSUPP.IMG"), !tileGoneBeforeTheRun);
        };
        create->click();
        QCOMPARE(dialogs.folderTitles, QStringList{"Choose folder to create GMAPSUPP.IMG into"});
        QTRY_VERIFY(workingFolders(tempRoot).isEmpty());  // nothing left behind
        QVERIFY(!QFile::exists(QStringLiteral(TREVASK_BIN_DIR "/GMAPSUPP.IMG")));

        if (tileGoneBeforeTheRun) {
            QCOMPARE(readAll(target + "/GMAPSUPP.IMG"), QByteArray("older image"));
            QVERIFY(dialogs.messages.isEmpty());
            return;
        }
        QCOMPARE(dialogs.messages.size(), 1);
        QCOMPARE(dialogs.messages[0].title, QString("Success"));

        // trevask -l on the same tiles writes the same image.
        const QString reference = dir.filePath("reference");
        QVERIFY(QDir().mkpath(reference));
        const ProcessResult r = runTrevaskList(QStringLiteral(TREVASK_BIN_DIR), tiles, reference);
        QVERIFY2(r.exitCode == 0, r.output.c_str());
        const QByteArray ours = readAll(target + "/GMAPSUPP.IMG");
        const QByteArray theirs = readAll(reference + "/GMAPSUPP.IMG");
        QVERIFY(ours.size() > 10000);
        QCOMPARE(ours.size(), theirs.size());
        QVERIFY2(withoutDate(ours) == withoutDate(theirs), "Create File's image differs from trevask -l's");
    }
};

QTEST_MAIN(KelvaneCreateFileTest)
#include "kelvane_create_file_e2e_test.moc"
