// Shows the main window with a folder of real tiles and a track opened through File >
// Tick Tiles Along Track... at 0.5 km, fitted, and saves what the screen shows. Run under
// Xvfb (see kelvane/make_screenshot, which compiles the tiles and writes the track).
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QScreen>
#include <QTimer>
#include <cstdio>

#include "kelvane/forms/main_window.h"
#include "kelvane/forms/trip_actions.h"
#include "kelvane/platform/registry_backend.h"

namespace {

// Answers the track dialog with the file and the distance dialog with 0.5 km.
class TripDialogs : public Dialogs {
public:
    QString track;
    QString fileName(const FileDialogRequest&) override { return track; }
    void message(MessageIcon, const QString&, const QString& text) override
    {
        std::fprintf(stderr, "%s\n", qPrintable(text));
    }
    QString folder(const QString&) override { return {}; }
    void showModal(QDialog& dialog) override
    {
        if (auto* distance = dialog.findChild<QComboBox*>(QStringLiteral("cboDistance")))
            distance->setCurrentIndex(distance->findText(QStringLiteral("0.5 km")));
        dialog.accept();
    }
};

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: kelvane_trip_screenshot <folder of tiles> <track.gpx> <out.png>\n");
        return 2;
    }
    const QString folder = QDir(QString::fromLocal8Bit(argv[1])).absolutePath() + u'/';
    TripDialogs dialogs;
    dialogs.track = QString::fromLocal8Bit(argv[2]);
    RegistryBackend registry(folder + QStringLiteral("none/system.reg"), QString());
    MainWindow window(dialogs, registry, WinePrefix(folder + QStringLiteral("none")),
                      QCoreApplication::applicationDirPath());
    window.move(0, 0);
    window.show();
    window.loadFolder(folder);
    // The track ticks once the outlines are in; the content is drawn as it is decoded.
    QEventLoop outlines;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &outlines, [&] {
        if (!window.mapView()->outlinesPending())
            outlines.quit();
    });
    poll.start(50);
    outlines.exec();
    // The track file is read on a thread of its own.
    QEventLoop read;
    QObject::connect(window.tripActions(), &TripActions::trackAdded, &read, &QEventLoop::quit);
    QTimer::singleShot(0, window.tripActions(), &TripActions::on_mnuTickAlongTrack_triggered);
    QTimer::singleShot(60000, &read, &QEventLoop::quit);
    read.exec();
    window.mapView()->fit();
    QEventLoop drawn;
    QTimer::singleShot(1500, &drawn, &QEventLoop::quit);
    drawn.exec();
    const bool saved = window.screen()
                           ->grabWindow(0, window.x(), window.y(), window.frameGeometry().width(),
                                        window.frameGeometry().height())
                           .save(QString::fromLocal8Bit(argv[3]));
    return saved && window.grid().selectedCount() > 0 ? 0 : 1;
}
