#include "kelvane/control/receiver_set_plan.h"

#include <algorithm>

namespace {

QString nameOf(const QList<ReceiverMap>& maps, const QString& id)
{
    for (const ReceiverMap& m : maps)
        if (m.id == id)
            return m.name;
    return QString();
}

}  // namespace

ReceiverSetPlan planReceiverSet(const QList<ReceiverMap>& onReceiver, const QHash<QString, QString>& kept,
                                const QList<TickedTile>& ticked, const QSet<QString>& remove,
                                const QList<ReceiverTyp>& typs)
{
    ReceiverSetPlan plan;
    QHash<QString, QString> tileOf;  // ID -> the ticked tile holding it
    for (const TickedTile& t : ticked)
        for (const QString& id : t.ids)
            if (!tileOf.contains(id))
                tileOf.insert(id, t.path);
    QSet<QString> keptPaths;
    for (const ReceiverMap& m : onReceiver) {
        if (remove.contains(m.id)) {
            plan.removed.append(m);
            continue;
        }
        if (tileOf.contains(m.id)) {
            plan.replaced.append({m.id, m.name, tileOf.value(m.id)});
            continue;
        }
        const QString file = kept.value(m.id);
        if (file.isEmpty()) {
            plan.missing.append(m.id);
            continue;
        }
        if (!keptPaths.contains(file)) {
            keptPaths.insert(file);
            plan.paths.append(file);
        }
    }
    // A TYP file styles the maps of its family: without a map to send it has nothing to do.
    const bool anyMap = !plan.paths.isEmpty() ||
                        std::any_of(ticked.begin(), ticked.end(), [](const TickedTile& t) { return !t.typFamily; });
    for (const ReceiverTyp& typ : typs) {
        const auto ofFamily = std::find_if(ticked.begin(), ticked.end(), [&](const TickedTile& t) {
            return t.typFamily && typ.family && *t.typFamily == *typ.family;
        });
        if (ofFamily != ticked.end()) {
            plan.typsReplaced.append({typ.name, ofFamily->path});
            continue;
        }
        if (!anyMap || plan.paths.contains(typ.path))
            continue;
        plan.paths.append(typ.path);
        plan.typsKept.append(typ.name);
    }
    for (const TickedTile& t : ticked)
        if (!plan.paths.contains(t.path))
            plan.paths.append(t.path);
    return plan;
}

QString receiverMapText(const QString& id, const QString& name)
{
    return name.isEmpty() ? id : QStringLiteral("%1 (%2)").arg(name, id);
}

QString receiverSetQuestion(const ReceiverSetPlan& plan, int receiverMaps, const QString& keptFolder)
{
    const int stay = receiverMaps - int(plan.removed.size()) - int(plan.replaced.size());
    const int files = int(plan.paths.size()) - int(plan.typsKept.size());
    const int added = files - stay;
    QString text = QStringLiteral("The receiver's map set will be sent again with %1 map file(s): %2 of the %3 on it")
                       .arg(files)
                       .arg(stay)
                       .arg(receiverMaps);
    text += added > 0 ? QStringLiteral(" and %1 ticked.").arg(added) : QStringLiteral(".");
    if (!plan.replaced.isEmpty()) {
        text += QStringLiteral("\n\nThese maps on the receiver are replaced by the ticked tile of the same map ID:");
        for (const ReceiverReplacement& r : plan.replaced)
            text += QStringLiteral("\n  %1 by %2").arg(receiverMapText(r.id, r.receiverName), r.tile);
    }
    if (!plan.removed.isEmpty()) {
        text += QStringLiteral("\n\nThese maps are taken off the receiver:");
        for (const ReceiverMap& m : plan.removed)
            text += QStringLiteral("\n  ") + receiverMapText(m.id, m.name);
    }
    if (!plan.typsKept.isEmpty())
        text += QStringLiteral("\n\nThe receiver's TYP file(s) go back with the maps: %1.")
                    .arg(plan.typsKept.join(QStringLiteral(", ")));
    if (!plan.typsReplaced.isEmpty()) {
        text += QStringLiteral("\n\nThese TYP files on the receiver are replaced by the ticked TYP file of the same "
                               "family:");
        for (const TypReplacement& r : plan.typsReplaced)
            text += QStringLiteral("\n  %1 by %2").arg(r.receiverName, r.tile);
    }
    if (!keptFolder.isEmpty())
        text += QStringLiteral("\n\nThe receiver's maps as they are now are kept in %1.").arg(keptFolder);
    text += QStringLiteral("\n\nSend the new set?");
    return text;
}

QString downloadIncompleteText(const QStringList& missing, const QList<ReceiverMap>& onReceiver,
                               const QStringList& reasons, const QString& keptFolder)
{
    QString text = QStringLiteral("Not every map came from the receiver, so nothing was sent and the receiver "
                                  "still holds its maps as they were.\n\nThese maps did not come:");
    for (const QString& id : missing)
        text += QStringLiteral("\n  ") + receiverMapText(id, nameOf(onReceiver, id));
    if (!reasons.isEmpty())
        text += QStringLiteral("\n\n") + reasons.join(u'\n');
    text += QStringLiteral("\n\nThe maps that came are in %1.").arg(keptFolder);
    return text;
}

QString uploadFailedText(const QString& uploaderLine, const QString& keptFolder)
{
    QString text = QStringLiteral("The new map set was not sent whole");
    text += uploaderLine.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + uploaderLine;
    if (keptFolder.isEmpty())
        return text + QStringLiteral("\n\nThe receiver held no maps before.");
    text +=
        QStringLiteral("\n\nThe receiver may no longer hold its old maps, but every one of them is kept whole in %1. "
                       "To send them again, load that folder, tick its maps and press Upload.")
            .arg(keptFolder);
    return text;
}
