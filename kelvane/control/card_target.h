#pragma once
// A memory card as the target of Create File and Copy Maps: how a card is shown, where the
// image goes on it, what is refused before anything is written, and what the user is told.
// Receivers read GMAPSUPP.IMG from the card's Garmin folder.

#include <QDateTime>
#include <QString>
#include <QStringList>

#include "kelvane/platform/removable_volumes.h"

inline const QString BackupSuffix = QStringLiteral(".bak");
// FAT32 keeps a file's size in 32 bits: no file reaches 4 GiB.
constexpr qint64 Fat32FileLimit = qint64{1} << 32;

// Kelvane's units, as receivers count their memory and the total beside the grid counts:
// a kB is 1,024 bytes, an MB 1,048,576, a GB 1,073,741,824.
constexpr qint64 KB = qint64{1} << 10;
constexpr qint64 MB = qint64{1} << 20;
constexpr qint64 GB = qint64{1} << 30;

// "3.1 GB", "850 MB", "12 kB", "9 bytes", in the units above.
QString sizeText(qint64 bytes);
// "FAT32" for vfat (its version when known), "exFAT", "NTFS", else the name in capitals.
QString fileSystemText(const RemovableVolume& volume);
// The card's name: its label, else the last part of its mount point.
QString volumeName(const RemovableVolume& volume);
// "GARMIN (FAT32, 3.1 GB free)"; the free space left out when it cannot be read.
QString volumeText(const RemovableVolume& volume);

// The name of the card's map folder among the names at its root: a folder named "garmin"
// in any case as the card has it, else "Garmin" (to be made).
QString mapFolderName(const QStringList& rootEntries);
// The image's name among the names in the map folder: an existing "gmapsupp.img" in any
// case, else "GMAPSUPP.IMG".
QString imageName(const QStringList& folderEntries);

// Why a map set of `setBytes` cannot go onto the card as one image, or empty when it can:
// 4 GiB or more on FAT32, or more than the card has free (the new image is written beside
// the old one before it takes its name, so the old one's space does not count).
QString cardRefusal(const RemovableVolume& volume, qint64 setBytes);

// The question asked before an image on the card is replaced.
QString existingImageText(const QString& imagePath, const QDateTime& modified, qint64 size);
// The message after the image is on the card, which offers Eject.
QString cardImageText(const QString& imagePath, const RemovableVolume& volume);
// The message after an eject.
QString ejectedText(const RemovableVolume& volume);

// Finds or makes the card's map folder under `mountPoint`; its path, or empty with the
// reason in `error`.
QString prepareMapFolder(const QString& mountPoint, QString* error);
// Renames `imagePath` to `imagePath` + ".bak", replacing an older backup, and flushes the
// folder. False with the reason in `error`; the image then has its own name (an older backup
// may be gone).
bool keepAsBackup(const QString& imagePath, QString* error);
// After a failed run: when no image took `imagePath`, the backup gets its name back (and the
// folder is flushed). True when there was nothing to put back, and once the rename is done;
// false with the system's reason in `error` when the backup could not take the name (it then
// stays as the backup).
bool restoreBackup(const QString& imagePath, QString* error = nullptr);
// "The old image could not be put back: REASON; it is kept as PATH.bak"
QString restoreFailedText(const QString& imagePath, const QString& reason);
