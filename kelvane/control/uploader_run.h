#pragma once
// One run of an uploader as a child process: standard output and standard error on one
// channel, no standard input, the program and its arguments as a vector. Reports the
// text as it arrives and the percentage of the upload line; never blocks the caller.

#include <QObject>
#include <QProcess>
#include <QStringDecoder>

#include "kelvane/control/console_text.h"
#include "kelvane/control/uploader_command.h"

class UploaderRun : public QObject {
    Q_OBJECT
public:
    enum class State { NotStarted, Running, Finished, FailedToStart };

    explicit UploaderRun(QObject* parent = nullptr);
    ~UploaderRun() override;

    // Starts `command` in `workingFolder` (Kelvane's own folder when empty).
    void start(const Command& command, const QString& workingFolder = QString());
    // Ends a running child at once.
    void cancel();

    State state() const { return state_; }
    const QString& text() const { return console_.text(); }
    std::optional<int> percent() const { return console_.percent(); }
    // The child's exit code once Finished; -1 when it did not exit by itself (cancelled,
    // killed by a signal).
    int exitCode() const { return exitCode_; }
    bool cancelled() const { return cancelled_; }

signals:
    void textChanged(const QString& text);
    void progressChanged(int percent);
    void finished(int exitCode);
    void failedToStart();

private:
    void readOutput();

    QProcess process_;
    QStringDecoder decoder_{QStringDecoder::System};
    ConsoleText console_;
    State state_ = State::NotStarted;
    int exitCode_ = -1;
    bool cancelled_ = false;
};
