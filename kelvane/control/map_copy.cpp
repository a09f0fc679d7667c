#include "kelvane/control/map_copy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// QFile::copy never overwrites, so a file in the way goes first.
bool replaceWithCopy(const QString& from, const QString& to, QString* error)
{
    QFile source(from);
    if (!source.exists()) {
        if (error)
            *error = QStringLiteral("the file is not there");
        return false;
    }
    if (QFileInfo::exists(to) && !QFile::remove(to)) {
        if (error)
            *error = QStringLiteral("the file in the way cannot be replaced");
        return false;
    }
    if (!source.copy(to)) {
        if (error)
            *error = source.errorString();
        return false;
    }
    return true;
}

}  // namespace

QString withTrailingSlash(const QString& folder)
{
    return folder.endsWith(u'/') ? folder : folder + u'/';
}

bool flushToStorage(const QString& path, QString* error)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    int failure = fd < 0 ? errno : 0;
    if (fd >= 0) {
        int result = 0;
        do
            result = ::fsync(fd);
        while (result != 0 && errno == EINTR);
        // Some file systems take no flush of a folder (EINVAL): what they hold
        // is as durable as they make it, so a copy there is not a failure.
        if (result != 0 && errno != EINVAL && errno != ENOTSUP)
            failure = errno;
        ::close(fd);
    }
    if (failure != 0 && error)
        *error = QString::fromLocal8Bit(std::strerror(failure));
    return failure == 0;
}

CopyResult copyMaps(const QStringList& paths, const QString& folder)
{
    CopyResult result;
    const QString target = withTrailingSlash(folder);
    for (const QString& path : paths) {
        const QString name = QFileInfo(path).fileName();
        if (replaceWithCopy(path, target + name, nullptr) && flushToStorage(target + name, nullptr))
            ++result.copied;
        else
            result.failed.append(name);
    }
    // The folder's entries name the copies: without them the copies are not found after a pull.
    if (result.copied > 0 && !flushToStorage(folder, nullptr)) {
        result.copied = 0;
        result.failed = QStringList();
        for (const QString& path : paths)
            result.failed.append(QFileInfo(path).fileName());
    }
    return result;
}

QString copiedText(int count, const QString& folder)
{
    return QStringLiteral("%1 Map%2 copied to %3          ")
        .arg(count)
        .arg(count == 1 ? QString() : QStringLiteral("s"), withTrailingSlash(folder));
}

QString copyFailedText(const QStringList& names)
{
    return QStringLiteral("These maps could not be copied:\n") + names.join(u'\n');
}

bool moveCombinedFile(const QString& workingFolder, const QString& folder, QString* error)
{
    const QString from = withTrailingSlash(workingFolder) + CombinedFileName;
    const QString to = withTrailingSlash(folder) + CombinedFileName;
    auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    if (!QFileInfo::exists(from))
        return fail(QStringLiteral("the file is not there"));
    // The old image keeps its name until a whole, flushed new one takes it: on the same file
    // system by a rename, across file systems through a copy beside the target.
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) {
        const QString part = to + QStringLiteral(".part");
        QFile::remove(part);
        QFile source(from);
        QString why;
        if (!source.copy(part))
            why = source.errorString();
        else if (!flushToStorage(part, &why))
            why = QStringLiteral("the copy cannot be flushed: ") + why;
        else if (::rename(QFile::encodeName(part).constData(), QFile::encodeName(to).constData()) != 0)
            why = QString::fromLocal8Bit(std::strerror(errno));
        if (!why.isEmpty()) {
            QFile::remove(part);
            return fail(why);
        }
        QFile::remove(from);
    }
    QString why;
    if (!flushToStorage(folder, &why))
        return fail(QStringLiteral("the folder cannot be flushed: ") + why);
    return true;
}

QString createdText(const QString& folder)
{
    QString shown = folder;
    if (shown.size() > 1 && shown.endsWith(u'/'))
        shown.chop(1);  // the root keeps its "/"
    return QStringLiteral("File GMAPSUPP.IMG created in folder ") + shown + QStringLiteral("          ");
}
