#pragma once
// One run of an uploader: the text it prints as it arrives (standard output and standard
// error on one channel), the percentage of its upload line, and how it ended. Never blocks
// the caller. ProcessRun runs the program as a child process; tests stand in for it through
// UploaderRunner (uploader_runner.h) and record what would have been started.

#include <QObject>
#include <QProcess>
#include <QStringDecoder>
#include <optional>

#include "kelvane/control/console_text.h"
#include "kelvane/control/uploader_command.h"

class UploaderRun : public QObject {
    Q_OBJECT
public:
    enum class State { NotStarted, Running, Finished, FailedToStart };

    explicit UploaderRun(QObject* parent = nullptr) : QObject(parent) {}

    // Starts `command` in `workingFolder` (Kelvane's own folder when empty). Connect to the
    // signals first: failedToStart may come before this returns.
    virtual void start(const Command& command, const QString& workingFolder = QString()) = 0;
    // Asks a running run to end; finished follows with -1 once it has.
    virtual void cancel() = 0;

    State state() const { return state_; }
    const QString& text() const { return console_.text(); }
    std::optional<int> percent() const { return console_.percent(); }
    // The exit code once Finished; -1 when the program did not exit by itself (cancelled,
    // killed by a signal).
    int exitCode() const { return exitCode_; }
    bool cancelled() const { return cancelled_; }

signals:
    void textChanged(const QString& text);
    void progressChanged(int percent);
    void finished(int exitCode);
    void failedToStart();

protected:
    void markRunning() { state_ = State::Running; }
    void markCancelled() { cancelled_ = true; }
    // Output as it arrives, already decoded.
    void receive(const QString& text);
    // The program ended with `exitCode` (-1 when it did not exit by itself).
    void end(int exitCode);
    // The program could not be started; only while Running.
    void failStart();

private:
    ConsoleText console_;
    State state_ = State::NotStarted;
    int exitCode_ = -1;
    bool cancelled_ = false;
};

// The uploader as a child process, with no standard input and the program and its
// arguments as a vector. cancel() asks the child to stop (SIGTERM), as Ctrl-C would, so it
// removes its partial image, and kills it when it has not ended after the grace period.
// Destroying it stops a child still running the same way, waiting out the grace period.
class ProcessRun : public UploaderRun {
    Q_OBJECT
public:
    // Long enough for an uploader to close its port and remove a partial image on a slow card.
    static constexpr int DefaultStopGraceMs = 5000;

    explicit ProcessRun(QObject* parent = nullptr);
    ~ProcessRun() override;

    void start(const Command& command, const QString& workingFolder = QString()) override;
    void cancel() override;
    void setStopGrace(int milliseconds) { stopGraceMs_ = milliseconds; }

private:
    void readOutput();

    QProcess process_;
    int stopGraceMs_ = DefaultStopGraceMs;
    QStringDecoder decoder_{QStringDecoder::System};
};
