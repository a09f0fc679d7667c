// Kelvane: gathers map tiles into a grid and runs the uploaders found beside it.
#include <QApplication>
#include <QTextStream>

#include "kelvane/control/uploaders.h"
#include "kelvane/forms/dialogs.h"
#include "kelvane/forms/main_window.h"
#include "kelvane/platform/registry_backend.h"
#include "kelvane/platform/serial_ports.h"
#include "kelvane/platform/udisks_volumes.h"
#include "kelvane/platform/wine_prefix.h"

namespace {

// --version: the release, and the caption the main window would carry with the uploaders
// found beside this executable. Exits 1 when there are none, as the window would.
int printVersion()
{
    QTextStream out(stdout);
    out << "kelvane " << QCoreApplication::applicationVersion() << Qt::endl;
    const FoundUploaders found = findUploaders(QCoreApplication::applicationDirPath());
    if (!found.any()) {
        out << missingUploaderText() << Qt::endl;
        return 1;
    }
    out << mainCaption(found.preferred(), found.trevask20Version) << Qt::endl;
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kelvane"));
    QApplication::setApplicationVersion(QStringLiteral(TREVASK_VERSION));
    if (QApplication::arguments().value(1) == QStringLiteral("--version"))
        return printVersion();
    QtDialogs dialogs;
    // Memory cards through udisks2 on the system bus; without it Kelvane asks for folders.
    UDisksVolumes volumes(QDBusConnection::systemBus());
    MainWindow window(dialogs, RegistryBackend::instance(), WinePrefix::fromEnvironment(),
                      QCoreApplication::applicationDirPath());
    dialogs.setParent(&window);
    window.setRemovableVolumes(&volumes);
    window.addPorts(availableSerialPorts());
    window.show();
    // The command line names one list or GDB file; a path with spaces may come quoted.
    if (!window.startUp(QApplication::arguments().mid(1).join(u' ')))
        return 1;
    return app.exec();
}
