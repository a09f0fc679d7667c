#include "kelvane/control/card_image_job.h"

#include "kelvane/control/card_target.h"

CardImageJob::CardImageJob(UploaderRunner& runner, RemovableVolumes* volumes, CardImageRequest request,
                           QObject* parent)
    : QObject(parent), runner_(runner), volumes_(volumes), request_(std::move(request))
{}

CardImageJob::~CardImageJob()
{
    if (run_ && run_->state() == UploaderRun::State::Running) {
        run_->disconnect(this);
        run_.reset();  // ends the child before the backup takes the image's name again
        if (backedUp_)
            restoreBackup(request_.image);
    }
}

void CardImageJob::start()
{
    if (started_)
        return;
    started_ = true;
    if (request_.keepBackup) {
        QString error;
        if (!keepAsBackup(request_.image, &error))
            return finish(Outcome::BackupFailed, error);
        backedUp_ = true;
    }
    run_ = runner_.makeRun();
    // Whoever shows the run hears of its end before the job goes on to the eject.
    emit runStarted(run_.get());
    connect(run_.get(), &UploaderRun::finished, this, &CardImageJob::runEnded);
    connect(run_.get(), &UploaderRun::failedToStart, this, [this] { runEnded(-1); });
    run_->start(request_.command, request_.workingFolder);
}

void CardImageJob::runEnded(int exitCode)
{
    if (finished_ || eject_)
        return;
    if (exitCode != 0) {
        // Whatever the uploader said is in its output; the old image is still whole.
        if (backedUp_)
            restoreBackup(request_.image);
        return finish(Outcome::RunFailed);
    }
    if (!askEject_ || !askEject_() || !volumes_)
        return finish(Outcome::Written);
    eject_ = std::make_unique<EjectJob>(*volumes_, request_.card);
    connect(eject_.get(), &EjectJob::finished, this, [this](EjectJob::Outcome outcome, const QString& error) {
        finish(outcome == EjectJob::Outcome::Ejected ? Outcome::Ejected : Outcome::EjectFailed, error);
    });
    emit ejectStarted();
    eject_->start();
}

void CardImageJob::finish(Outcome outcome, const QString& error)
{
    if (finished_)
        return;
    finished_ = true;
    emit finished(outcome, error);
}
