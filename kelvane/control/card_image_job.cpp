#include "kelvane/control/card_image_job.h"

#include "kelvane/control/card_target.h"

CardImageJob::CardImageJob(UploaderRunner& runner, RemovableVolumes* volumes, CardImageRequest request,
                           QObject* parent)
    : Job(parent), runner_(runner), volumes_(volumes), request_(std::move(request))
{}

CardImageJob::~CardImageJob()
{
    if (uploader_ && !uploader_->isFinished()) {
        uploader_->disconnect(this);
        uploader_.reset();  // ends the child before the backup takes the image's name again
        // Nobody is left to tell: a backup that cannot go back stays under its own name.
        if (backedUp_)
            restoreBackup(request_.image);
    }
}

void CardImageJob::doStart()
{
    if (request_.keepBackup) {
        QString error;
        if (!keepAsBackup(request_.image, &error))
            return finish(Outcome::BackupFailed, error);
        backedUp_ = true;
    }
    uploader_ = std::make_unique<UploaderJob>(runner_, request_.command, request_.workingFolder);
    uploader_->setAutoDelete(false);
    // Whoever shows the run hears of its end before the job goes on to the eject.
    emit uploaderStarted(uploader_.get());
    connect(uploader_.get(), &Job::result, this, &CardImageJob::uploaderEnded);
    uploader_->start();
}

void CardImageJob::doKill()
{
    if (uploader_ && !uploader_->isFinished())
        return uploader_->kill();  // the backup goes back once the uploader has ended
    if (eject_)
        return;  // an unmount under way cannot be called back; its answer ends the job
    finish(outcome_, errorText());
}

void CardImageJob::uploaderEnded()
{
    if (isFinished() || eject_)
        return;
    if (uploader_->exitCode() != 0) {
        // Whatever the uploader said is in its output; the old image is still whole.
        QString error;
        if (backedUp_ && !restoreBackup(request_.image, &error))
            return finish(Outcome::RestoreFailed, error);
        return finish(Outcome::RunFailed);
    }
    if (wasKilled() || !askEject_ || !askEject_() || !volumes_)
        return finish(Outcome::Written);
    eject_ = std::make_unique<EjectJob>(*volumes_, request_.card);
    eject_->setAutoDelete(false);
    connect(eject_.get(), &Job::result, this, [this] {
        finish(eject_->outcome() == EjectJob::Outcome::Ejected ? Outcome::Ejected : Outcome::EjectFailed,
               eject_->errorText());
    });
    emit ejectStarted();
    eject_->start();
}

void CardImageJob::finish(Outcome outcome, const QString& error)
{
    if (isFinished())
        return;
    outcome_ = outcome;
    setErrorText(error);
    emitResult();
}
