#pragma once
// The small file functions every loader shares.

#include <QString>

// True when the file's length can be read (a file, not a folder).
bool FileExist(const QString& sFile);
// The file's length in bytes, or -1 when it cannot be read.
qint64 fileLength(const QString& path);
// The map description of an IMG file: one space, then the 20 bytes at offset 73 and the
// 30 bytes at offset 101, unscrambled with the XOR byte at offset 0, one character per
// byte (Latin-1), nothing trimmed. A file shorter than 131 bytes gives the bytes it has.
// Empty when the file cannot be opened or is empty.
QString ExtractName(const QString& fullpath);
// Linux has no short (8.3) names: a file's short path is its full path.
QString GetShortFileName(const QString& LongFileName);
