#pragma once
// One run of an uploader as a job: upload, erase, Test Connection, the uploader's part of
// Create File and of a card image. The job owns the run (a child process, or what the
// UploaderRunner seam gives in its place); windows only follow it. kill() asks the uploader
// to stop (SIGTERM, so it can remove its partial file) and kills it after a grace period;
// the result comes once the child has ended.

#include <QString>
#include <memory>

#include "kelvane/control/job.h"
#include "kelvane/control/uploader_runner.h"

class UploaderJob : public Job {
    Q_OBJECT
public:
    UploaderJob(UploaderRunner& runner, Command command, QString workingFolder = QString(),
                QObject* parent = nullptr);
    // A run still going ends with the job (the run's own destructor stops the child).
    ~UploaderJob() override;

    const Command& command() const { return command_; }
    const QString& workingFolder() const { return workingFolder_; }
    // What the uploader printed so far, as a terminal shows it.
    QString text() const;
    // The exit code once finished: -1 when the uploader was stopped, killed, or never started.
    int exitCode() const { return exitCode_; }
    bool failedToStart() const { return failedToStart_; }

signals:
    // The uploader printed more; `text` is all of it so far.
    void textChanged(const QString& text);

protected:
    void doStart() override;
    void doKill() override;

private:
    void runEnded(int exitCode);

    UploaderRunner& runner_;
    Command command_;
    QString workingFolder_;
    std::unique_ptr<UploaderRun> run_;
    int exitCode_ = -1;
    bool failedToStart_ = false;
};
