#pragma once
// What the map benchmarks load: a folder of bare 512-byte files named by map ID,
// whose outlines the benchmark's own reader makes up from the ID.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

inline void writeBlankTiles(const QString& folder, int count, int firstId)
{
    QDir().mkpath(folder);
    const QByteArray header(512, '\0');
    for (int i = 0; i < count; ++i) {
        QFile f(QStringLiteral("%1%2.img").arg(folder).arg(firstId + i));
        if (!f.open(QIODevice::WriteOnly) || f.write(header) != header.size())
            qFatal("cannot write tiles");
    }
}
