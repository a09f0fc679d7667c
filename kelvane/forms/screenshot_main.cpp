// Shows the main window with a folder of real tiles loaded (the map view drawing their
// content), a few ticked and one search highlighted, and saves what the screen shows.
// Given a command after the two names, it also runs that command in the output window
// and saves the window once the progress bar has passed a third (an upload in progress;
// the run is then cancelled), or when the run ends without getting there.
// With --cards PNG first, it also saves the main window with the memory-card list open over
// it, two cards found.
// Run under Xvfb (see kelvane/make_screenshot, which compiles the tiles with mkgmap).
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

#include "kelvane/forms/card_dialog.h"
#include "kelvane/forms/dialogs.h"
#include "kelvane/forms/main_window.h"
#include "kelvane/forms/output_window.h"
#include "kelvane/platform/registry_backend.h"
#include "kelvane/platform/wine_prefix.h"

namespace {

class ScriptedDialogs : public Dialogs {
public:
    QString search;
    QString fileName(const FileDialogRequest&) override { return {}; }
    void message(MessageIcon, const QString&, const QString& text) override
    {
        std::fprintf(stderr, "%s\n", qPrintable(text));
    }
    QString folder(const QString&) override { return {}; }
    void showModal(QDialog& dialog) override
    {
        dialog.findChild<QLineEdit*>(QStringLiteral("txtSearch"))->setText(search);
        dialog.findChild<QPushButton*>(QStringLiteral("cmdSearch"))->click();
    }
};

// Two cards as udisks2 would report them, with fixed figures so the picture does not change.
class ShownCards : public RemovableVolumes {
public:
    QList<RemovableVolume> volumes() const override
    {
        RemovableVolume garmin{QStringLiteral("sdb1"), QStringLiteral("GARMIN"),
                               QStringLiteral("vfat"), QStringLiteral("FAT32"),
                               7'948'206'080,          QStringLiteral("/media/user/GARMIN"),
                               3'112'960'000,          true};
        RemovableVolume other{QStringLiteral("sdc1"),  QString(),
                              QStringLiteral("exfat"), QStringLiteral("1.0"),
                              63'864'569'856,          QStringLiteral("/media/user/4A2B-1C3D"),
                              41'231'441'920,          true};
        return {garmin, other};
    }
    void eject(const QString& id) override
    {
        QMetaObject::invokeMethod(
            this, [this, id] { emit ejectFinished(id, false, QStringLiteral("not in a screenshot")); },
            Qt::QueuedConnection);
    }
};

}  // namespace

int main(int argc, char** argv)
{
    QString cardsOut;
    if (argc > 2 && std::strcmp(argv[1], "--cards") == 0) {
        cardsOut = QString::fromLocal8Bit(argv[2]);
        argv[2] = argv[0];
        argc -= 2;
        argv += 2;
    }
    QApplication app(argc, argv);
    if (argc < 3 || argc == 4) {
        std::fprintf(stderr, "usage: kelvane_screenshot [--cards <cards.png>] <folder of tiles> <main.png> "
                             "[<output.png> <program> <args>...]\n");
        return 2;
    }
    const QString folder = QDir(QString::fromLocal8Bit(argv[1])).absolutePath() + u'/';
    ScriptedDialogs dialogs;
    RegistryBackend registry(folder + QStringLiteral("none/system.reg"), QString());
    MainWindow window(dialogs, registry, WinePrefix(folder + QStringLiteral("none")),
                      argc > 4 ? QFileInfo(QString::fromLocal8Bit(argv[4])).absolutePath()
                               : QCoreApplication::applicationDirPath());
    if (argc > 4)
        window.startUp(QString());
    window.move(0, 0);
    window.show();
    window.loadFolder(folder);
    window.findChild<QRadioButton*>(QStringLiteral("optCOM"))->setChecked(true);
    for (int row : {1, 2, 5})
        window.mapList()->on_MSFlexGrid1_mouseDown(Qt::LeftButton, Qt::NoModifier, row, 0);
    dialogs.search = QStringLiteral("topo");
    window.on_mnuSearch_triggered();

    auto grab = [](QWidget& w, const QString& out) {
        return w.screen()->grabWindow(0, w.x(), w.y(), w.frameGeometry().width(), w.frameGeometry().height()).save(out);
    };
    const QString out = QString::fromLocal8Bit(argv[2]);
    ShownCards cards;
    std::function<void()> shoot = [&] {
        if (!grab(window, out))
            app.exit(1);
        if (!cardsOut.isEmpty()) {
            // Folder/Card chosen, and the card list over the window. Xvfb has no window
            // manager to frame the list, so the picture draws its frame and title itself.
            window.findChild<QRadioButton*>(QStringLiteral("optMem"))->setChecked(true);
            CardDialog list(cards, QStringLiteral("Choose folder to copy map(s) to"), &window);
            list.setAttribute(Qt::WA_DontShowOnScreen);  // laid out and drawn into the picture only
            list.show();
            QEventLoop shown;  // a moment for both to be drawn
            QTimer::singleShot(400, &shown, &QEventLoop::quit);
            shown.exec();
            QPixmap picture = window.screen()->grabWindow(0, window.x(), window.y(), window.frameGeometry().width(),
                                                          window.frameGeometry().height());
            const QPixmap body = list.grab();
            const int titleHeight = 26;
            const QRect frame((picture.width() - body.width()) / 2,
                              (picture.height() - body.height() - titleHeight) / 2, body.width() + 1,
                              body.height() + titleHeight + 1);
            QPainter painter(&picture);
            painter.fillRect(frame.adjusted(4, 4, 4, 4), QColor(0, 0, 0, 60));  // a shadow
            painter.fillRect(frame.x(), frame.y(), frame.width(), titleHeight, QColor(0x3b, 0x5b, 0x8c));
            painter.setPen(Qt::white);
            painter.drawText(QRect(frame.x() + 10, frame.y(), frame.width() - 20, titleHeight),
                             Qt::AlignVCenter | Qt::AlignLeft, list.windowTitle());
            painter.drawPixmap(frame.x(), frame.y() + titleHeight, body);
            painter.setPen(QColor(0x3b, 0x5b, 0x8c));
            painter.drawRect(frame.adjusted(0, 0, -1, -1));
            painter.end();
            list.hide();
            if (!picture.save(cardsOut))
                app.exit(1);
        }
        if (argc == 3) {
            app.exit(0);
            return;
        }
        Command command{QString::fromLocal8Bit(argv[4]), {}};
        for (int a = 5; a < argc; ++a)
            command.arguments << QString::fromLocal8Bit(argv[a]);
        auto* output = new OutputWindow(dialogs, QStringLiteral("Uploading maps to GPS . . . ."), &window);
        output->move(window.x() + 60, window.y() + 160);
        auto taken = std::make_shared<bool>(false);
        auto take = [&app, output, grab, argv, taken] {
            if (*taken)
                return;
            *taken = true;
            // A moment for the window to show what it was just told.
            QTimer::singleShot(300, output, [&app, output, grab, argv] {
                const bool saved = grab(*output, QString::fromLocal8Bit(argv[3]));
                output->close();  // ends an upload still running
                app.exit(saved ? 0 : 1);
            });
        };
        static ProcessRunner processes;
        auto* job = new UploaderJob(processes, command, QDir::currentPath(), output);
        output->follow(job);
        QObject::connect(job, &Job::result, output, take);
        QObject::connect(job, &Job::percentChanged, output, [take](int percent) {
            if (percent >= 33)
                take();
        });
        job->start();
    };
    // The picture is taken once the map view has read every tile it shows.
    QTimer ready;
    QObject::connect(&ready, &QTimer::timeout, &window, [&] {
        if (window.mapView()->tileStore().busy())
            return;
        ready.stop();
        QTimer::singleShot(300, &window, shoot);
    });
    ready.start(100);
    return app.exec();
}
