// Kelvane: gathers map tiles into a grid and runs the uploaders found beside it.
#include <QApplication>

#include "kelvane/forms/dialogs.h"
#include "kelvane/forms/main_window.h"
#include "kelvane/platform/registry_backend.h"
#include "kelvane/platform/serial_ports.h"
#include "kelvane/platform/wine_prefix.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("kelvane"));
  QtDialogs dialogs;
  MainWindow window(dialogs, RegistryBackend::instance(), WinePrefix::fromEnvironment(),
                    QCoreApplication::applicationDirPath());
  dialogs.setParent(&window);
  window.addPorts(availableSerialPorts());
  window.show();
  // The command line names one list or GDB file; a path with spaces may come quoted.
  if (!window.startUp(QApplication::arguments().mid(1).join(u' '))) return 1;
  return app.exec();
}
