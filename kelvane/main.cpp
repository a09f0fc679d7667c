// Kelvane: gathers map tiles into a grid and prepares their upload.
#include <QApplication>

#include "dialogs.h"
#include "frm_main.h"
#include "registry_backend.h"
#include "wine_prefix.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("kelvane"));
  QtDialogs dialogs;
  frmMain window(dialogs, RegistryBackend::instance(), WinePrefix::fromEnvironment());
  dialogs.setParent(&window);
  window.show();
  // The command line names one list or GDB file; a path with spaces may come quoted.
  window.Form_Load(QApplication::arguments().mid(1).join(u' '));
  return app.exec();
}
