#pragma once
// The map set that goes back to a receiver when maps are added to it or taken off it: the
// maps it holds (as rebuilt in the kept folder), less those taken off, less those a ticked
// tile of the same map ID replaces, the receiver's TYP files (as kept) unless a ticked TYP
// file of the same family replaces them, plus the ticked tiles. Pure: the jobs and windows
// ask it what to send and what to say.

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include "kelvane/control/receiver_listing.h"

// A tile ticked in the grid and the map IDs it holds; for a TYP file, its family ID.
struct TickedTile {
    QString path;
    QStringList ids;
    std::optional<int> typFamily = std::nullopt;
    bool operator==(const TickedTile&) const = default;
};

// A TYP file of the receiver's, kept beside its maps by the download.
struct ReceiverTyp {
    QString name;  // as the receiver lists it: 0000ALPS.TYP
    QString path;  // its copy in the kept folder
    std::optional<int> family;
    bool operator==(const ReceiverTyp&) const = default;
};

struct TypReplacement {
    QString receiverName;  // 0000ALPS.TYP
    QString tile;          // the ticked TYP file of the same family that takes its place
    bool operator==(const TypReplacement&) const = default;
};

struct ReceiverReplacement {
    QString id;
    QString receiverName;  // the name of the map on the receiver
    QString tile;          // the ticked tile that takes its place
    bool operator==(const ReceiverReplacement&) const = default;
};

struct ReceiverSetPlan {
    // The files to send: the receiver's kept maps first, in its order, then its kept TYP
    // files, then the ticked tiles.
    QStringList paths;
    QList<ReceiverReplacement> replaced;
    QStringList typsKept;  // the receiver's TYP files sent back (their names)
    QList<TypReplacement> typsReplaced;
    QList<ReceiverMap> removed;  // taken off at the user's word
    // Maps of the receiver with no whole file in the kept folder: nothing may be sent.
    QStringList missing;
};

// `kept` is the rebuilt file of each receiver map by ID. `remove` holds the IDs to take off.
// `typs` are the receiver's TYP files: each goes back with the maps, unless a ticked TYP file
// of its family takes its place, or no map is left for it to style.
ReceiverSetPlan planReceiverSet(const QList<ReceiverMap>& onReceiver, const QHash<QString, QString>& kept,
                                const QList<TickedTile>& ticked, const QSet<QString>& remove,
                                const QList<ReceiverTyp>& typs = {});

// "Alps North (63240001)", or the ID alone when the map has no name.
QString receiverMapText(const QString& id, const QString& name);
// The question before the maps are sent: how many go, which receiver maps are replaced (by
// name) or taken off, which of its TYP files go back and which a ticked one replaces, and
// the folder the receiver's maps are kept in.
QString receiverSetQuestion(const ReceiverSetPlan& plan, int receiverMaps, const QString& keptFolder);
// Why nothing was sent after a download that did not bring every map: the maps that did not
// come, and `reasons` (the uploader's lines that name them) when there are any.
QString downloadIncompleteText(const QStringList& missing, const QList<ReceiverMap>& onReceiver,
                               const QStringList& reasons, const QString& keptFolder);
// What to do after a failed upload: where the receiver's maps are kept, and how to send them.
QString uploadFailedText(const QString& uploaderLine, const QString& keptFolder);
