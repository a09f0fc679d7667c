// Shows the Receiver window over the main window: trevask20 from PROGRAM_FOLDER lists the
// receiver on PORT (gpsim, say), the outlines of its maps come onto the map, the tiles of
// TILES_FOLDER are loaded and those the receiver holds are marked in the grid; then saves
// the screen. Run under Xvfb:
//   xvfb-run -s "-screen 0 1600x1000x24" kelvane_receiver_screenshot BIN PORT TILES out.png
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

#include "kelvane/forms/main_window.h"
#include "kelvane/forms/receiver_actions.h"
#include "kelvane/platform/registry_backend.h"

namespace {

class PrintedDialogs : public Dialogs {
public:
    QString fileName(const FileDialogRequest&) override { return {}; }
    void message(MessageIcon, const QString&, const QString& text) override
    {
        std::fprintf(stderr, "%s\n", qPrintable(text));
    }
    QString folder(const QString&) override { return {}; }
    void showModal(QDialog&) override {}
};

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 5) {
        std::fprintf(stderr,
                     "usage: kelvane_receiver_screenshot <program folder> <port> <folder of tiles> <out.png>\n");
        return 2;
    }
    QTemporaryDir dir;
    PrintedDialogs dialogs;
    RegistryBackend registry(dir.filePath("prefix/system.reg"), dir.filePath("store.reg"));
    MainWindow window(dialogs, registry, WinePrefix(dir.filePath("prefix")), QString::fromLocal8Bit(argv[1]));
    window.resize(1400, 760);
    window.move(0, 0);
    window.show();
    if (!window.startUp(QString()))
        return 1;
    window.findChild<QRadioButton*>(QStringLiteral("optCOM"))->setChecked(true);
    window.findChild<QComboBox*>(QStringLiteral("cboCOM"))->setEditText(QString::fromLocal8Bit(argv[2]));
    window.loadFolder(QString::fromLocal8Bit(argv[3]) + u'/');
    window.findChild<QPushButton*>(QStringLiteral("cmdSelectAll"))->click();
    const QString out = QString::fromLocal8Bit(argv[4]);
    int status = 1;
    QObject::connect(window.receiver(), &ReceiverActions::outlinesFinished, &app, [&] {
        QTimer::singleShot(800, &app, [&] {
            ReceiverDialog* dialog = window.receiver()->dialog();
            if (dialog)
                dialog->move(window.x() + 40, window.y() + 330);
            QTimer::singleShot(400, &app, [&] {
                status = window.screen()->grabWindow(0, 0, 0, 1400, 800).save(out) ? 0 : 1;
                app.quit();
            });
        });
    });
    QTimer::singleShot(120000, &app, [&] { app.quit(); });
    window.findChild<QAction*>(QStringLiteral("mnuReceiver"))->trigger();
    app.exec();
    return status;
}
