#pragma once
// What a main-window test keeps from one test function to the next: a scratch folder,
// the dialogs fake, the registry and the window. A test class takes it as a base, after
// QObject.

#include <QDir>
#include <QTemporaryDir>
#include <memory>

#include "kelvane/forms/main_window.h"
#include "kelvane/forms/testing/fake_dialogs.h"
#include "kelvane/platform/registry_backend.h"

struct MainWindowState {
    QTemporaryDir dir;
    FakeDialogs dialogs;
    std::unique_ptr<RegistryBackend> registry;
    std::unique_ptr<MainWindow> window;

    // Fresh dialogs and a registry in the scratch folder, for init().
    void freshDialogsAndRegistry()
    {
        dialogs = FakeDialogs();
        registry = std::make_unique<RegistryBackend>(dir.filePath("prefix/system.reg"), dir.filePath("store.reg"));
    }
    // The window closed and the scratch folder emptied, for cleanup().
    void closeAndEmpty()
    {
        window.reset();
        QDir(dir.path()).removeRecursively();
        QDir().mkpath(dir.path());
    }
};
