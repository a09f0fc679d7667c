#pragma once
// Stands in for the uploader in tests of jobs and windows, as ninja's tests stand in for its
// CommandRunner: every run started is recorded (command and working folder, in order) and
// nothing is executed. The test then plays the program's part: prints text, exits with a
// code, or fails to start.

#include <QList>
#include <QPointer>

#include "kelvane/control/uploader_runner.h"

class RecordedRun : public UploaderRun {
    Q_OBJECT
public:
    void start(const Command& command, const QString& workingFolder = QString()) override;
    void cancel() override;

    // What the program prints.
    void print(const QString& text) { receive(text); }
    // The program ends by itself with `code`.
    void exit(int code) { end(code); }
    void failToStart() { failStart(); }

private:
    friend class RecordingRunner;
    explicit RecordedRun(class RecordingRunner& runner) : runner_(runner) {}
    RecordingRunner& runner_;
};

class RecordingRunner : public UploaderRunner {
public:
    struct Started {
        Command command;
        QString workingFolder;
    };
    QList<Started> started;           // every run started, in order
    QList<QPointer<RecordedRun>> runs;  // the same runs, while they exist
    // When set, each run exits with this code as soon as it is started, after printing
    // `printOnStart`.
    std::optional<int> exitAtOnce;
    QString printOnStart;

    std::unique_ptr<UploaderRun> makeRun() override;
    // The last run started (null when none is left).
    RecordedRun* last() const { return runs.isEmpty() ? nullptr : runs.last().data(); }
    QList<Command> commands() const;
};
