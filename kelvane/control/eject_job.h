#pragma once
// Ejects one memory card: unmounts it (what is cached reaches the card) and powers its drive
// off, through RemovableVolumes. That can take many seconds; the job returns at once and
// `finished` says how it went, once.

#include <QObject>
#include <QPointer>
#include <QString>

#include "kelvane/platform/removable_volumes.h"

class EjectJob : public QObject {
    Q_OBJECT
public:
    enum class Outcome {
        Ejected,  // unmounted: the card can be pulled
        Failed,   // still mounted: `error` says why
    };

    EjectJob(RemovableVolumes& volumes, RemovableVolume card, QObject* parent = nullptr);

    const RemovableVolume& card() const { return card_; }
    void start();
    bool isFinished() const { return finished_; }

signals:
    void finished(EjectJob::Outcome outcome, const QString& error);

private:
    void ejectFinished(const QString& id, bool ok, const QString& error);
    void finish(Outcome outcome, const QString& error);

    QPointer<RemovableVolumes> volumes_;
    RemovableVolume card_;
    bool started_ = false;
    bool finished_ = false;
};
