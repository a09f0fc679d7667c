#pragma once
// What the Kelvane benchmarks share: dialogs that answer nothing, since no dialog
// opens in a timed run.

#include "kelvane/forms/dialogs.h"

class NoDialogs : public Dialogs {
public:
    QString fileName(const FileDialogRequest&) override { return {}; }
    void message(MessageIcon, const QString&, const QString&) override {}
    QString folder(const QString&) override { return {}; }
    void showModal(QDialog&) override {}
};
