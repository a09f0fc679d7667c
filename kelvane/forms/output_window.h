#pragma once
// The output window: follows one run of an uploader live, text and progress bar, with a
// Cancel button. When the run has ended its caption says how, and a click or a key press
// closes the window. Closing it ends a run still going.

#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QPointer>
#include <QWidget>
#include <memory>

#include "kelvane/control/uploader_runner.h"
#include "kelvane/forms/dialogs.h"

class OutputWindow : public QWidget {
    Q_OBJECT
public:
    // `runningCaption` is the caption while the child runs.
    OutputWindow(Dialogs& dialogs, const QString& runningCaption, QWidget* parent = nullptr);

    // Shows the window and starts `command` in `workingFolder`, as a run of `runner` that the
    // window keeps; without a runner, as a child process.
    void start(UploaderRunner& runner, const Command& command, const QString& workingFolder = QString());
    void start(const Command& command, const QString& workingFolder = QString());
    // Shows the window and follows `run`, which its owner (a job) starts after this.
    void follow(UploaderRun* run);
    // The run shown; null before start or follow, and once its owner let it go.
    UploaderRun* run() const { return run_; }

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
    std::unique_ptr<UploaderRun> ownRun_;
    QPointer<UploaderRun> run_;
    bool ended_ = false;
    QPlainTextEdit* lblDOSOutput;
    QLabel* lblStatus;  // the caption again, for a window manager that shows none
    QProgressBar* prgProgress;
    QPushButton* cmdCancel;
};
