#include "kelvane/control/uploader_run.h"

#include <QTimer>

void UploaderRun::receive(const QString& text)
{
    if (text.isEmpty())
        return;
    const std::optional<int> before = console_.percent();
    console_.append(text);
    emit textChanged(console_.text());
    if (console_.percent() && console_.percent() != before)
        emit progressChanged(*console_.percent());
}

void UploaderRun::end(int exitCode)
{
    if (state_ != State::Running)
        return;
    exitCode_ = cancelled_ ? -1 : exitCode;
    state_ = State::Finished;
    emit finished(exitCode_);
}

void UploaderRun::failStart()
{
    if (state_ != State::Running)
        return;
    state_ = State::FailedToStart;
    emit failedToStart();
}

ProcessRun::ProcessRun(QObject* parent) : UploaderRun(parent)
{
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.setStandardInputFile(QProcess::nullDevice());
    connect(&process_, &QProcess::readyReadStandardOutput, this, &ProcessRun::readOutput);
    connect(&process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            failStart();
    });
    connect(&process_, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
        readOutput();  // whatever came in with the end
        end(status == QProcess::NormalExit ? code : -1);
    });
}

ProcessRun::~ProcessRun()
{
    // A child is never left running behind a closed window; it is asked first, so it can
    // take its partial image with it.
    if (process_.state() != QProcess::NotRunning) {
        process_.disconnect(this);
        process_.terminate();
        if (!process_.waitForFinished(stopGraceMs_)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
}

void ProcessRun::start(const Command& command, const QString& workingFolder)
{
    markRunning();
    if (!workingFolder.isEmpty())
        process_.setWorkingDirectory(workingFolder);
    process_.start(command.program, command.arguments, QIODevice::ReadOnly);
}

void ProcessRun::cancel()
{
    if (state() != State::Running || process_.state() == QProcess::NotRunning)
        return;
    if (cancelled())
        return;  // asked already; the grace period runs
    markCancelled();
    process_.terminate();
    QTimer::singleShot(stopGraceMs_, this, [this] {
        if (process_.state() != QProcess::NotRunning)
            process_.kill();
    });
}

void ProcessRun::readOutput()
{
    const QByteArray bytes = process_.readAllStandardOutput();
    if (!bytes.isEmpty())
        receive(decoder_.decode(bytes));
}
