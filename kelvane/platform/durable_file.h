#pragma once
// Kelvane's files that the user keeps (list files, the registry store) are written through the
// one durable replace of the file layer (trevask/files/durable_replace.h): beside the file,
// flushed, renamed over it, the folder flushed. A write that fails leaves the old file whole.

#include <QByteArray>
#include <QString>
#include <system_error>

// Puts `bytes` in the place of the file at `path`. False, with the system's reason in `error`,
// when the file could not be replaced; the old file is then as it was. A failure after the
// rename (the folder's flush) is a failure too: the new file is there, but not yet sure to stay.
bool replaceFileWith(const QString& path, const QByteArray& bytes, QString* error = nullptr);

// The system's reason as the user reads it ("No space left on device").
QString reasonText(const std::error_code& error);
// A path as the file layer takes it.
std::string nativePath(const QString& path);
