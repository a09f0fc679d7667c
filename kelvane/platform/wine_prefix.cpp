/*
 * Locates a Wine prefix and turns Windows paths into host paths by following the prefix's
 * dosdevices drive links. Each folder name is matched against what is on disk regardless of letter
 * case. fromEnvironment chooses the root, and toHostPath passes every path through isWindowsPath
 * before it resolves the drive link.
 */
#include "kelvane/platform/wine_prefix.h"

#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>

WinePrefix::WinePrefix(QString root) : root_(std::move(root)) {}

WinePrefix WinePrefix::fromEnvironment()
{
    QString root = QProcessEnvironment::systemEnvironment().value(QStringLiteral("WINEPREFIX"));
    if (root.isEmpty())
        root = QDir::homePath() + QStringLiteral("/.wine");
    return WinePrefix(root);
}

QString WinePrefix::systemRegPath() const
{
    return root_ + QStringLiteral("/system.reg");
}

bool WinePrefix::isWindowsPath(const QString& path)
{
    // Only an ASCII letter followed by a colon qualifies: "C:\x" and "C:" pass, while "C:x" and
    // "/home" fail.
    if (path.size() < 2 || !path[0].isLetter() || path[0].unicode() > 0x7f || path[1] != u':')
        return false;
    return path.size() == 2 || path[2] == u'\\';
}

namespace {

// The entry of `dir` named `name` without regard to letter case, or empty.
QString findEntry(const QString& dir, const QString& name)
{
    // A name that exists exactly as written is returned without listing the folder.
    if (QFileInfo::exists(dir + u'/' + name))
        return name;
    const QStringList entries = QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString& entry : entries)
        if (entry.compare(name, Qt::CaseInsensitive) == 0)
            return entry;
    return QString();
}

}  // namespace

QString WinePrefix::toHostPath(const QString& windowsPath) const
{
    if (!isWindowsPath(windowsPath))
        return QString();
    const QString link = root_ + QStringLiteral("/dosdevices/") + windowsPath[0].toLower() + u':';
    // Canonicalising resolves the drive link; an empty result means the link is missing or
    // dangling.
    QString base = QFileInfo(link).canonicalFilePath();
    if (base.isEmpty())
        return QString();
    if (base.endsWith(u'/'))
        base.chop(1);  // drive linked to "/"

    const QStringList parts = windowsPath.mid(3).split(u'\\', Qt::SkipEmptyParts);
    QString host = base;
    // Once one part is missing on disk, every later part is kept as written, because there is no
    // folder left to search.
    bool stillOnDisk = true;
    for (const QString& part : parts) {
        QString found = stillOnDisk ? findEntry(host.isEmpty() ? QStringLiteral("/") : host, part) : QString();
        if (found.isEmpty()) {
            stillOnDisk = false;
            found = part;
        }
        host += u'/' + found;
    }
    // A trailing "/" is added for a trailing backslash, for "C:" and "C:\" alone, and for "Z:\"
    // with Z linked to "/", where the chop left host empty.
    if (host.isEmpty() || windowsPath.endsWith(u'\\') || parts.isEmpty())
        host += u'/';
    return host;
}
