#include "kelvane/control/uploaders.h"

#include <QFile>
#include <QFileInfo>

#include "kelvane/control/uploader_command.h"

namespace {

bool isProgram(const QString& path)
{
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

}  // namespace

FoundUploaders findUploaders(const QString& programFolder)
{
    FoundUploaders found;
    found.haveTrevask = isProgram(uploaderPath(programFolder, Uploader::Trevask));
    found.haveTrevask20 = isProgram(uploaderPath(programFolder, Uploader::Trevask20));
    if (found.haveTrevask20)
        found.trevask20Version = trevask20Version(uploaderPath(programFolder, Uploader::Trevask20));
    return found;
}

QString trevask20Version(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // Positions count from 1, as the builds were first measured.
    auto textAt = [&file](qint64 position, qint64 length) -> QByteArray {
        if (!file.seek(position - 1))
            return QByteArray();
        QByteArray bytes = file.read(length);
        return bytes.size() == length ? bytes : QByteArray();
    };
    struct Probe {
        qint64 position;
        qint64 length;
        qsizetype compared;  // the leading bytes that must match
        const char* text;
        const char* label;
    } probes[] = {
        {177849, 3, 3, "4.0", " v4.0"},           {165557, 3, 3, "3.3", " v3.3"},
        {165557, 3, 3, "3.5", " v3.5"},           {161445, 8, 8, "3.2 BETA", " v3.2 BETA"},
        {161445, 8, 8, "3.1 BETA", " v3.1 BETA"}, {161445, 8, 3, "2.9", " v2.9"},
        {153253, 3, 3, "3.0", " v3.0"},           {153253, 3, 3, "2.1", " v2.1"},
        {131229, 3, 3, "1.8", " v1.8"},           {99783, 3, 3, "1.6", " v1.6"},
    };
    for (const Probe& p : probes) {
        const QByteArray read = textAt(p.position, p.length);
        if (!read.isEmpty() && read.left(p.compared) == QByteArray(p.text))
            return QString::fromLatin1(p.label);
    }
    return QString();
}

QString mainCaption(Uploader uploader, const QString& version)
{
    const QString head = QStringLiteral("KELVANE ") + KelvaneVersion + QStringLiteral("  by ") + AuthorCredit +
                         QStringLiteral("     (Using trevask");
    return uploader == Uploader::Trevask20 ? head + QStringLiteral("20") + version + u')' : head + u')';
}

QString missingUploaderText()
{
    return QStringLiteral("trevask or trevask20 is not in this folder.\r\nYou can download it from ") + HomePage;
}
