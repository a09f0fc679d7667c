// Kelvane's output window runs the real uploaders from the build tree's bin/ folder against
// gpsim: Test Connection, through trevask20 (preferred when it is there) and through trevask,
// identifies the simulated receiver and ends "Finished." (trevask20's report of the map
// memory is kept for the port); Upload through trevask sends the
// mkgmap tiles as map data records and ends "Finished." too.
#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QtTest>

#include "kelvane/forms/main_window.h"
#include "kelvane/forms/testing/fake_dialogs.h"
#include "kelvane/platform/registry_backend.h"
#include "tests/support/gpsim_process.h"

class KelvaneGpsimTest : public QObject {
    Q_OBJECT
private slots:
    void testConnectionIdentifiesTheReceiver_data()
    {
        QTest::addColumn<bool>("useTrevask");
        QTest::addColumn<QString>("caption");
        QTest::newRow("trevask20") << false << "(Using trevask20)";
        QTest::newRow("trevask") << true << "(Using trevask)";
    }

    void testConnectionIdentifiesTheReceiver()
    {
        QFETCH(bool, useTrevask);
        QFETCH(QString, caption);
        GpsimProcess gpsim({"--description", "eTrex Legend Simulated"});
        QTemporaryDir dir;
        FakeDialogs dialogs;
        RegistryBackend registry(dir.filePath("prefix/system.reg"), dir.filePath("store.reg"));
        MainWindow window(dialogs, registry, WinePrefix(dir.filePath("prefix")), QStringLiteral(TREVASK_BIN_DIR));
        window.show();
        QVERIFY(window.startUp(QString()));
        if (useTrevask)
            window.findChild<QAction*>("mnuUseTrevask1")->trigger();
        QVERIFY2(window.windowTitle().endsWith(caption), qPrintable(window.windowTitle()));
        window.findChild<QRadioButton*>("optCOM")->setChecked(true);
        window.findChild<QComboBox*>("cboCOM")->setEditText(QString::fromStdString(gpsim.port()));
        window.findChild<QAction*>("mnuTestConnection")->trigger();
        OutputWindow* output = window.outputWindow();
        QVERIFY(output);
        QTRY_COMPARE_WITH_TIMEOUT(output->windowTitle(), QString("Finished."), 60000);
        const QString text = output->findChild<QPlainTextEdit*>("lblDOSOutput")->toPlainText();
        QVERIFY2(text.contains("Detected: eTrex Legend Simulated"), qPrintable(text));
        QVERIFY(text.endsWith(OutputWindow::CloseHint));
        QVERIFY(dialogs.messages.isEmpty());
        if (!useTrevask) {
            // trevask20 -i says how much map memory the receiver has; Kelvane keeps it for the port.
            const QString port = QString::fromStdString(gpsim.port());
            QCOMPARE(window.actions()->receiverMemory().forPort(port).value_or(-1), qint64{25165824});
        }
    }

    void uploadSendsTheTilesToTheReceiver()
    {
        GpsimProcess gpsim({"--description", "eTrex Legend Simulated", "--erase-delay", "200"});
        QTemporaryDir dir;
        // The tiles come in through a list file that names the receiver's port as well.
        QFile list(dir.filePath("tiles.kvl"));
        QVERIFY(list.open(QIODevice::WriteOnly));
        list.write("kelvane port:" + QByteArray::fromStdString(gpsim.port()) + "\r\n");
        for (const char* tile : {"63240001.img", "63240002.img", "63240003.img"})
            list.write(QByteArray(TREVASK_TILES) + "/" + tile + "\r\n");
        list.close();
        FakeDialogs dialogs;
        RegistryBackend registry(dir.filePath("prefix/system.reg"), dir.filePath("store.reg"));
        MainWindow window(dialogs, registry, WinePrefix(dir.filePath("prefix")), QStringLiteral(TREVASK_BIN_DIR));
        window.show();
        QVERIFY(window.startUp(dir.filePath("tiles.kvl")));
        window.findChild<QAction*>("mnuUseTrevask1")->trigger();
        QVERIFY(window.windowTitle().endsWith("(Using trevask)"));
        QCOMPARE(window.grid().rowCount(), 3);
        QVERIFY(window.findChild<QRadioButton*>("optCOM")->isChecked());
        window.findChild<QPushButton*>("cmdSelectAll")->click();
        auto* upload = window.findChild<QPushButton*>("cmdUpload");
        QVERIFY(upload->isVisible() && upload->isEnabled());
        upload->click();
        OutputWindow* output = window.outputWindow();
        QVERIFY(output);
        QTRY_COMPARE_WITH_TIMEOUT(output->windowTitle(), QString("Finished."), 90000);
        const QString text = output->findChild<QPlainTextEdit*>("lblDOSOutput")->toPlainText();
        QVERIFY2(text.contains("Detected: eTrex Legend Simulated"), qPrintable(text));
        QVERIFY2(text.contains("100% - Done."), qPrintable(text));
        QCOMPARE(output->findChild<QProgressBar*>("prgProgress")->value(), 100);
        QVERIFY2(gpsim.log().find("rx 24 ") != std::string::npos, "gpsim received no map data records");
        QVERIFY(dialogs.messages.isEmpty());
    }
};

QTEST_MAIN(KelvaneGpsimTest)
#include "kelvane_gpsim_e2e_test.moc"
