#include "kelvane/maplist/list_file.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

#include "kelvane/maplist/map_files.h"
#include "kelvane/platform/durable_file.h"
#include "kelvane/platform/wine_prefix.h"

namespace {

bool endsWithMapExtension(const QString& line)
{
    QString tail = line.right(4).toLower();
    return tail == QStringLiteral(".img") || tail == QStringLiteral(".typ");
}

// Lines ended by CR LF, CR alone or LF alone.
QStringList splitLines(const QString& text)
{
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u'\r' && text[i] != u'\n')
            continue;
        lines.append(text.mid(start, i - start));
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            ++i;
        start = i + 1;
    }
    if (start < text.size())
        lines.append(text.mid(start));
    return lines;
}

const QString PortTag = QStringLiteral("port:");

// Only these fit the four characters the header has always kept for a port.
bool isShortComName(const QString& port)
{
    static const QRegularExpression shortCom(QStringLiteral("^COM[1-9]$"), QRegularExpression::CaseInsensitiveOption);
    return shortCom.match(port).hasMatch();
}

ListHeader parseHeader(const QString& line)
{
    ListHeader header;
    const QString kind = line.mid(8, 3).toLower();
    if (QStringView(line).mid(8).startsWith(PortTag)) {
        const qsizetype start = 8 + PortTag.size();
        qsizetype end = line.indexOf(u' ', start);
        if (end < 0)
            end = line.size();
        const QString name = QUrl::fromPercentEncoding(line.mid(start, end - start).toUtf8());
        if (!name.isEmpty()) {
            header.portKind = PortKind::Com;
            header.comPort = name;
        }
    } else if (kind == QStringLiteral("aut")) {
        header.portKind = PortKind::Auto;
    } else if (kind == QStringLiteral("com")) {
        header.portKind = PortKind::Com;
        header.comPort = line.mid(8, 4).toUpper();
    } else if (kind == QStringLiteral("usb")) {
        header.portKind = PortKind::Usb;
    } else if (kind == QStringLiteral("mem")) {
        header.portKind = PortKind::Mem;
    }
    const qsizetype p = line.indexOf(QStringLiteral("mapset:"));
    if (p >= 0) {
        if (p + 7 < line.size() && line[p + 7].isDigit())
            header.mapsetCheck = line[p + 7].digitValue();
        header.mapsetName = line.mid(p + 9);
    }
    return header;
}

}  // namespace

bool isListFileName(const QString& name)
{
    for (const char* ext : {".kvl", ".txt", ".kvl ", ".txt "})
        if (name.endsWith(QLatin1String(ext)))
            return true;
    return false;
}

bool isCancelledListPick(const QString& picked)
{
    if (picked.isEmpty() || picked.endsWith(QStringLiteral("*.kvl; *.gdb")))
        return true;
    for (const char* pattern : {"*.kvl", "*.gdb", "*.txt"})
        if (picked.endsWith(QLatin1String(pattern)))
            return true;
    return false;
}

QString openableName(const QString& name)
{
    return name.endsWith(u' ') ? name.chopped(1) : name;
}

ListFileContents parseListFile(const QByteArray& bytes)
{
    ListFileContents contents;
    const QStringList lines = splitLines(QString::fromLocal8Bit(bytes));
    if (lines.isEmpty() || lines.first().left(7).toLower() != QStringLiteral("kelvane")) {
        contents.status = ListFileContents::InvalidFile;
        return contents;
    }
    contents.header = parseHeader(lines.first());
    for (qsizetype i = 1; i < lines.size(); ++i)
        if (endsWithMapExtension(lines[i]))
            contents.mapLines.append(lines[i]);
    return contents;
}

ListFileContents readListFile(const QString& path)
{
    const QString name = openableName(path);
    QFile file(name);
    if (path.trimmed().isEmpty() || !QFileInfo::exists(name)) {
        ListFileContents contents;
        contents.status = ListFileContents::FilenameInvalid;
        return contents;
    }
    // A name that is there but cannot be read as a file (a folder, no permission) has no
    // header line to read, so it is reported like a file without one. Only regular files
    // are opened: a pipe would block the reader until something wrote to it.
    if (!QFileInfo(name).isFile() || !file.open(QIODevice::ReadOnly))
        return parseListFile(QByteArray());
    return parseListFile(file.readAll());
}

QString listHeaderLine(PortKind kind, const QString& comPort, bool mapsetChecked, const QString& mapsetName)
{
    QString line = QStringLiteral("kelvane ");
    switch (kind) {
    case PortKind::Auto:
        line += QStringLiteral("Auto");
        break;
    case PortKind::Com:
        // Any other port goes where an older reader finds no port kind it knows and leaves
        // its options alone; percent-encoded, so no space or "mapset:" appears in it.
        if (isShortComName(comPort) || comPort.isEmpty())
            line += comPort;
        else
            line += PortTag + QString::fromLatin1(QUrl::toPercentEncoding(comPort, "/\\"));
        break;
    case PortKind::Usb:
        line += QStringLiteral("USB");
        break;
    case PortKind::Mem:
        line += QStringLiteral("mem");
        break;
    case PortKind::None:
        break;
    }
    if (!mapsetName.isEmpty())
        line += QStringLiteral(" mapset:%1 %2").arg(mapsetChecked ? 1 : 0).arg(mapsetName);
    return line;
}

bool writeListFile(const QString& path, const QString& headerLine, const QStringList& paths, QString* error)
{
    if (path.isEmpty())
        return false;
    QByteArray out = headerLine.toLocal8Bit() + "\r\n";
    for (const QString& p : paths)
        out += p.toLocal8Bit() + "\r\n";
    return replaceFileWith(path, out, error);
}

MapRow rowForListedPath(const QString& line, const WinePrefix& prefix)
{
    QString path = line;
    if (WinePrefix::isWindowsPath(line)) {
        QString host = prefix.toHostPath(line);
        if (!host.isEmpty())
            path = host;
    }
    const qsizetype cut = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\')) + 1;
    const QString folder = path.left(cut);
    const QString file = path.mid(cut);
    if (!FileExist(path))
        return MapRow::missing(folder, file);
    MapRow row;
    row.folder = folder;
    row.file = file;
    if (file.endsWith(QStringLiteral(".img"), Qt::CaseInsensitive))
        row.mapName = ExtractName(path);
    row.bytes = QString::number(fileLength(path));
    return row;
}
