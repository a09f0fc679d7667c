#pragma once
// Files that end in a folder the user picked: the ticked maps themselves (copy mode) or the
// combined image an uploader wrote with -l (create-file mode).

#include <QString>
#include <QStringList>
#include <functional>

inline const QString CombinedFileName = QStringLiteral("GMAPSUPP.IMG");

struct CopyResult {
    int copied = 0;
    QStringList failed;   // file names (without folder) that could not be copied
    QStringList reasons;  // the system's reason for each of `failed`, in the same order
    bool cancelled = false;  // stopped before every file was tried; the rest are not in `failed`
};

// Bytes copied so far of all the files, and the total; false stops the copy.
using CopyProgress = std::function<bool(qint64 done, qint64 total)>;

// Copies each file into `folder` under its own name and makes sure the copies reached the
// storage before it returns, so a card may be pulled once it says so. A file of that name
// there is replaced only by a whole copy, through the durable replace (replaceWithCopy), so
// a copy that fails (a full card) or is stopped leaves the old file as it was. A copy that
// cannot be flushed counts as failed. `progress`, when given, is asked as the bytes go; when
// it says stop, the file being copied is left as it was and no further file is tried.
CopyResult copyMaps(const QStringList& paths, const QString& folder, const CopyProgress& progress = {});

// Waits until what was written to the file or folder at `path` is on its storage (fsync).
// False, with the reason in `error`, when it cannot be opened or flushed.
bool flushToStorage(const QString& path, QString* error);

// `folder` with one trailing "/".
QString withTrailingSlash(const QString& folder);
// "3 Maps copied to /media/card/          " (one map: "1 Map").
QString copiedText(int count, const QString& folder);
// "These maps could not be copied:" and a line per map: its name, ": " and the reason.
// "Copying cancelled: 1 of 3 maps copied to /media/card/Garmin/. The others are as they were there."
QString copyCancelledText(int copied, int count, const QString& folder);
QString copyFailedText(const QStringList& names, const QStringList& reasons);

// Moves GMAPSUPP.IMG (flushed by the uploader that wrote it) from `workingFolder` into
// `folder` through the durable move (moveDurably): a rename on one file system, else a copy
// beside the target that takes its name once whole. False, with the reason in `error`, when
// it could not be moved; the old image and the working copy then stay.
bool moveCombinedFile(const QString& workingFolder, const QString& folder, QString* error);
QString createdText(const QString& folder);
