#include "kelvane/control/map_copy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <string>

#include "trevask/files/file_calls.h"
#include "trevask/files/replace_with_copy.h"

namespace {

std::string nativePath(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

QString reasonText(const std::error_code& error)
{
    return QString::fromLocal8Bit(error.message());
}

}  // namespace

QString withTrailingSlash(const QString& folder)
{
    return folder.endsWith(u'/') ? folder : folder + u'/';
}

bool flushToStorage(const QString& path, QString* error)
{
    const std::string name = nativePath(path);
    std::error_code failure;
    if (QFileInfo(path).isDir()) {
        failure = flushFolder(name);
    } else {
        std::FILE* file = nullptr;
        failure = openFile(name, FileAccess::Read, file);
        if (!failure) {
            failure = flushFile(file);
            closeFile(file);
        }
    }
    if (failure && error)
        *error = reasonText(failure);
    return !failure;
}

CopyResult copyMaps(const QStringList& paths, const QString& folder)
{
    CopyResult result;
    const QString target = withTrailingSlash(folder);
    for (const QString& path : paths) {
        const QString name = QFileInfo(path).fileName();
        // A file of the same name on the card keeps its place until the copy
        // is whole and flushed beside it; then the copy is renamed over it and
        // the folder flushed, so the card can be pulled once this returns.
        if (!replaceWithCopy(nativePath(path), nativePath(target + name)))
            ++result.copied;
        else
            result.failed.append(name);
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
    // system by a rename (the uploader flushed the image), across file systems through a copy
    // beside the target that is flushed and renamed over it.
    if (replaceFile(nativePath(from), nativePath(to))) {
        bool replaced = false;
        if (const std::error_code copied = replaceWithCopy(nativePath(from), nativePath(to), &replaced)) {
            if (!replaced)
                return fail(reasonText(copied));
            return fail(QStringLiteral("the folder cannot be flushed: ") + reasonText(copied));
        }
        // The working copy goes with its folder in any case.
        removeFile(nativePath(from));
        return true;
    }
    if (const std::error_code flushed = flushFolder(nativePath(folder)))
        return fail(QStringLiteral("the folder cannot be flushed: ") + reasonText(flushed));
    return true;
}

QString createdText(const QString& folder)
{
    QString shown = folder;
    if (shown.size() > 1 && shown.endsWith(u'/'))
        shown.chop(1);  // the root keeps its "/"
    return QStringLiteral("File GMAPSUPP.IMG created in folder ") + shown + QStringLiteral("          ");
}
