#include "kelvane/control/map_copy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <string>

#include "kelvane/platform/durable_file.h"
#include "trevask/files/durable_replace.h"
#include "trevask/files/file_calls.h"
#include "trevask/files/replace_with_copy.h"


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

CopyResult copyMaps(const QStringList& paths, const QString& folder, const CopyProgress& progress)
{
    CopyResult result;
    const QString target = withTrailingSlash(folder);
    qint64 total = 0;
    for (const QString& path : paths)
        total += QFileInfo(path).size();
    qint64 before = 0;  // bytes of the files already done
    for (const QString& path : paths) {
        const QString name = QFileInfo(path).fileName();
        std::function<bool(uint64_t)> step;
        if (progress)
            step = [&](uint64_t copied) { return progress(before + static_cast<qint64>(copied), total); };
        // A file of the same name on the card keeps its place until the copy is whole and
        // flushed beside it; then the copy is renamed over it and the folder flushed, so the
        // card can be pulled once this returns.
        const std::error_code error = replaceWithCopy(nativePath(path), nativePath(target + name), nullptr, step);
        if (error == std::errc::operation_canceled) {
            result.cancelled = true;
            break;
        }
        if (!error) {
            ++result.copied;
        } else {
            result.failed.append(name);
            result.reasons.append(reasonText(error));
        }
        before += QFileInfo(path).size();
        if (progress && !progress(before, total)) {
            result.cancelled = true;
            break;
        }
    }
    return result;
}

QString copiedText(int count, const QString& folder)
{
    return QStringLiteral("%1 Map%2 copied to %3          ")
        .arg(count)
        .arg(count == 1 ? QString() : QStringLiteral("s"), withTrailingSlash(folder));
}

QString copyCancelledText(int copied, int count, const QString& folder)
{
    return QStringLiteral("Copying cancelled: %1 of %2 maps copied to %3. The others are as they were there.")
        .arg(copied)
        .arg(count)
        .arg(withTrailingSlash(folder));
}

QString copyFailedText(const QStringList& names, const QStringList& reasons)
{
    QStringList lines;
    for (qsizetype i = 0; i < names.size(); ++i)
        lines.append(i < reasons.size() && !reasons[i].isEmpty() ? names[i] + QStringLiteral(": ") + reasons[i]
                                                                 : names[i]);
    return QStringLiteral("These maps could not be copied:\n") + lines.join(u'\n');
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
    bool replaced = false;
    if (const std::error_code moved = moveDurably(nativePath(from), nativePath(to), &replaced)) {
        if (!replaced)
            return fail(reasonText(moved));
        return fail(QStringLiteral("the folder cannot be flushed: ") + reasonText(moved));
    }
    return true;
}

QString createdText(const QString& folder)
{
    QString shown = folder;
    if (shown.size() > 1 && shown.endsWith(u'/'))
        shown.chop(1);  // the root keeps its "/"
    return QStringLiteral("File GMAPSUPP.IMG created in folder ") + shown + QStringLiteral("          ");
}
