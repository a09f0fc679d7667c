// Shows the main window and File > Make Maps from OpenStreetMap... beside it after a box of an
// extract was built with the real tools: the tiles ticked in the grid and drawn on the map,
// the dialog with its choices and the build's last line. Saves what the screen shows. Run
// under Xvfb (see kelvane/make_screenshot, which writes the extract).
#include <QApplication>
#include <QDir>
#include <QDoubleSpinBox>
#include <QEventLoop>
#include <QLineEdit>
#include <QRadioButton>
#include <QScreen>
#include <QSpinBox>
#include <QTimer>
#include <cstdio>

#include "kelvane/forms/main_window.h"
#include "kelvane/forms/make_maps_dialog.h"
#include "kelvane/platform/registry_backend.h"

namespace {

class NoDialogs : public Dialogs {
public:
    QString fileName(const FileDialogRequest&) override { return {}; }
    void message(MessageIcon, const QString&, const QString& text) override
    {
        std::fprintf(stderr, "%s\n", qPrintable(text));
    }
    QString folder(const QString&) override { return {}; }
    void showModal(QDialog& dialog) override { dialog.reject(); }
};

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: kelvane_make_maps_screenshot <extract> <builds folder> <out.png>\n");
        return 2;
    }
    NoDialogs dialogs;
    const QString root = QDir(QString::fromLocal8Bit(argv[2])).absolutePath();
    QDir(root).removeRecursively();
    RegistryBackend registry(root + QStringLiteral("-none/system.reg"), QString());
    MainWindow window(dialogs, registry, WinePrefix(root + QStringLiteral("-none")),
                      QCoreApplication::applicationDirPath());
    window.move(0, 0);
    window.resize(1050, window.height());
    window.show();
    window.findChild<QAction*>(QStringLiteral("mnuMakeMaps"))->trigger();
    MakeMapsDialog* make = window.makeMapsDialog();
    make->setBuildsRoot(root);
    make->refresh();
    make->findChild<QLineEdit*>(QStringLiteral("txtExtract"))->setText(QString::fromLocal8Bit(argv[1]));
    make->findChild<QLineEdit*>(QStringLiteral("txtMapSetName"))->setText(QStringLiteral("Valais streets"));
    make->findChild<QSpinBox*>(QStringLiteral("spnMaxNodes"))->setValue(30000);
    make->findChild<QRadioButton*>(QStringLiteral("optBox"))->setChecked(true);
    make->findChild<QDoubleSpinBox*>(QStringLiteral("spnNorth"))->setValue(46.09);
    make->findChild<QDoubleSpinBox*>(QStringLiteral("spnSouth"))->setValue(46.01);
    make->findChild<QDoubleSpinBox*>(QStringLiteral("spnWest"))->setValue(7.01);
    make->findChild<QDoubleSpinBox*>(QStringLiteral("spnEast"))->setValue(7.12);
    make->move(window.frameGeometry().right() + 4, 0);
    QEventLoop built;
    QObject::connect(make, &MakeMapsDialog::buildEnded, &built, &QEventLoop::quit);
    QTimer::singleShot(0, make, &MakeMapsDialog::on_cmdBuild_clicked);
    QTimer::singleShot(300000, &built, &QEventLoop::quit);
    built.exec();
    // The new tiles' outlines are read off the GUI thread; the view fits them once they are in.
    QEventLoop outlines;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &outlines, [&] {
        if (!window.mapView()->outlinesPending())
            outlines.quit();
    });
    poll.start(50);
    QTimer::singleShot(30000, &outlines, &QEventLoop::quit);
    outlines.exec();
    window.mapView()->fit();
    QEventLoop drawn;
    QTimer::singleShot(2500, &drawn, &QEventLoop::quit);
    drawn.exec();
    const QRect both = window.frameGeometry().united(make->frameGeometry());
    const bool saved = window.screen()
                           ->grabWindow(0, both.x(), both.y(), both.width(), both.height())
                           .save(QString::fromLocal8Bit(argv[3]));
    return saved && window.grid().selectedCount() > 0 ? 0 : 1;
}
