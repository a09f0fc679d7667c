#pragma once
// Debug mode's window: the command line a click would have run, to read or copy.

#include <QDialog>
#include <QPlainTextEdit>

class CommandDialog : public QDialog {
    Q_OBJECT
public:
    explicit CommandDialog(const QString& commandLine, QWidget* parent = nullptr);

private:
    QPlainTextEdit* txtCommandString;
};
