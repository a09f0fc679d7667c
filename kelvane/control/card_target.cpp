#include "kelvane/control/card_target.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include "kelvane/control/map_copy.h"
#include "kelvane/platform/durable_file.h"
#include "trevask/files/durable_replace.h"
#include "trevask/files/file_calls.h"

QString sizeText(qint64 bytes)
{
    const QLocale c = QLocale::c();
    const auto n = static_cast<double>(bytes);
    if (bytes >= GB)
        return c.toString(n / double(GB), 'f', 1) + QStringLiteral(" GB");
    if (bytes >= MB)
        return c.toString(qRound64(n / double(MB))) + QStringLiteral(" MB");
    if (bytes >= KB)
        return c.toString(qRound64(n / double(KB))) + QStringLiteral(" kB");
    return c.toString(bytes) + QStringLiteral(" bytes");
}

QString fileSystemText(const RemovableVolume& v)
{
    const QString type = v.fileSystem.toLower();
    if (type == QStringLiteral("vfat"))
        return v.fileSystemVersion.startsWith(QStringLiteral("FAT")) ? v.fileSystemVersion : QStringLiteral("FAT");
    if (type == QStringLiteral("exfat"))
        return QStringLiteral("exFAT");
    return v.fileSystem.toUpper();
}

QString volumeName(const RemovableVolume& v)
{
    return v.label.isEmpty() ? QFileInfo(v.mountPoint).fileName() : v.label;
}

QString volumeText(const RemovableVolume& v)
{
    QString details = fileSystemText(v);
    if (v.freeBytes >= 0)
        details += QStringLiteral(", ") + sizeText(v.freeBytes) + QStringLiteral(" free");
    return volumeName(v) + QStringLiteral(" (") + details + u')';
}

QString mapFolderName(const QStringList& rootEntries)
{
    for (const QString& name : rootEntries)
        if (name.compare(QStringLiteral("garmin"), Qt::CaseInsensitive) == 0)
            return name;
    return QStringLiteral("Garmin");
}

QString imageName(const QStringList& folderEntries)
{
    for (const QString& name : folderEntries)
        if (name.compare(CombinedFileName, Qt::CaseInsensitive) == 0)
            return name;
    return CombinedFileName;
}

QString cardRefusal(const RemovableVolume& v, qint64 setBytes)
{
    const QString head = QStringLiteral("GMAPSUPP.IMG cannot be written to %1: ").arg(volumeName(v));
    if (v.fileSystem.compare(QStringLiteral("vfat"), Qt::CaseInsensitive) == 0 && setBytes >= Fat32FileLimit)
        return head + QStringLiteral("the map set is %1, and a %2 card takes no file of 4 GB or more. "
                                     "Tick fewer maps, or format the card as exFAT.")
                          .arg(sizeText(setBytes), fileSystemText(v));
    if (v.freeBytes >= 0 && setBytes > v.freeBytes)
        return head + QStringLiteral("the map set needs %1 and the card has %2 free. "
                                     "Make room on the card, or tick fewer maps.")
                          .arg(sizeText(setBytes), sizeText(v.freeBytes));
    return {};
}

QString existingImageText(const QString& imagePath, const QDateTime& modified, qint64 size)
{
    return QStringLiteral("%1 is already there, of %2, %3.\n\nKeep it as %4%5, or replace it?")
        .arg(QDir::toNativeSeparators(imagePath), QLocale::c().toString(modified, QStringLiteral("d MMM yyyy HH:mm")),
             sizeText(size), QFileInfo(imagePath).fileName(), BackupSuffix);
}

QString cardImageText(const QString& imagePath, const RemovableVolume& v)
{
    return QStringLiteral("File %1 created on %2.\n\nEject the card before you pull it out.")
        .arg(QDir::toNativeSeparators(imagePath), volumeName(v));
}

QString ejectedText(const RemovableVolume& v)
{
    return QStringLiteral("%1 is ejected: the card can be pulled out now.").arg(volumeName(v));
}

QString prepareMapFolder(const QString& mountPoint, QString* error)
{
    const QDir root(mountPoint);
    const QString name = mapFolderName(root.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System));
    const QString folder = root.filePath(name);
    if (QFileInfo(folder).isDir())
        return folder;
    if (!root.mkdir(name)) {
        if (error)
            *error = QStringLiteral("the folder %1 cannot be made on the card").arg(folder);
        return {};
    }
    return folder;
}

bool keepAsBackup(const QString& imagePath, QString* error)
{
    // One rename: the image takes the backup's name and an older backup goes in the same
    // step, so no moment is without one of them. The folder is flushed, so the backup's name
    // stays after the card is pulled.
    bool renamed = false;
    const std::error_code failure =
        renameDurably(nativePath(imagePath), nativePath(imagePath + BackupSuffix), &renamed);
    if (failure && renamed) {
        // The card did not confirm the backup's name: the image takes its own name back, so
        // nothing runs over a backup that might not stay.
        renameDurably(nativePath(imagePath + BackupSuffix), nativePath(imagePath));
    }
    if (failure && error)
        *error = reasonText(failure);
    return !failure;
}

bool restoreBackup(const QString& imagePath, QString* error)
{
    const QString backup = imagePath + BackupSuffix;
    if (QFileInfo::exists(imagePath) || !QFileInfo::exists(backup))
        return true;
    bool renamed = false;
    const std::error_code failure = renameDurably(nativePath(backup), nativePath(imagePath), &renamed);
    // Once renamed the image has its name back; a folder's flush that failed after it cannot
    // be made good by another rename.
    if (failure && !renamed && error)
        *error = reasonText(failure);
    return !failure || renamed;
}

QString restoreFailedText(const QString& imagePath, const QString& reason)
{
    return QStringLiteral("The old image could not be put back: %1; it is kept as %2")
        .arg(reason, QDir::toNativeSeparators(imagePath + BackupSuffix));
}
