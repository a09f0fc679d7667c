// Kelvane's USB option through the real trevask20 and libusb: this test runs
// under gpsim --usb (see CMakeLists.txt), so the trevask20 Kelvane starts
// finds the emulated Garmin USB receiver. One upload through the window: the
// output window follows it to "100% - Done." and its progress bar to 100.
#include <QAction>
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

class KelvaneUsbTest : public QObject {
    Q_OBJECT
private slots:
    void uploadGoesToTheUsbReceiver()
    {
        QTemporaryDir dir;
        QFile list(dir.filePath("tiles.kvl"));
        QVERIFY(list.open(QIODevice::WriteOnly));
        // The header line chooses the USB option, as a list saved with it does.
        list.write("kelvane usb\r\n");
        for (const char* tile : {"63240001.img", "63240002.img", "63240003.img"})
            list.write(QByteArray(TREVASK_TILES) + "/" + tile + "\r\n");
        list.close();
        FakeDialogs dialogs;
        RegistryBackend registry(dir.filePath("prefix/system.reg"), dir.filePath("store.reg"));
        MainWindow window(dialogs, registry, WinePrefix(dir.filePath("prefix")), QStringLiteral(TREVASK_BIN_DIR));
        window.show();
        QVERIFY(window.startUp(dir.filePath("tiles.kvl")));
        QVERIFY2(window.windowTitle().endsWith("(Using trevask20)"), qPrintable(window.windowTitle()));
        QCOMPARE(window.grid().rowCount(), 3);
        QVERIFY(window.findChild<QRadioButton*>("optUSB")->isChecked());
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
        QVERIFY(dialogs.messages.isEmpty());
    }
};

QTEST_MAIN(KelvaneUsbTest)
#include "kelvane_usb_e2e_test.moc"
