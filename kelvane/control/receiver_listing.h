#pragma once
// What trevask20 -d says is on the receiver, read from its output, and the small facts about
// the receiver's maps that the receiver windows and jobs share: a tile's map IDs as the
// receiver lists them, and the name of the folder its maps are kept in.

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

struct ReceiverMap {
    QString id;  // eight digits, as the receiver names the map's subfiles
    int subfiles = 0;
    qint64 bytes = 0;
    QString name;  // may be empty
    bool operator==(const ReceiverMap&) const = default;
};

// A file of the receiver's set that belongs to no map: a TYP file that styles its maps.
struct ReceiverFile {
    QString name;  // as the receiver lists it: 0000ALPS.TYP
    qint64 bytes = 0;
    bool operator==(const ReceiverFile&) const = default;
};

struct ReceiverListing {
    QList<ReceiverMap> maps;       // in the receiver's order
    QList<ReceiverFile> typFiles;  // the TYP files the receiver holds
    qint64 totalBytes = 0;
    std::optional<qint64> memory;  // the map memory, when the receiver reported it
    QString product;               // what it said it is ("eTrex Legend"); empty when it did not
};

// The listing in trevask20 -d's output, read from its marker line ("Maps in the receiver:")
// on: the header right after it, the rows, the total and the TYP files' line. No text of the
// receiver's can make the marker line (trevask20 shows each behind a prefix, its line breaks
// replaced), so a forged listing in a description is never read. None when the marker, the
// header or the total line is missing or the total does not agree with the rows above it: a
// run that broke off lists nothing, never a part.
std::optional<ReceiverListing> parseReceiverListing(const QString& output);

// The last line an uploader printed that says something: its own words for why it stopped.
QString lastLineOf(const QString& output);

// The IDs a receiver may list the maps of a tile file under once the tile is on it: each
// map's own ID (eight digits or more) and its subfiles' eight-digit name; empty when the
// file cannot be read.
QStringList mapIdsOfTile(const QString& path);

// The family ID of the TYP file at `path`, as the uploader reads it (the receiver ties a
// TYP file to the maps of its family); none when it is no TYP file it can read.
std::optional<int> typFamilyOf(const QString& path);

// The kept folder's name for a download made at `when` from `product`: date and time first,
// so the folders sort by age ("2026-12-17 0512 eTrex Legend"); characters no file system
// takes are left out of the product.
QString keptFolderName(const QDateTime& when, const QString& product);
