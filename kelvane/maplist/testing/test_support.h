#pragma once
// Fixtures for the map-list tests: IMG headers, GDB files, a Wine prefix.

#include <QByteArray>
#include <QList>
#include <QString>

namespace kelvane_test {

// An IMG file of `size` bytes whose description fields hold `first20` (at 73) and
// `next30` (at 101), scrambled with `xorByte` like a real tile.
QString writeImg(const QString& path, const QByteArray& first20, const QByteArray& next30, quint8 xorByte = 0,
                 int size = 512);
bool writeFile(const QString& path, const QByteArray& bytes);
QByteArray readFile(const QString& path);

// A GDB file written by gpsbabel from a waypoint, a route and a track (cached per run).
QByteArray gpsbabelGdb();

struct Segment {
    quint16 product;
    quint16 family;
    quint32 tile;
    QByteArray n1, n2, n3;
};
// One "L" record as MapSource writes it.
QByteArray segmentRecord(const Segment& s);
// `gdb` with the records inserted in front of its closing "V" record.
QByteArray withRecords(const QByteArray& gdb, const QList<QByteArray>& records);

// A Wine prefix in `root`: dosdevices/c: -> drive_c, and system.reg with `regBody` after
// Wine's header lines; `arch` is "win32" or "win64" (Wine's usual prefix on amd64).
void makeWinePrefix(const QString& root, const QByteArray& regBody, const QByteArray& arch = "win32");

}  // namespace kelvane_test
