#pragma once
// Ejects one memory card: unmounts it (what is cached reaches the card) and powers its drive
// off, through RemovableVolumes. That can take many seconds; the job returns at once and its
// result says how it went (outcome(), and errorText() why it failed).

#include <QPointer>
#include <QString>

#include "kelvane/control/job.h"
#include "kelvane/platform/removable_volumes.h"

class EjectJob : public Job {
    Q_OBJECT
public:
    enum class Outcome {
        Ejected,  // unmounted: the card can be pulled
        Failed,   // still mounted (or killed before the answer): errorText() says why
    };

    EjectJob(RemovableVolumes& volumes, RemovableVolume card, QObject* parent = nullptr);

    const RemovableVolume& card() const { return card_; }
    Outcome outcome() const { return outcome_; }

protected:
    void doStart() override;
    // An unmount under way cannot be called back: the job ends without waiting for it.
    void doKill() override;

private:
    void ejectFinished(const QString& id, bool ok, const QString& error);
    void finish(Outcome outcome, const QString& error);

    QPointer<RemovableVolumes> volumes_;
    RemovableVolume card_;
    Outcome outcome_ = Outcome::Failed;
};
