#pragma once

// What Kelvane's end-to-end tests share when they compare the image Kelvane
// made with the one trevask -l writes for the same tiles.

#include <QByteArray>
#include <QFile>
#include <QIODevice>
#include <QString>
#include <QStringList>
#include <string>
#include <vector>

#include "tests/support/process_runner.h"

// The file's bytes, or an empty array when it cannot be read.
inline QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The header's month and year (0x00A, 0x00B) and its date and time (0x039 to 0x03F) zeroed.
inline QByteArray withoutDate(QByteArray image)
{
    if (image.size() < 0x40)
        return image;
    for (int at : {0x00A, 0x00B})
        image[at] = 0;
    for (int at = 0x039; at <= 0x03F; ++at)
        image[at] = 0;
    return image;
}

// trevask -l from `binDir` on `tiles`, run in `folder`, where it writes GMAPSUPP.IMG.
inline ProcessResult runTrevaskList(const QString& binDir, const QStringList& tiles, const QString& folder)
{
    std::vector<std::string> args{(binDir + "/trevask").toStdString(), "-l"};
    for (const QString& t : tiles)
        args.push_back(t.toStdString());
    return runProcess(args, folder.toStdString());
}
