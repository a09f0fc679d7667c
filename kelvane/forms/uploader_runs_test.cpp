// The runs the uploader panel and the menus start, driven as a user would, offscreen, with a
// fake uploader in the program folder (or a recording runner in its place): runs in the
// output window, erase and test, the receiver's memory and the question before an upload
// that does not fit, debug mode, create-file and copy; also start-up detection, About and
// the accessible names.
#include <QAccessible>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QSemaphore>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QtTest>
#include <optional>

#include "kelvane/control/testing/fake_uploader_record.h"
#include "kelvane/control/receiver_memory.h"
#include "kelvane/control/testing/recording_runner.h"
#include "kelvane/forms/about_dialog.h"
#include "kelvane/forms/main_window.h"
#include "kelvane/forms/testing/fake_dialogs.h"
#include "kelvane/forms/testing/window_fixture.h"
#include "kelvane/maplist/testing/test_support.h"
#include "kelvane/platform/registry_backend.h"
#include "trevask/files/file_calls.h"

using namespace kelvane_test;

// Receives the links the About box opens.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened.append(url); }
};

class UploaderRunsTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> dir;
    FakeDialogs dialogs;
    std::unique_ptr<RegistryBackend> registry;
    std::unique_ptr<MainWindow> window;

    QString path(const QString& name) const { return dir->filePath(name); }
    QString bin() const { return path("bin"); }
    template <typename T = QWidget>
    T* w(const char* name)
    {
        return controlOf<T>(*window, name);
    }
    QAction* action(const char* name) { return w<QAction>(name); }
    // The program folder with the fake uploader under the given names, and a window on it.
    bool openWindow(QStringList uploaders, const QString& commandLine = QString())
    {
        window = openMainWindow(dialogs, *registry, path("prefix"), bin(), uploaders);
        return window && window->startUp(commandLine);
    }
    // Ticks the first `count` of three maps in a folder whose name needs quoting.
    void tickMaps(int count)
    {
        const QString maps = path("my maps/");
        QDir().mkpath(maps);
        for (const char* name : {"a one.img", "b'two.img", "c$(x).img"})
            writeImg(maps + name, name, "", 0, 1000);
        window->loadFolder(maps);
        for (int row = 1; row <= count; ++row)
            window->mapList()->on_MSFlexGrid1_mouseDown(Qt::LeftButton, Qt::NoModifier, row, 0);
    }
    QStringList ticked() const { return window->grid().selectedFullPaths(); }
    QStringList recorded() { return fakeUploaderRecord(path("argv")); }
    OutputWindow* output() { return window->outputWindow(); }
    QString outputText() { return output()->findChild<QPlainTextEdit*>("lblDOSOutput")->toPlainText(); }
    QProgressBar* progress() { return output()->findChild<QProgressBar*>("prgProgress"); }
    void release() { QFile(path("go")).open(QIODevice::WriteOnly); }
    void expectCaption(const QString& caption) { QTRY_COMPARE_WITH_TIMEOUT(output()->windowTitle(), caption, 20000); }
    void fakeTold(const char* name, const QByteArray& value) { qputenv(name, value); }

private slots:
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        dialogs = FakeDialogs();
        registry = std::make_unique<RegistryBackend>(path("prefix/system.reg"), path("store.reg"));
        qputenv("FAKE_UPLOADER_RECORD", path("argv").toLocal8Bit());
        qputenv("FAKE_UPLOADER_WAIT_FOR", path("go").toLocal8Bit());
        for (const char* name : {"FAKE_UPLOADER_PERCENTS", "FAKE_UPLOADER_SLEEP_MS", "FAKE_UPLOADER_EXIT"})
            qunsetenv(name);
    }

    void cleanup()
    {
        release();
        window.reset();
        dir.reset();
    }

    void startUpFindsTheUploaders_data()
    {
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QString>("captionEnd");
        QTest::addColumn<bool>("autoChosen");
        QTest::addColumn<bool>("menu1");
        QTest::addColumn<bool>("menu2");
        QTest::newRow("trevask alone") << QStringList{"trevask"} << "(Using trevask)" << false << true << false;
        QTest::newRow("trevask20 alone") << QStringList{"trevask20"} << "(Using trevask20)" << true << false << true;
        QTest::newRow("both: trevask20 preferred")
            << QStringList{"trevask", "trevask20"} << "(Using trevask20)" << true << true << true;
    }

    void startUpFindsTheUploaders()
    {
        QFETCH(QStringList, present);
        QVERIFY(openWindow(present));
        QVERIFY(window->windowTitle().startsWith("KELVANE v2.81  by "));
        QTEST(window->windowTitle().section("     ", 1), "captionEnd");
        QTEST(w<QRadioButton>("optAuto")->isChecked(), "autoChosen");
        QTEST(action("mnuUseTrevask1")->isEnabled(), "menu1");
        QTEST(action("mnuUseTrevask2")->isEnabled(), "menu2");
        QCOMPARE(w<QComboBox>("cboCOM")->currentText(), QString("COM1"));
        QVERIFY(dialogs.messages.isEmpty());
    }

    void switchingToTrevaskLetsGoOfAuto()
    {
        QVERIFY(openWindow({"trevask", "trevask20"}));
        tickMaps(1);
        QVERIFY(action("mnuTestConnection")->isEnabled() && w("cmdUpload")->isEnabled());
        action("mnuUseTrevask1")->trigger();
        QVERIFY(window->windowTitle().endsWith("(Using trevask)"));
        QVERIFY(!w<QRadioButton>("optAuto")->isChecked() && !w("optAuto")->isEnabled());
        QVERIFY(!w("cmdUpload")->isEnabled() && !w("cmdEraseGPS")->isEnabled() &&
                !action("mnuTestConnection")->isEnabled());
        QVERIFY(!w("chkCreateFile")->isVisible());
        w<QRadioButton>("optCOM")->setChecked(true);
        QVERIFY(w("cmdUpload")->isEnabled() && w("cmdEraseGPS")->isEnabled());
        action("mnuUseTrevask2")->trigger();
        QVERIFY(w<QRadioButton>("optAuto")->isChecked() && w("chkCreateFile")->isVisible());
    }

    void missingUploadersAreReported()
    {
        QVERIFY(!openWindow({}));
        QCOMPARE(dialogs.messages.size(), 1);
        QCOMPARE(dialogs.messages[0].icon, MessageIcon::Critical);
        QVERIFY(dialogs.messages[0].text.startsWith(
            "trevask or trevask20 is not in this folder.\r\nYou can download it from "));
    }

    void uploadShowsLiveTextAndProgressThenFinished()
    {
        QVERIFY(openWindow({"trevask"}));
        tickMaps(2);
        w<QRadioButton>("optCOM")->setChecked(true);
        w<QRadioButton>("opt57600")->setChecked(true);
        fakeTold("FAKE_UPLOADER_PERCENTS", "10,42");
        w<QPushButton>("cmdUpload")->click();
        QVERIFY(output());
        QCOMPARE(output()->windowTitle(), QString("Uploading maps to GPS . . . ."));
        QTRY_COMPARE_WITH_TIMEOUT(progress()->value(), 42, 20000);
        QVERIFY(progress()->isVisible());
        QCOMPARE(outputText(), QString("Fake uploader\nChecking input files\n 42%"));
        QVERIFY(w("cmdUpload")->isEnabled());  // the main window stays usable meanwhile
        release();
        expectCaption("Finished.");
        QCOMPARE(progress()->value(), 100);
        QVERIFY(outputText().endsWith("100% - Done.\n\n" + OutputWindow::CloseHint));
        QCOMPARE(recorded(), QStringList({QDir::currentPath(), "COM1", "-s57600"}) + ticked());

        QPointer<OutputWindow> shown = output();
        QTest::keyClick(shown->findChild<QPlainTextEdit*>("lblDOSOutput"), Qt::Key_Space);
        QTRY_VERIFY(!shown);
    }

    void aFailingChildShowsTheFailure()
    {
        QVERIFY(openWindow({"trevask"}));
        tickMaps(1);
        w<QRadioButton>("optCOM")->setChecked(true);
        fakeTold("FAKE_UPLOADER_EXIT", "2");
        release();
        w<QPushButton>("cmdUpload")->click();
        expectCaption("Failed with exit code 2.");
        QVERIFY(outputText().contains("Something went wrong\n"));
        QVERIFY(outputText().endsWith(OutputWindow::CloseHint));
        QPointer<OutputWindow> shown = output();
        QTest::mouseClick(shown->findChild<QPlainTextEdit*>("lblDOSOutput")->viewport(), Qt::LeftButton);
        QTRY_VERIFY(!shown);
    }

    void cancelEndsTheChild()
    {
        QVERIFY(openWindow({"trevask"}));
        tickMaps(1);
        w<QRadioButton>("optCOM")->setChecked(true);
        fakeTold("FAKE_UPLOADER_PERCENTS", "7");
        w<QPushButton>("cmdUpload")->click();
        QTRY_COMPARE_WITH_TIMEOUT(progress()->value(), 7, 20000);
        QPushButton* cancel = output()->findChild<QPushButton*>("cmdCancel");
        QVERIFY(cancel->isEnabled());
        cancel->click();
        expectCaption("Cancelled.");
        QVERIFY(!cancel->isEnabled());
    }

    void aSecondRequestWaitsForTheOpenWindow()
    {
        QVERIFY(openWindow({"trevask"}));
        tickMaps(1);
        w<QRadioButton>("optCOM")->setChecked(true);
        w<QPushButton>("cmdUpload")->click();
        OutputWindow* first = output();
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path("argv")), 20000);
        QFile::remove(path("argv"));
        action("mnuTestConnection")->trigger();
        QCOMPARE(output(), first);
        QCOMPARE(first->windowTitle(), QString("Uploading maps to GPS . . . ."));
        release();
        expectCaption("Finished.");
        QVERIFY(!QFile::exists(path("argv")));  // nothing else ran
    }

    void eraseAsksFirst_data()
    {
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<bool>("yes");
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("trevask, Yes") << QStringList{"trevask"} << true << QStringList{"COM3", "-e"};
        QTest::newRow("trevask20, Yes") << QStringList{"trevask20"} << true << QStringList{"-tCOM3", "-e"};
        QTest::newRow("No") << QStringList{"trevask"} << false << QStringList{};
    }

    void eraseAsksFirst()
    {
        QFETCH(QStringList, present);
        QFETCH(bool, yes);
        QVERIFY(openWindow(present));
        w<QRadioButton>("optCOM")->setChecked(true);
        w<QComboBox>("cboCOM")->setCurrentIndex(2);
        release();
        w<QPushButton>("cmdEraseGPS")->click();
        for (const char* name : {"lblAreYouSure", "optSureYes", "optSureNo"})
            QVERIFY(w(name)->isVisible());
        QTest::mouseClick(w(yes ? "optSureYes" : "optSureNo"), Qt::LeftButton, {}, QPoint(6, 6));
        for (const char* name : {"lblAreYouSure", "optSureYes", "optSureNo"})
            QVERIFY(!w(name)->isVisible());
        QVERIFY(!w<QRadioButton>("optSureYes")->isChecked() && !w<QRadioButton>("optSureNo")->isChecked());
        if (!yes) {
            QVERIFY(!output());
            QVERIFY(!QFile::exists(path("argv")));
            return;
        }
        QCOMPARE(output()->windowTitle(), QString("Erasing all maps in GPS . . . ."));
        expectCaption("Finished.");
        QTEST(recorded().mid(1), "arguments");
    }

    void testConnection_data()
    {
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<bool>("com");
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("trevask20, Auto") << QStringList{"trevask20"} << false << QStringList{"-i"};
        QTest::newRow("trevask20, COM1") << QStringList{"trevask20"} << true << QStringList{"-tCOM1", "-i"};
        QTest::newRow("trevask, COM1: identifies") << QStringList{"trevask"} << true << QStringList{"COM1"};
    }

    void testConnection()
    {
        QFETCH(QStringList, present);
        QFETCH(bool, com);
        QVERIFY(openWindow(present));
        if (com)
            w<QRadioButton>("optCOM")->setChecked(true);
        release();
        action("mnuTestConnection")->trigger();
        QCOMPARE(output()->windowTitle(), QString("Testing Connection to GPS . . . ."));
        expectCaption("Finished.");
        // trevask20's test that succeeds is followed by the Receiver window's listing.
        QTEST(fakeUploaderRuns(path("argv")).value(0).mid(1), "arguments");
    }

    void aMissingProgramIsReportedAndKelvaneGoesOn()
    {
        QVERIFY(openWindow({"trevask"}));
        w<QRadioButton>("optCOM")->setChecked(true);
        QFile::remove(bin() + "/trevask");
        action("mnuTestConnection")->trigger();
        expectCaption("Failed: the uploader did not start.");
        QCOMPARE(dialogs.messages.size(), 1);
        QCOMPARE(dialogs.messages[0].text, QString("File or command not found"));
        QCOMPARE(dialogs.messages[0].icon, MessageIcon::Critical);
        QCOMPARE(outputText(), OutputWindow::CloseHint);
    }

    void anOverBudgetUploadAsksFirst_data()
    {
        QTest::addColumn<qint64>("memory");  // -1: not known
        QTest::addColumn<int>("answer");     // to the question: 0 Cancel, 1 Upload Anyway; -1 closed
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("started");
        QTest::addColumn<QString>("fits");
        QTest::newRow("fits: no question") << qint64{4194304} << -1 << false << true << "2 MB of 4 MB";
        QTest::newRow("over, cancelled") << qint64{1572864} << 0 << true << false << "2 MB of 1.5 MB - too large";
        QTest::newRow("over, box closed") << qint64{1572864} << -1 << true << false << "2 MB of 1.5 MB - too large";
        QTest::newRow("over, sent anyway") << qint64{1572864} << 1 << true << true << "2 MB of 1.5 MB - too large";
        QTest::newRow("memory not known: no question") << qint64{-1} << -1 << false << true << "";
    }

    void anOverBudgetUploadAsksFirst()
    {
        QFETCH(qint64, memory);
        QFETCH(int, answer);
        QFETCH(bool, asked);
        QFETCH(bool, started);
        QVERIFY(openWindow({"trevask"}));
        RecordingRunner runner;
        window->setUploaderRunner(&runner);
        // Two files the reader takes for no map: each counts with its own size, 1 MB.
        const QString maps = path("big/");
        QDir().mkpath(maps);
        for (const char* name : {"a.img", "b.img"})
            writeImg(maps + name, name, "", 0, 1048576);
        window->loadFolder(maps);
        w<QRadioButton>("optCOM")->setChecked(true);
        if (memory > 0)
            QVERIFY(window->actions()->receiverMemory().set("COM1", memory));
        w<QPushButton>("cmdSelectAll")->click();
        QTEST(w<QLabel>("lblFits")->text(), "fits");
        if (answer >= 0)
            dialogs.choiceAnswers.push_back(answer);
        w<QPushButton>("cmdUpload")->click();
        QCOMPARE(dialogs.messages.size(), asked ? 1 : 0);
        if (asked) {
            QCOMPARE(dialogs.messages[0].icon, MessageIcon::Exclamation);
            QCOMPARE(dialogs.messages[0].text,
                     QString("The ticked maps take 2 MB, more than the 1.5 MB the receiver on COM1 holds: the "
                             "uploader will refuse them.\n\nUpload them anyway?"));
            QCOMPARE(dialogs.messages[0].buttons, QStringList({"Cancel", "Upload Anyway"}));
        }
        QCOMPARE(runner.started.size(), started ? 1 : 0);
        QCOMPARE(bool(output()), started);
        if (started)
            QCOMPARE(runner.started[0].command.arguments, QStringList({"COM1", "-s115200"}) + ticked());
    }

    void testConnectionKeepsTheReceiversMemory()
    {
        QVERIFY(openWindow({"trevask20"}));
        RecordingRunner runner;
        window->setUploaderRunner(&runner);
        tickMaps(2);
        w<QRadioButton>("optCOM")->setChecked(true);
        w<QComboBox>("cboCOM")->setCurrentIndex(1);
        QVERIFY(!w("lblFits")->isVisible());
        runner.printOnStart = "Port            : COM2\nAvailable memory: 25165824 bytes\nThe receiver answered.\n";
        runner.exitAtOnce = 0;
        action("mnuTestConnection")->trigger();
        UploadChoices com2;
        com2.uploader = Uploader::Trevask20;
        com2.port = PortKind::Com;
        com2.comPort = "COM2";
        QCOMPARE(runner.commands(), QList<Command>{testCommand(bin(), com2)});
        QCOMPARE(window->actions()->receiverMemory().forPort("COM2").value_or(-1), qint64{25165824});
        QVERIFY(!window->actions()->receiverMemory().forPort("COM1"));
        QVERIFY(w("lblFits")->isVisible());
        QVERIFY(w<QLabel>("lblFits")->text().endsWith(" of 24 MB"));
        w<QComboBox>("cboCOM")->setCurrentIndex(0);  // another port: its receiver is not known
        QVERIFY(!w("lblFits")->isVisible());
        w<QComboBox>("cboCOM")->setCurrentIndex(1);
        QVERIFY(w("lblFits")->isVisible());
        // Kept in Kelvane's own store: a window opened later knows it.
        RegistryBackend again(path("prefix/system.reg"), path("store.reg"));
        QCOMPARE(ReceiverMemory(again).forPort("COM2").value_or(-1), qint64{25165824});

        // A test that reports no memory leaves what is known.
        output()->close();
        QTRY_VERIFY(!output());
        runner.printOnStart = "No receiver answered on COM2\n";
        runner.exitAtOnce = 1;
        action("mnuTestConnection")->trigger();
        QCOMPARE(window->actions()->receiverMemory().forPort("COM2").value_or(-1), qint64{25165824});
    }

    void theMemoryCanBeTypedIn()
    {
        QVERIFY(openWindow({"trevask"}));
        tickMaps(1);
        w<QRadioButton>("optCOM")->setChecked(true);
        QCOMPARE(action("mnuMemory")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_M));
        dialogs.textAnswers = {"24"};
        action("mnuMemory")->trigger();
        QCOMPARE(dialogs.textLabels.size(), 1);
        QVERIFY(dialogs.textLabels[0].contains("COM1"));
        QCOMPARE(window->actions()->receiverMemory().forPort("COM1").value_or(-1), qint64{25165824});
        QVERIFY(w<QLabel>("lblFits")->text().endsWith(" of 24 MB"));

        dialogs.textAnswers = {"lots"};
        action("mnuMemory")->trigger();
        QCOMPARE(dialogs.messages.size(), 1);
        QCOMPARE(dialogs.messages[0].icon, MessageIcon::Exclamation);
        QCOMPARE(window->actions()->receiverMemory().forPort("COM1").value_or(-1), qint64{25165824});

        action("mnuMemory")->trigger();  // cancelled
        QCOMPARE(dialogs.messages.size(), 1);

        w<QRadioButton>("optMem")->setChecked(true);  // Folder/Card: no receiver to ask about
        action("mnuMemory")->trigger();
        QCOMPARE(dialogs.textLabels.size(), 3);
        QCOMPARE(dialogs.messages.size(), 2);
        QVERIFY(!w("lblFits")->isVisible());
    }

    void debugModeShowsTheCommandAndStartsNothing()
    {
        QVERIFY(openWindow({"trevask20"}));
        tickMaps(2);
        w<QRadioButton>("optCOM")->setChecked(true);
        w<QRadioButton>("opt38400")->setChecked(true);
        w<QCheckBox>("chkCreateFile")->setChecked(true);
        action("mnuDebug")->trigger();
        QVERIFY(w("cmdDebug")->isVisible() && !w("cmdCreateFile")->isVisible());
        QString shown, caption;
        dialogs.onModal = [&](QDialog& d) {
            caption = d.windowTitle();
            shown = d.findChild<QPlainTextEdit*>("txtCommandString")->toPlainText();
        };
        w<QPushButton>("cmdDebug")->click();
        QCOMPARE(caption, QString("DOS Command String"));
        QCOMPARE(shown, bin() + "/trevask20 -l -tCOM1 -s38400 '" + path("my maps/a one.img") + "' '" +
                            path("my maps/b'\\''two.img") + "'");
        QVERIFY(!output());
        QVERIFY(dialogs.folderTitles.isEmpty());  // create-file's folder step does not follow
        QVERIFY(!QFile::exists(path("argv")));

        w<QCheckBox>("chkCreateFile")->setChecked(false);
        w<QRadioButton>("optMem")->setChecked(true);  // Folder/Card switches debug mode off
        QVERIFY(!action("mnuDebug")->isChecked() && w("cmdCopyMaps")->isVisible() && !w("cmdDebug")->isVisible());
    }

    void createFileMovesTheImageOnlyAfterSuccess_data()
    {
        QTest::addColumn<QString>("exit");
        QTest::addColumn<bool>("pick");
        QTest::addColumn<bool>("endsBeforeThePick");
        QTest::addColumn<bool>("moved");
        QTest::newRow("success, picked while running") << "0" << true << false << true;
        QTest::newRow("success, picked after the end") << "0" << true << true << true;
        QTest::newRow("failure") << "2" << true << false << false;
        QTest::newRow("failure, ended first") << "3" << true << true << false;
        QTest::newRow("dialog cancelled") << "0" << false << false << false;
    }

    void createFileMovesTheImageOnlyAfterSuccess()
    {
        QFETCH(QString, exit);
        QFETCH(bool, pick);
        QFETCH(bool, endsBeforeThePick);
        QFETCH(bool, moved);
        QVERIFY(openWindow({"trevask20"}));
        tickMaps(1);
        w<QCheckBox>("chkCreateFile")->setChecked(true);
        QVERIFY(w("cmdCreateFile")->isVisible());
        const QString target = path("card");
        QDir().mkpath(target);
        writeFile(target + "/GMAPSUPP.IMG", "older image");
        if (pick)
            dialogs.folderAnswers.push_back(target);
        fakeTold("FAKE_UPLOADER_EXIT", exit.toLatin1());
        dialogs.whileFolderDialogOpen = [&] {
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path("argv")), 20000);
            // The uploader has written part of its image by now; nothing may move yet.
            QCOMPARE(readFile(target + "/GMAPSUPP.IMG"), QByteArray("older image"));
            if (endsBeforeThePick) {
                release();
                QTRY_VERIFY_WITH_TIMEOUT(output()->windowTitle() != "Creating GMAPSUPP.IMG . . . .", 20000);
            }
        };
        w<QPushButton>("cmdCreateFile")->click();
        QCOMPARE(dialogs.folderTitles, QStringList{"Choose folder to create GMAPSUPP.IMG into"});
        release();
        expectCaption(exit == "0" ? "Finished." : "Failed with exit code " + exit + ".");
        const QString workingFolder = recorded().value(0);
        QVERIFY(workingFolder != bin() && !workingFolder.isEmpty());
        QTRY_VERIFY(!QDir(workingFolder).exists());  // nothing left behind
        QCOMPARE(readFile(target + "/GMAPSUPP.IMG"), QByteArray(moved ? "combined image" : "older image"));
        QVERIFY(!QFile::exists(bin() + "/GMAPSUPP.IMG"));
        if (moved) {
            QCOMPARE(dialogs.messages.size(), 1);
            QCOMPARE(dialogs.messages[0].title, QString("Success"));
            QCOMPARE(dialogs.messages[0].text, "File GMAPSUPP.IMG created in folder " + target + "          ");
        } else {
            QVERIFY(dialogs.messages.isEmpty());
        }
    }

    void copyModeCopiesAndReports()
    {
        QVERIFY(openWindow({"trevask"}));
        tickMaps(3);
        w<QRadioButton>("optMem")->setChecked(true);
        QVERIFY(w("cmdCopyMaps")->isVisible() && w("cmdCopyMaps")->isEnabled());
        const QString card = path("card");
        QDir().mkpath(card);
        writeFile(card + "/a one.img", "old");
        dialogs.folderAnswers.push_back(card);
        w<QPushButton>("cmdCopyMaps")->click();
        QCOMPARE(dialogs.folderTitles, QStringList{"Choose folder to copy map(s) to"});
        // The copy runs on a thread of its own, the window answering meanwhile.
        QTRY_COMPARE_WITH_TIMEOUT(dialogs.messages.size(), 1, 20000);
        QTRY_VERIFY(!window->actions()->copyProgress());
        for (const QString& map : ticked())
            QCOMPARE(readFile(card + "/" + QFileInfo(map).fileName()), readFile(map));
        QCOMPARE(dialogs.messages[0].text, "3 Maps copied to " + card + "/          ");
        QCOMPARE(dialogs.messages[0].icon, MessageIcon::Information);

        dialogs.messages.clear();
        QFile::remove(ticked().at(1));
        dialogs.folderAnswers.push_back(card + "/");
        w<QPushButton>("cmdCopyMaps")->click();
        QTRY_COMPARE_WITH_TIMEOUT(dialogs.messages.size(), 2, 20000);
        QCOMPARE(dialogs.messages[0].text, "2 Maps copied to " + card + "/          ");
        // Each map that failed is named with the system's reason.
        QCOMPARE(dialogs.messages[1].text, QString("These maps could not be copied:\nb'two.img: No such file or directory"));

        dialogs.messages.clear();
        QTRY_VERIFY(!window->actions()->copyProgress());
        w<QPushButton>("cmdCopyMaps")->click();  // cancelled: nothing happens
        QVERIFY(dialogs.messages.isEmpty());
        QVERIFY(!window->actions()->copyProgress());
    }

    // A copy onto a slow card: the window answers meanwhile, the progress dialog follows the
    // bytes, and its Cancel stops the copy with the card's old file whole.
    void aCopyCanBeCancelledAndLeavesTheOldFiles()
    {
        QVERIFY(openWindow({"trevask"}));
        const QString maps = path("big maps/");
        QDir().mkpath(maps);
        const QByteArray big(12 * 1024 * 1024, 'n');
        for (const char* name : {"a.img", "b.img"})
            QVERIFY(writeFile(maps + name, big));
        window->loadFolder(maps);
        w<QPushButton>("cmdSelectAll")->click();
        w<QRadioButton>("optMem")->setChecked(true);
        const QString card = path("card");
        QDir().mkpath(card);
        QVERIFY(writeFile(card + "/a.img", "old a"));
        dialogs.folderAnswers.push_back(card);
        // The card takes its first bytes only once the test lets it.
        QSemaphore entered, go;
        using Copy = std::error_code(std::FILE*, int64_t, std::FILE*, int64_t, uint64_t, uint64_t&);
        std::optional<ScopedFileCall<Copy>> slow;
        slow.emplace("copy", [&](std::FILE* from, int64_t fromOffset, std::FILE* to, int64_t toOffset, uint64_t count,
                                 uint64_t& done) {
            entered.release();
            go.acquire();
            return slow->previous()(from, fromOffset, to, toOffset, count, done);
        });
        w<QPushButton>("cmdCopyMaps")->click();
        QVERIFY(entered.tryAcquire(1, 20000));
        QProgressDialog* progress = window->actions()->copyProgress();
        QVERIFY(progress && progress->isVisible());
        QCOMPARE(progress->objectName(), QString("dlgCopyProgress"));
        QVERIFY(w("cmdCopyMaps")->isEnabled());  // the window answers meanwhile
        controlOf<QPushButton>(*progress, "cmdCancelCopy")->click();
        go.release(1000);
        QTRY_COMPARE_WITH_TIMEOUT(dialogs.messages.size(), 1, 20000);
        slow.reset();
        QCOMPARE(dialogs.messages[0].text,
                 "Copying cancelled: 0 of 2 maps copied to " + card + "/. The others are as they were there.");
        QCOMPARE(readFile(card + "/a.img"), QByteArray("old a"));
        QCOMPARE(QDir(card).entryList(QDir::Files), QStringList{"a.img"});  // nothing half-copied
        QTRY_VERIFY(!window->actions()->copyProgress());
    }

    void portsOfThisMachineAreListedByName()
    {
        QVERIFY(openWindow({"trevask"}));
        window->addPorts({{"/dev/ttyUSB0", "Prolific USB-Serial"}, {"/dev/rfcomm0", ""}});
        auto* ports = w<QComboBox>("cboCOM");
        QCOMPARE(ports->itemText(9), QString("/dev/ttyUSB0 (Prolific USB-Serial)"));
        QCOMPARE(ports->itemText(10), QString("/dev/rfcomm0"));
        w<QRadioButton>("optCOM")->setChecked(true);
        ports->setCurrentIndex(9);
        release();
        action("mnuTestConnection")->trigger();
        expectCaption("Finished.");
        QCOMPARE(recorded().mid(1), QStringList{"/dev/ttyUSB0"});
    }

    void closingTheMainWindowEndsTheRun()
    {
        QVERIFY(openWindow({"trevask"}));
        w<QRadioButton>("optCOM")->setChecked(true);
        action("mnuTestConnection")->trigger();
        QPointer<OutputWindow> shown = output();
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path("argv")), 20000);
        window->close();
        QTRY_VERIFY(!shown);
    }

    void aboutShowsTheBoxAndOpensTheLink()
    {
        QVERIFY(openWindow({"trevask"}));
        UrlCatcher catcher;
        QDesktopServices::setUrlHandler("https", &catcher, "open");
        action("mnuAbout")->trigger();
        auto* about = window->findChild<AboutDialog*>();
        QVERIFY(about && about->isVisible());
        QCOMPARE(about->windowTitle(), QString("About kelvane"));
        QCOMPARE(about->findChild<QLabel*>("lblVersion")->text(), QString("v2.81"));
        auto* link = about->findChild<QLabel*>("txtURL");
        QTest::mouseClick(link, Qt::LeftButton, {}, QPoint(10, link->height() / 2));
        QDesktopServices::unsetUrlHandler("https");
        QCOMPARE(catcher.opened.size(), 1);
        QCOMPARE(catcher.opened[0], QUrl(HomePage));
        QPointer<AboutDialog> open = about;
        QTest::mouseClick(about->findChild<QLabel*>("lblDescription"), Qt::LeftButton);
        QTRY_VERIFY(!open || !open->isVisible());
    }

    void everyControlHasAnAccessibleName()
    {
        QVERIFY(openWindow({"trevask20"}));
        w<QRadioButton>("optCOM")->setChecked(true);
        action("mnuTestConnection")->trigger();
        QList<QWidget*> controls;
        for (QWidget* top : QList<QWidget*>{window.get(), output()})
            for (QWidget* child : top->findChildren<QWidget*>())
                if (child->focusPolicy() != Qt::NoFocus && !child->objectName().isEmpty() &&
                    !child->objectName().startsWith("qt_"))
                    controls.append(child);
        QVERIFY(controls.size() > 25);
        for (QWidget* control : controls) {
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(control);
            QVERIFY2(a && !a->text(QAccessible::Name).trimmed().isEmpty(), qPrintable(control->objectName()));
        }
    }
};

QTEST_MAIN(UploaderRunsTest)
#include "uploader_runs_test.moc"
