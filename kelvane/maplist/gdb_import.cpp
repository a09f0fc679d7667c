#include "kelvane/maplist/gdb_import.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

#include "kelvane/maplist/map_files.h"
#include "kelvane/platform/registry.h"
#include "kelvane/platform/wine_prefix.h"

namespace {

// MapSource's keys as seen by a program of its own bitness, and as a 32-bit MapSource
// leaves them in a 64-bit Wine prefix (Wine's usual one on amd64; `reg add /reg:32`
// writes there too). The native view comes first, so it wins where both hold a value.
const QString Views[] = {QStringLiteral("SOFTWARE\\Garmin\\MapSource\\"),
                         QStringLiteral("SOFTWARE\\Wow6432Node\\Garmin\\MapSource\\")};
const QString Products = QStringLiteral("Products\\");
const QString Families = QStringLiteral("Families\\");

quint32 le32(const QByteArray& b, qsizetype at)
{
    return quint32(quint8(b[at])) | quint32(quint8(b[at + 1])) << 8 | quint32(quint8(b[at + 2])) << 16 |
           quint32(quint8(b[at + 3])) << 24;
}

// A zero-terminated name starting at `pos`; false when the zero never comes.
bool readName(const QByteArray& b, qsizetype& pos, QString& out)
{
    qsizetype end = b.indexOf('\0', pos);
    if (end < 0)
        return false;
    out = QString::fromLatin1(b.constData() + pos, end - pos);
    pos = end + 1;
    return true;
}

}  // namespace

GdbRecords parseGdb(const QByteArray& b)
{
    GdbRecords out;
    if (b.isEmpty()) {
        out.empty = true;
        return out;
    }
    qsizetype pos = b.indexOf("MapSource");
    if (pos < 0)
        return out;
    out.headerFound = true;
    pos += 10;  // the name and its terminating zero
    while (pos + 5 <= b.size()) {
        const quint32 length = le32(b, pos);
        const char type = b[pos + 4];
        if (type != 'L') {
            const qint64 next = qint64(pos) + 5 + length;
            if (next >= b.size()) {
                out.truncated = next > b.size();
                break;
            }
            pos = qsizetype(next);
            continue;
        }
        qsizetype p = pos + 5;
        if (p + 8 > b.size()) {
            out.truncated = true;
            break;
        }
        GdbSegment s;
        s.productId = quint16(quint8(b[p]) | quint8(b[p + 1]) << 8);
        s.familyId = quint16(quint8(b[p + 2]) | quint8(b[p + 3]) << 8);
        s.productKey = le32(b, p);
        s.familyHigh = quint8(b[p + 3]);
        s.tile = le32(b, p + 4);
        p += 8;
        if (!readName(b, p, s.productName) || !readName(b, p, s.mapName) || !readName(b, p, s.familyName)) {
            out.truncated = true;
            break;
        }
        out.segments.append(s);
        p += 4;  // four bytes the import does not use
        if (p >= b.size())
            break;
        pos = p;
    }
    return out;
}

QString tileFileName(quint32 tile)
{
    return QStringLiteral("%1.img").arg(tile, 8, 10, QLatin1Char('0'));
}

QStringList readMapFamilies(RegistryBackend& registry)
{
    // Both views in one list, native names first; a family in both is named once.
    QStringList names;
    QSet<QString> seen;
    for (const QString& view : Views)
        for (const QString& name : registry.subkeyNames(HKEY_LOCAL_MACHINE, view + QStringLiteral("Families")))
            if (!seen.contains(name.toLower())) {
                seen.insert(name.toLower());
                names.append(name);
            }
    return names;
}

MapSourceLocator::MapSourceLocator(RegistryBackend& registry, QStringList mapFamilies)
    : registry_(registry), mapFamilies_(std::move(mapFamilies))
{}

QVariant MapSourceLocator::read(const QString& below, const QString& name, qint32 type) const
{
    for (const QString& view : Views) {
        Registry reg(registry_);
        reg.setClassKey(HKEY_LOCAL_MACHINE);
        reg.setSectionKey(view + below);
        reg.setValueKey(name);
        reg.setValueType(type);
        const QVariant v = reg.value();
        if (v.isValid() && !(v.typeId() == QMetaType::QString && v.toString().isEmpty()))
            return v;
    }
    return {};
}

QString MapSourceLocator::loc(const QString& below) const
{
    return read(below, QStringLiteral("Loc"), RegSz).toString();
}

QString MapSourceLocator::locate(const GdbSegment& s) const
{
    const QString p = QString::number(s.productId);
    QString l = loc(Products + QString::number(s.productKey));
    if (l.isEmpty())
        l = loc(Products + s.productName);
    if (l.isEmpty())
        l = loc(Families + s.productName + u'\\' + p);
    if (l.isEmpty())
        l = loc(Families + QStringLiteral("Family ") + p + u'\\' + QString::number(s.familyHigh));
    if (l.isEmpty()) {
        for (const QString& family : mapFamilies_) {
            const QVariant id = read(Families + family, QStringLiteral("ID"), RegBinary);
            if (id.isValid() && quint16(id.toInt()) == s.familyId) {
                l = loc(Families + family + u'\\' + p);
                break;
            }
        }
    }
    // Tails of N3 too long to name any key are passed over unread: a GDB file can hold a
    // name of any length, and reading each of its tails would take time in its square.
    const qsizetype fixedLength = Views[0].size() + Families.size() + 1 + p.size();  // the shorter view
    const qsizetype longest = registry_.longestSection();
    for (qsizetype k = 0; l.isEmpty() && k <= s.familyName.size(); ++k)
        if (fixedLength + s.familyName.size() - k <= longest)
            l = loc(Families + s.familyName.mid(k) + u'\\' + p);
    // One pass, left to right: "\\\\server" keeps the two backslashes of a network path.
    l.replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
    if (l.endsWith(u'\\'))
        l.chop(1);
    return l;
}

QString locationMessageText(const QString& productName)
{
    return QStringList{QStringLiteral("Map Locations for '") + productName +
                           QStringLiteral("' in the .GDB file cannot be found."),
                       QString(),
                       QStringLiteral("Possible Reasons:"),
                       QStringLiteral("Garmin Mapsource is not installed."),
                       QStringLiteral("Map Product is not installed in Mapsource."),
                       QStringLiteral("You are using an old version of Garmin Mapsource.        "),
                       QStringLiteral("Garmin Registry entries are corrupt.")}
        .join(QStringLiteral("\r\n"));
}

GdbImport importGdbBytes(const QByteArray& bytes, RegistryBackend& registry, const QStringList& mapFamilies,
                         const WinePrefix& prefix)
{
    GdbImport out;
    const GdbRecords records = parseGdb(bytes);
    out.emptyFile = records.empty;
    const MapSourceLocator locator(registry, mapFamilies);
    for (const GdbSegment& s : records.segments) {
        const QString l = locator.locate(s);
        if (l.isEmpty() && !out.locationMessage)
            out.locationMessage = locationMessageText(s.productName);
        // A Windows folder is looked up through the prefix's drive links; kept as written
        // (with its backslash) when the prefix has no such drive.
        QString folder;
        if (!l.isEmpty()) {
            QString host = WinePrefix::isWindowsPath(l) ? prefix.toHostPath(l + u'\\') : l + u'/';
            folder = host.isEmpty() ? l + u'\\' : host;
        }
        MapRow row;
        row.file = tileFileName(s.tile);
        row.folder = folder;
        row.mapName = s.mapName;
        const QString tilePath = (folder.isEmpty() ? QStringLiteral("/") : folder) + row.file;
        if (FileExist(tilePath)) {
            row.bytes = QString::number(fileLength(tilePath));
        } else {
            row.tick = TickState::Missing;
            row.bytes = QStringLiteral("0");
        }
        out.rows.append(row);
    }
    return out;
}

GdbImport importGdb(const QString& path, RegistryBackend& registry, const QStringList& mapFamilies,
                    const WinePrefix& prefix)
{
    QFile file(path);
    QByteArray bytes;
    // Regular files only: opening a pipe would block until something wrote to it.
    if (QFileInfo(path).isFile() && file.open(QIODevice::ReadOnly))
        bytes = file.readAll();
    return importGdbBytes(bytes, registry, mapFamilies, prefix);
}
