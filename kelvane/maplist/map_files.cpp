#include "kelvane/maplist/map_files.h"

#include <QFile>
#include <QFileInfo>

bool FileExist(const QString& sFile)
{
    return fileLength(sFile) >= 0;
}

qint64 fileLength(const QString& path)
{
    QFileInfo info(path);
    return !path.isEmpty() && info.isFile() ? info.size() : -1;
}

QString ExtractName(const QString& fullpath)
{
    QFile file(fullpath);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    char xorByte = 0;
    if (file.read(&xorByte, 1) != 1)
        return QString();
    QByteArray text;
    if (file.seek(73))
        text += file.read(20);
    if (file.seek(101))
        text += file.read(30);
    if (xorByte != 0)
        for (char& c : text)
            c = char(c ^ xorByte);
    return u' ' + QString::fromLatin1(text);
}

QString GetShortFileName(const QString& LongFileName)
{
    return LongFileName;
}
