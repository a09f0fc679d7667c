/*
 * Writes the byte-level fixtures the map-list tests read: IMG files with text at fixed offsets,
 * gpsbabel GDB files with extra "L" records spliced in, and a minimal Wine prefix. Each GDB record
 * is framed as a four-byte little-endian length, a type letter, then that many bytes.
 */
#include "kelvane/maplist/testing/test_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <stdexcept>

namespace kelvane_test {

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    // True only when the file opened and every byte was written.
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString writeImg(const QString& path, const QByteArray& first20, const QByteArray& next30, quint8 xorByte, int size)
{
    // The buffer holds at least one byte so that b[0] exists; b.left(size) trims it, so a size of
    // 0 writes an empty file.
    QByteArray b(std::max(size, 1), '\0');
    // Each copy stops at the field length, the source length and the file size, so short texts
    // leave zero bytes.
    for (int i = 0; i < 20 && i < first20.size() && 73 + i < size; ++i)
        b[73 + i] = first20[i];
    for (int i = 0; i < 30 && i < next30.size() && 101 + i < size; ++i)
        b[101 + i] = next30[i];
    // Every byte after the first is XORed with xorByte, and the first byte holds xorByte itself;
    // with 0, the bytes stay plain.
    if (xorByte)
        for (int i = 1; i < b.size(); ++i)
            b[i] = char(b[i] ^ xorByte);
    b[0] = char(xorByte);
    if (!writeFile(path, b.left(size)))
        throw std::runtime_error("cannot write fixture");
    return path;
}

QByteArray gpsbabelGdb()
{
    // The file is made once per run; an empty cache means it is not made yet, since a successful
    // run never leaves it empty.
    static QByteArray cached;
    if (!cached.isEmpty())
        return cached;
    QTemporaryDir dir;
    const QString gpx = dir.filePath("in.gpx"), gdb = dir.filePath("out.gdb");
    writeFile(gpx, "<?xml version=\"1.0\"?>\n"
                   "<gpx version=\"1.1\" creator=\"kelvane-test\" xmlns=\"http://www.topografix.com/GPX/1/1\">\n"
                   "<wpt lat=\"51.5\" lon=\"-0.1\"><name>WP1</name></wpt>\n"
                   "<rte><name>R1</name><rtept lat=\"51.5\" lon=\"-0.1\"><name>A</name></rtept>"
                   "<rtept lat=\"51.6\" lon=\"-0.2\"><name>B</name></rtept></rte>\n"
                   "<trk><name>T1</name><trkseg><trkpt lat=\"51.5\" lon=\"-0.1\"/><trkpt lat=\"51.6\" lon=\"-0.2\"/>"
                   "</trkseg></trk>\n</gpx>\n");
    QProcess p;
    p.start("gpsbabel", {"-i", "gpx", "-f", gpx, "-o", "gdb,ver=3", "-F", gdb});
    // gpsbabel gets 30 seconds; a timeout, a non-zero exit or an empty output throws.
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        throw std::runtime_error("gpsbabel failed");
    cached = readFile(gdb);
    if (cached.isEmpty())
        throw std::runtime_error("gpsbabel wrote nothing");
    return cached;
}

QByteArray segmentRecord(const Segment& s)
{
    QByteArray data;
    auto put16 = [&](quint16 v) { data.append(char(v & 0xff)).append(char(v >> 8)); };
    put16(s.product);
    put16(s.family);
    for (int i = 0; i < 4; ++i)
        data.append(char((s.tile >> (8 * i)) & 0xff));
    data.append(s.n1).append('\0').append(s.n2).append('\0').append(s.n3).append('\0');
    data.append(QByteArray("\x01\x00\x00\x00", 4));
    QByteArray rec;
    // The length counts the data only, not the length field or the type letter.
    const quint32 n = quint32(data.size());
    for (int i = 0; i < 4; ++i)
        rec.append(char((n >> (8 * i)) & 0xff));
    rec.append('L').append(data);
    return rec;
}

QByteArray withRecords(const QByteArray& gdb, const QList<QByteArray>& records)
{
    // Starts just past the signature string and its terminating byte, then skips whole records
    // until it reaches one whose type letter is 'V', or the end.
    qsizetype pos = gdb.indexOf("MapSource") + 10;
    while (pos + 5 <= gdb.size() && gdb[pos + 4] != 'V') {
        quint32 n = quint32(quint8(gdb[pos])) | quint32(quint8(gdb[pos + 1])) << 8 |
                    quint32(quint8(gdb[pos + 2])) << 16 | quint32(quint8(gdb[pos + 3])) << 24;
        pos += 5 + n;
    }
    QByteArray out = gdb.left(pos);
    for (const QByteArray& r : records)
        out += r;
    return out + gdb.mid(pos);
}

void makeWinePrefix(const QString& root, const QByteArray& regBody, const QByteArray& arch)
{
    QDir().mkpath(root + "/drive_c");
    QDir().mkpath(root + "/dosdevices");
    QFile::link("../drive_c", root + "/dosdevices/c:");
    writeFile(root + "/system.reg",
              "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=" + arch + "\n\n" + regBody);
}

}  // namespace kelvane_test
