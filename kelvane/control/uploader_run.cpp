#include "kelvane/control/uploader_run.h"

UploaderRun::UploaderRun(QObject* parent) : QObject(parent)
{
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.setStandardInputFile(QProcess::nullDevice());
    connect(&process_, &QProcess::readyReadStandardOutput, this, &UploaderRun::readOutput);
    connect(&process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart || state_ != State::Running)
            return;
        state_ = State::FailedToStart;
        emit failedToStart();
    });
    connect(&process_, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
        readOutput();  // whatever came in with the end
        exitCode_ = status == QProcess::NormalExit && !cancelled_ ? code : -1;
        state_ = State::Finished;
        emit finished(exitCode_);
    });
}

UploaderRun::~UploaderRun()
{
    // A child is never left running behind a closed window.
    if (process_.state() != QProcess::NotRunning) {
        process_.disconnect(this);
        process_.kill();
        process_.waitForFinished(5000);
    }
}

void UploaderRun::start(const Command& command, const QString& workingFolder)
{
    state_ = State::Running;
    if (!workingFolder.isEmpty())
        process_.setWorkingDirectory(workingFolder);
    process_.start(command.program, command.arguments, QIODevice::ReadOnly);
}

void UploaderRun::cancel()
{
    if (state_ != State::Running || process_.state() == QProcess::NotRunning)
        return;
    cancelled_ = true;
    process_.kill();
}

void UploaderRun::readOutput()
{
    const QByteArray bytes = process_.readAllStandardOutput();
    if (bytes.isEmpty())
        return;
    const std::optional<int> before = console_.percent();
    console_.append(decoder_.decode(bytes));
    emit textChanged(console_.text());
    if (console_.percent() && console_.percent() != before)
        emit progressChanged(*console_.percent());
}
