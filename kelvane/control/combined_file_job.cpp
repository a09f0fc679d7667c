#include "kelvane/control/combined_file_job.h"

#include <QDir>

#include "kelvane/control/map_copy.h"

CombinedFileJob::CombinedFileJob(UploaderRunner& runner, Command command, QObject* parent)
    : Job(parent), runner_(runner), command_(std::move(command)),
      folder_(std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/kelvane-XXXXXX")))
{}

CombinedFileJob::~CombinedFileJob()
{
    // The uploader ends before its folder goes.
    if (uploader_)
        uploader_->disconnect(this);
    uploader_.reset();
}

void CombinedFileJob::doStart()
{
    if (!folder_->isValid())
        return finish(Outcome::NoFolder, folder_->errorString());
    uploader_ = std::make_unique<UploaderJob>(runner_, command_, folder_->path());
    uploader_->setAutoDelete(false);
    emit uploaderStarted(uploader_.get());
    connect(uploader_.get(), &Job::result, this, &CombinedFileJob::finishWhenBothKnown);
    uploader_->start();
}

void CombinedFileJob::doKill()
{
    if (uploader_ && !uploader_->isFinished())
        return uploader_->kill();  // the result follows the uploader's end
    finish(Outcome::Dropped);
}

void CombinedFileJob::setTarget(const QString& folder)
{
    if (isFinished() || target_)
        return;
    target_ = folder;
    finishWhenBothKnown();
}

void CombinedFileJob::finishWhenBothKnown()
{
    if (isFinished() || !uploader_ || !uploader_->isFinished())
        return;
    if (wasKilled())
        return finish(Outcome::Dropped);  // stopped: no folder is waited for
    if (!target_)
        return;
    if (target_->isEmpty() || uploader_->exitCode() != 0)
        return finish(Outcome::Dropped);
    QString error;
    if (moveCombinedFile(folder_->path(), *target_, &error))
        return finish(Outcome::Moved);
    finish(Outcome::MoveFailed, error);
}

void CombinedFileJob::finish(Outcome outcome, const QString& error)
{
    if (isFinished())
        return;
    outcome_ = outcome;
    setErrorText(error);
    folder_.reset();  // a failed or unwanted image goes with the folder
    emitResult();
}
