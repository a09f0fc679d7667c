#include "kelvane/control/eject_job.h"

EjectJob::EjectJob(RemovableVolumes& volumes, RemovableVolume card, QObject* parent)
    : Job(parent), volumes_(&volumes), card_(std::move(card))
{}

void EjectJob::doStart()
{
    if (!volumes_)
        return finish(Outcome::Failed, QStringLiteral("the card list is gone"));
    connect(volumes_, &RemovableVolumes::ejectFinished, this, &EjectJob::ejectFinished);
    // The card list may vanish with its service; the eject then never answers.
    connect(volumes_, &QObject::destroyed, this,
            [this] { finish(Outcome::Failed, QStringLiteral("the card list is gone")); });
    volumes_->eject(card_.id);
}

void EjectJob::doKill()
{
    finish(Outcome::Failed, QStringLiteral("the eject was not waited for"));
}

void EjectJob::ejectFinished(const QString& id, bool ok, const QString& error)
{
    if (id == card_.id)
        finish(ok ? Outcome::Ejected : Outcome::Failed, error);
}

void EjectJob::finish(Outcome outcome, const QString& error)
{
    if (isFinished())
        return;
    if (volumes_)
        disconnect(volumes_, nullptr, this, nullptr);
    outcome_ = outcome;
    setErrorText(error);
    emitResult();
}
