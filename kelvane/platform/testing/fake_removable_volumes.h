#pragma once
// Stands in for udisks2 in window tests: the volumes a test sets, and the ejects asked for.

#include "kelvane/platform/removable_volumes.h"

class FakeRemovableVolumes : public RemovableVolumes {
public:
    QList<RemovableVolume> list;
    QStringList ejected;  // ids, in the order asked
    QString ejectError;   // when set, eject fails with it

    QList<RemovableVolume> volumes() const override { return list; }
    bool eject(const QString& id, QString* error) override
    {
        ejected << id;
        if (ejectError.isEmpty())
            return true;
        if (error)
            *error = ejectError;
        return false;
    }
    void set(const QList<RemovableVolume>& volumes)
    {
        list = volumes;
        emit changed();
    }
};
