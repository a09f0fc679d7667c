#include "kelvane/control/uploader_job.h"

UploaderJob::UploaderJob(UploaderRunner& runner, Command command, QString workingFolder, QObject* parent)
    : Job(parent), runner_(runner), command_(std::move(command)), workingFolder_(std::move(workingFolder))
{}

UploaderJob::~UploaderJob()
{
    if (run_)
        run_->disconnect(this);
}

QString UploaderJob::text() const
{
    return run_ ? run_->text() : QString();
}

void UploaderJob::doStart()
{
    run_ = runner_.makeRun();
    connect(run_.get(), &UploaderRun::textChanged, this, &UploaderJob::textChanged);
    connect(run_.get(), &UploaderRun::progressChanged, this, [this](int percent) { setPercent(percent); });
    connect(run_.get(), &UploaderRun::finished, this, &UploaderJob::runEnded);
    connect(run_.get(), &UploaderRun::failedToStart, this, [this] {
        failedToStart_ = true;
        runEnded(-1);
    });
    run_->start(command_, workingFolder_);
}

void UploaderJob::doKill()
{
    // The result follows when the child has ended.
    if (run_ && run_->state() == UploaderRun::State::Running)
        run_->cancel();
    else
        emitResult();
}

void UploaderJob::runEnded(int exitCode)
{
    exitCode_ = wasKilled() ? -1 : exitCode;
    if (failedToStart_)
        setErrorText(QStringLiteral("the uploader did not start"));
    else if (wasKilled())
        setErrorText(QStringLiteral("the uploader was stopped"));
    else if (exitCode_ < 0)
        setErrorText(QStringLiteral("the uploader was killed"));
    else if (exitCode_ != 0)
        setErrorText(QStringLiteral("the uploader ended with exit code %1").arg(exitCode_));
    emitResult();
}
