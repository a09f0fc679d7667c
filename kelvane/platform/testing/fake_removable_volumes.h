#pragma once
// Stands in for udisks2 in window tests: the volumes a test sets, and the ejects asked for.
// An eject answers on the next turn of the event loop, or, while `holdEjects` is set, only
// when the test calls answerHeldEjects(): a slow card.

#include <QTimer>
#include <utility>

#include "kelvane/platform/removable_volumes.h"

class FakeRemovableVolumes : public RemovableVolumes {
public:
    QList<RemovableVolume> list;
    QStringList ejected;      // ids, in the order asked
    QString ejectError;       // when set, eject fails with it
    bool holdEjects = false;  // when set, ejects wait for answerHeldEjects()
    QStringList held;         // the ejects waiting, in the order asked

    QList<RemovableVolume> volumes() const override { return list; }
    void eject(const QString& id) override
    {
        ejected << id;
        if (holdEjects)
            held << id;
        else
            QTimer::singleShot(0, this, [this, id] { answer(id); });
    }
    void answerHeldEjects()
    {
        const QStringList ids = std::exchange(held, {});
        for (const QString& id : ids)
            answer(id);
    }
    void set(const QList<RemovableVolume>& volumes)
    {
        list = volumes;
        emit changed();
    }

private:
    void answer(const QString& id) { emit ejectFinished(id, ejectError.isEmpty(), ejectError); }
};
