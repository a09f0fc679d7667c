#include "kelvane/platform/durable_file.h"

#include <QFile>

#include "trevask/files/durable_replace.h"
#include "trevask/files/file_calls.h"

std::string nativePath(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

QString reasonText(const std::error_code& error)
{
    return QString::fromLocal8Bit(error.message());
}

bool replaceFileWith(const QString& path, const QByteArray& bytes, QString* error)
{
    const std::error_code failure = replaceDurably(nativePath(path), [&bytes](std::FILE* file) {
        size_t done = 0;
        return writeFileAt(file, 0, bytes.constData(), static_cast<size_t>(bytes.size()), done);
    });
    if (failure && error)
        *error = reasonText(failure);
    return !failure;
}
