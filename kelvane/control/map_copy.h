#pragma once
// Files that end in a folder the user picked: the ticked maps themselves (copy mode) or the
// combined image an uploader wrote with -l (create-file mode).

#include <QString>
#include <QStringList>

inline const QString CombinedFileName = QStringLiteral("GMAPSUPP.IMG");

struct CopyResult {
    int copied = 0;
    QStringList failed;  // file names (without folder) that could not be copied
};

// Copies each file into `folder` under its own name and makes sure the copies reached the
// storage before it returns, so a card may be pulled once it says so. A file of that name
// there is replaced only by a whole copy: each is copied beside it, flushed, renamed over
// it and the folder flushed (replaceWithCopy), so a copy that fails (a full card) leaves
// the old file as it was. A copy that cannot be flushed counts as failed.
CopyResult copyMaps(const QStringList& paths, const QString& folder);

// Waits until what was written to the file or folder at `path` is on its storage (fsync).
// False, with the reason in `error`, when it cannot be opened or flushed.
bool flushToStorage(const QString& path, QString* error);

// `folder` with one trailing "/".
QString withTrailingSlash(const QString& folder);
// "3 Maps copied to /media/card/          " (one map: "1 Map").
QString copiedText(int count, const QString& folder);
QString copyFailedText(const QStringList& names);

// Moves GMAPSUPP.IMG from `workingFolder` into `folder`, replacing one there only once the
// new one is whole and flushed (across file systems it is copied beside the target under a
// temporary name first), then flushes the folder. False, with the reason in `error`, when it could
// not be moved; the old image and the working copy then stay.
bool moveCombinedFile(const QString& workingFolder, const QString& folder, QString* error);
QString createdText(const QString& folder);
