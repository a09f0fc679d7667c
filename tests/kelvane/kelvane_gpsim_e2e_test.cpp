// Kelvane's output window runs the real trevask from the build tree's bin/ folder against
// gpsim: Test Connection identifies the simulated receiver and ends "Finished.".
#include <QAction>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QtTest>

#include "gpsim_process.h"
#include "main_window.h"
#include "registry_backend.h"
#include "testing/fake_dialogs.h"

class KelvaneGpsimTest : public QObject {
  Q_OBJECT
 private slots:
  void testConnectionIdentifiesTheReceiver() {
    GpsimProcess gpsim({"--description", "eTrex Legend Simulated"});
    QTemporaryDir dir;
    FakeDialogs dialogs;
    RegistryBackend registry(dir.filePath("prefix/system.reg"), dir.filePath("store.reg"));
    MainWindow window(dialogs, registry, WinePrefix(dir.filePath("prefix")), QStringLiteral(TREVASK_BIN_DIR));
    window.show();
    QVERIFY(window.startUp(QString()));
    QVERIFY(window.windowTitle().endsWith("(Using trevask)"));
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
  }
};

QTEST_MAIN(KelvaneGpsimTest)
#include "kelvane_gpsim_e2e_test.moc"
