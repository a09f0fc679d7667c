#pragma once
// What the widget tests share: controls found by their names, and a main window
// on a program folder that holds the fake uploader (FAKE_UPLOADER, defined for
// each widget test) under the names a test gives.

#include <QDir>
#include <QFile>
#include <QTest>
#include <memory>

#include "kelvane/forms/main_window.h"
#include "kelvane/platform/registry_backend.h"

// The child of `root` with this object name; a missing one ends the run, since
// every later step of the test would only fail less clearly.
template <typename T = QWidget>
T* controlOf(const QObject& root, const char* name)
{
    T* found = root.findChild<T*>(QString::fromLatin1(name));
    if (!found)
        qFatal("no control %s", name);
    return found;
}

// Links the fake uploader into `bin` under each name and shows a main window on
// that folder, with the Wine prefix at `prefix`. Null when a link cannot be
// made or the window is not shown.
inline std::unique_ptr<MainWindow> openMainWindow(Dialogs& dialogs, RegistryBackend& registry, const QString& prefix,
                                                  const QString& bin, const QStringList& uploaders)
{
    QDir().mkpath(bin);
    for (const QString& name : uploaders)
        if (!QFile::link(QStringLiteral(FAKE_UPLOADER), bin + "/" + name))
            return nullptr;
    auto window = std::make_unique<MainWindow>(dialogs, registry, WinePrefix(prefix), bin);
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get()))
        return nullptr;
    return window;
}
