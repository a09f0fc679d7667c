#pragma once
// The output window: follows one uploader job live, text and progress bar, with a Cancel
// button that asks the job to stop. When the job has ended its caption says how, and a click
// or a key press closes the window. Closing it stops a job still going. The window never owns
// the job: whoever made it does.

#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QPointer>
#include <QWidget>

#include "kelvane/control/uploader_job.h"
#include "kelvane/forms/dialogs.h"

class OutputWindow : public QWidget {
    Q_OBJECT
public:
    // `runningCaption` is the caption while the child runs.
    OutputWindow(Dialogs& dialogs, const QString& runningCaption, QWidget* parent = nullptr);

    // Shows the window and follows `job`, which its owner starts after this.
    void follow(UploaderJob* job);
    // The job shown; null before follow, and once its owner let it go.
    UploaderJob* job() const { return job_; }

    static const QString CloseHint;

public slots:
    void on_cmdCancel_clicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void showText(const QString& text);
    void jobEnded();

    Dialogs& dialogs_;
    QPointer<UploaderJob> job_;
    bool ended_ = false;
    QPlainTextEdit* lblDOSOutput;
    QLabel* lblStatus;  // the caption again, for a window manager that shows none
    QProgressBar* prgProgress;
    QPushButton* cmdCancel;
};
