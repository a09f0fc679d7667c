#pragma once
// The output window: runs one uploader command and follows it live, text and progress
// bar, with a Cancel button. When the child has ended its caption says how, and a click
// or a key press closes the window.

#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>

#include "kelvane/control/uploader_run.h"
#include "kelvane/forms/dialogs.h"

class OutputWindow : public QWidget {
    Q_OBJECT
public:
    // `runningCaption` is the caption while the child runs.
    OutputWindow(Dialogs& dialogs, const QString& runningCaption, QWidget* parent = nullptr);

    // Shows the window and starts `command` in `workingFolder`.
    void start(const Command& command, const QString& workingFolder = QString());
    const UploaderRun& run() const { return run_; }

    static const QString CloseHint;

signals:
    // The child has ended: its exit code, or -1 when it was cancelled, killed or never started.
    void ended(int exitCode);

public slots:
    void on_cmdCancel_clicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void showText(const QString& text);
    void end(const QString& caption, int exitCode);

    Dialogs& dialogs_;
    UploaderRun run_;
    bool ended_ = false;
    QPlainTextEdit* lblDOSOutput;
    QLabel* lblStatus;  // the caption again, for a window manager that shows none
    QProgressBar* prgProgress;
    QPushButton* cmdCancel;
};
