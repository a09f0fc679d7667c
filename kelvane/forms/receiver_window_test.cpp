// The Receiver window, driven offscreen with a recording runner in trevask20's place: the
// names come at once from -d, the outlines as the download's TRE files come (with progress
// and Cancel), the grid marks tiles the receiver holds, a receiver that does not answer gives
// trevask20's own words, and Add Ticked Maps runs -d, -g -o into a kept folder and the upload.
#include <QAccessible>
#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>
#include <cstring>

#include "kelvane/control/testing/recording_runner.h"
#include "kelvane/forms/main_window.h"
#include "kelvane/forms/receiver_actions.h"
#include "kelvane/forms/testing/fake_dialogs.h"
#include "kelvane/forms/testing/window_fixture.h"
#include "kelvane/platform/registry_backend.h"
#include "trevask/image/testing/image_test_util.h"

namespace {

const QString Listing = QStringLiteral("trevask20 version 17\nDetected: eTrex Legend Software Version 3.60\n"
                                       "Maps in the receiver:\n"
                                       "Map ID    Subfiles  Bytes     Name\n"
                                       "63240001  5         30000     North\n"
                                       "63240002  5         30000     South\n"
                                       "Total: 2 maps, 60000 bytes of 25165824\n");

void writeTile(const QString& path, const QString& id)
{
    writeFile(path.toStdString(), buildContainer(routableTile(id.toStdString(), id.toUInt())));
}

void put24(Bytes& b, size_t at, double degrees)
{
    const int32_t units = int32_t(degrees * (1 << 24) / 360.0);
    for (int i = 0; i < 3; ++i)
        b[at + i] = uint8_t(units >> (8 * i));
}

// A TRE subfile as it lies in the download's work folder: its header with the bounds.
Bytes treWithBounds(double north, double east, double south, double west)
{
    Bytes tre(0x120, 0);
    tre[0] = 0xBC;
    std::memcpy(tre.data() + 2, "GARMIN TRE", 10);
    put24(tre, 0x15, north);
    put24(tre, 0x18, east);
    put24(tre, 0x1B, south);
    put24(tre, 0x1E, west);
    return tre;
}

}  // namespace

class ReceiverWindowTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<QTemporaryDir> dir;
    FakeDialogs dialogs;
    std::unique_ptr<RegistryBackend> registry;
    std::unique_ptr<MainWindow> window;
    RecordingRunner runner;

    QString path(const QString& name) const { return dir->filePath(name); }

private slots:
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        dialogs = FakeDialogs();
        runner = RecordingRunner();
        registry = std::make_unique<RegistryBackend>(path("prefix/system.reg"), path("store.reg"));
        window = openMainWindow(dialogs, *registry, path("prefix"), path("bin"), {"trevask20"});
        QVERIFY(window);
        QVERIFY(window->startUp(QString()));
        window->setUploaderRunner(&runner);
        window->receiver()->setKeptRoot(path("kept"));
        controlOf<QRadioButton>(*window, "optCOM")->setChecked(true);
        controlOf<QComboBox>(*window, "cboCOM")->setEditText("/dev/pts/9");
        QDir().mkpath(path("maps"));
        writeTile(path("maps/63240001.img"), "63240001");
        writeTile(path("maps/71000001.img"), "71000001");
        window->loadFolder(path("maps/"));
        QCOMPARE(window->grid().rowCount(), 2);
    }
    void cleanup()
    {
        window.reset();
        registry.reset();
        dir.reset();
    }

    void namesAtOnceOutlinesAsTheyComeAndGridMarks()
    {
        controlOf<QAction>(*window, "mnuReceiver")->trigger();
        ReceiverDialog* dialog = window->receiver()->dialog();
        QVERIFY(dialog && dialog->isVisible());
        QCOMPARE(runner.started.size(), 1);
        QCOMPARE(runner.started[0].command.arguments, QStringList({"-t/dev/pts/9", "-d"}));
        runner.last()->print(Listing);
        runner.last()->exit(0);

        auto* table = controlOf<QTableWidget>(*dialog, "tblReceiverMaps");
        QCOMPARE(table->rowCount(), 2);
        QCOMPARE(table->item(1, 1)->text(), "South");
        QVERIFY2(controlOf<QLabel>(*dialog, "lblReceiver")->text().contains("eTrex Legend holds 2 maps"),
                 qPrintable(controlOf<QLabel>(*dialog, "lblReceiver")->text()));
        // A set of less than 1 MB reads in KB, never as "0 MB".
        QVERIFY2(controlOf<QLabel>(*dialog, "lblReceiver")->text().endsWith("60000 bytes (59 KB of 24 MB)"),
                 qPrintable(controlOf<QLabel>(*dialog, "lblReceiver")->text()));
        // The tile of the same map ID is marked in the grid; the other is not.
        MapGridModel* model = window->mapList()->model();
        const int onIt = window->grid().row(0).file == "63240001.img" ? 0 : 1;
        QVERIFY(model->onReceiver(onIt));
        QVERIFY(!model->onReceiver(1 - onIt));
        QCOMPARE(model->index(onIt, MapGrid::MapNameColumn).data(Qt::BackgroundRole).value<QColor>(),
                 MapGridModel::OnReceiverColour);

        // The outlines' download runs next, in a folder of its own, with progress and Cancel.
        QCOMPARE(runner.started.size(), 2);
        const QStringList args = runner.started[1].command.arguments;
        QCOMPARE(args.mid(0, 3), QStringList({"-t/dev/pts/9", "-g", "-o"}));
        const QString folder = args[3];
        QVERIFY(controlOf<QPushButton>(*dialog, "cmdCancel")->isVisible());
        QDir(folder).mkdir(".trevask-download-1");
        writeFile((folder + "/.trevask-download-1/63240002.TRE").toStdString(), treWithBounds(51.5, 0.1, 51.4, -0.1));
        runner.last()->print("Downloading files - this may take a while - please be patient...\n......");
        QCOMPARE(controlOf<QProgressBar>(*dialog, "prgReceiver")->value(), 60);
        QTRY_COMPARE(window->receiver()->layer().outlines().size(), 1);
        QCOMPARE(window->receiver()->layer().outlines()[0].name, "South");
        // The window answers meanwhile: the grid ticks as ever.
        window->findChild<QPushButton*>("cmdSelectAll")->click();
        QCOMPARE(window->grid().selectedCount(), 2);

        QSignalSpy ended(window->receiver(), &ReceiverActions::outlinesFinished);
        controlOf<QPushButton>(*dialog, "cmdCancel")->click();
        QCOMPARE(ended.size(), 1);
        QVERIFY(!window->receiver()->busy());
        QVERIFY(!controlOf<QPushButton>(*dialog, "cmdCancel")->isVisible());
        QVERIFY(dialogs.messages.isEmpty());
    }

    // A screen reader finds each row's check box by its cell: checkable, whether it is
    // checked, and a name that says so with the map it belongs to.
    void rowCheckBoxesReadTheirStateToAssistiveTools()
    {
        controlOf<QAction>(*window, "mnuReceiver")->trigger();
        runner.last()->print(Listing);
        runner.last()->exit(0);
        ReceiverDialog* dialog = window->receiver()->dialog();
        auto* table = controlOf<QTableWidget>(*dialog, "tblReceiverMaps");
        table->item(1, 0)->setCheckState(Qt::Checked);

        QAccessibleInterface* tableFace = QAccessible::queryAccessibleInterface(table);
        QVERIFY(tableFace && tableFace->tableInterface());
        QCOMPARE(tableFace->text(QAccessible::Name), QString("Maps on the receiver"));
        struct Expected {
            const char* name;
            bool checked;
        } rows[] = {{"63240001 North: not marked for removal", false}, {"63240002 South: marked for removal", true}};
        for (int r = 0; r < 2; ++r) {
            QAccessibleInterface* box = tableFace->tableInterface()->cellAt(r, 0);
            QVERIFY(box);
            QCOMPARE(box->text(QAccessible::Name), QString(rows[r].name));
            QVERIFY(box->state().checkable);
            QCOMPARE(bool(box->state().checked), rows[r].checked);
        }
        // The name follows the box, however it was checked (here Space on the row).
        table->setFocus();
        table->setCurrentCell(0, 0);
        QTest::keyClick(table, Qt::Key_Space);
        QCOMPARE(dialog->checkedIds(), QSet<QString>({"63240001", "63240002"}));
        QVERIFY(tableFace->tableInterface()->cellAt(0, 0)->state().checked);
        QCOMPARE(tableFace->tableInterface()->cellAt(0, 0)->text(QAccessible::Name),
                 QString("63240001 North: marked for removal"));
        runner.last()->exit(0);  // the outlines' download: Remove waits for it
        QVERIFY(controlOf<QPushButton>(*dialog, "cmdRemoveFromReceiver")->isEnabled());
    }

    void aReceiverThatDoesNotAnswerGivesTrevask20sWords()
    {
        controlOf<QAction>(*window, "mnuReceiver")->trigger();
        runner.last()->print("trevask20 version 17\nFailure to communicate with GPS\n");
        runner.last()->exit(1);
        QCOMPARE(runner.started.size(), 1);  // no download follows
        QCOMPARE(dialogs.messages.size(), 1);
        QCOMPARE(dialogs.messages[0].text, "Failure to communicate with GPS");
        QCOMPARE(controlOf<QLabel>(*window->receiver()->dialog(), "lblReceiver")->text(),
                 "Failure to communicate with GPS");
        QVERIFY(!window->receiver()->busy());
    }

    void addTickedKeepsTheReceiversMapsThenSends()
    {
        window->findChild<QPushButton*>("cmdSelectAll")->click();
        QVERIFY(controlOf<QAction>(*window, "mnuAddToReceiver")->isEnabled());
        dialogs.choiceAnswers = {0};
        QSignalSpy done(window->receiver(), &ReceiverActions::editFinished);
        controlOf<QAction>(*window, "mnuAddToReceiver")->trigger();
        runner.last()->print(Listing);
        runner.last()->exit(0);
        QCOMPARE(runner.started.size(), 2);
        const QString kept = runner.started[1].command.arguments.last();
        QVERIFY2(kept.startsWith(path("kept/")) && kept.endsWith(" eTrex Legend"), qPrintable(kept));
        writeTile(kept + "/63240001.IMG", "63240001");
        writeTile(kept + "/63240002.IMG", "63240002");
        runner.last()->exit(0);
        // The ticked 63240001 takes the place of the receiver's, by name in the question.
        QCOMPARE(dialogs.messages.size(), 1);
        QVERIFY2(dialogs.messages[0].text.contains("North (63240001) by " + path("maps/63240001.img")),
                 qPrintable(dialogs.messages[0].text));
        QCOMPARE(runner.started.size(), 3);
        QStringList sent = runner.started[2].command.arguments;
        QCOMPARE(sent.takeFirst(), "-t/dev/pts/9");
        sent.sort();
        QCOMPARE(sent, QStringList({kept + "/63240002.IMG", path("maps/63240001.img"), path("maps/71000001.img")}));
        runner.last()->print("\r100% - Done.\n");
        runner.last()->exit(0);
        QCOMPARE(done.size(), 1);
        QCOMPARE(dialogs.messages.last().title, "Success");
        QCOMPARE(runner.started.size(), 4);  // listed again
        QCOMPARE(runner.started[3].command.arguments.last(), "-d");
    }

    // A Test Connection through trevask20 that succeeds opens the Receiver window, which
    // lists the maps; one that fails does not.
    void testConnectionOpensTheReceiverWindow_data()
    {
        QTest::addColumn<int>("exitCode");
        QTest::newRow("answered") << 0;
        QTest::newRow("failed") << 1;
    }
    void testConnectionOpensTheReceiverWindow()
    {
        QFETCH(int, exitCode);
        controlOf<QAction>(*window, "mnuTestConnection")->trigger();
        QCOMPARE(runner.started.size(), 1);
        QCOMPARE(runner.started[0].command.arguments.last(), "-i");
        runner.last()->exit(exitCode);
        QCOMPARE(window->receiver()->dialog() != nullptr, exitCode == 0);
        QCOMPARE(runner.started.size(), exitCode == 0 ? 2 : 1);
        if (exitCode == 0)
            QCOMPARE(runner.started[1].command.arguments.last(), "-d");
    }

    // Closing the window ends the outlines' download; nothing is left running.
    void closingTheWindowEndsTheOutlines()
    {
        controlOf<QAction>(*window, "mnuReceiver")->trigger();
        runner.last()->print(Listing);
        runner.last()->exit(0);
        QCOMPARE(runner.started.size(), 2);
        QVERIFY(window->receiver()->busy());
        QSignalSpy ended(window->receiver(), &ReceiverActions::outlinesFinished);
        window->receiver()->dialog()->close();
        QTRY_COMPARE(ended.size(), 1);
        QVERIFY(runner.last()->cancelled());
        QVERIFY(!window->receiver()->busy());
    }

    void keptFoldersOpenFromTheMenu()
    {
        QStringList opened;
        window->receiver()->setFolderOpener([&](const QString& f) { opened << f; });
        controlOf<QAction>(*window, "mnuKeptMaps")->trigger();
        QCOMPARE(opened, QStringList{path("kept")});
        QVERIFY(QFileInfo(path("kept")).isDir());
    }
};

QTEST_MAIN(ReceiverWindowTest)
#include "receiver_window_test.moc"
