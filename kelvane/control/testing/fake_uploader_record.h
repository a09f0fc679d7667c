#pragma once
// Reads what the fake uploader (fake_uploader.cpp) recorded in FAKE_UPLOADER_RECORD.

#include <QFile>
#include <QIODevice>
#include <QString>
#include <QStringList>

// The working folder and each argument the fake uploader recorded in `file`;
// empty when it has not run.
inline QStringList fakeUploaderRecord(const QString& file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList parts = QString::fromUtf8(f.readAll()).split(QChar(0));
    parts.removeLast();  // after the last terminator
    return parts;
}

// Every run the fake uploader recorded in `file`, first to last: each the
// working folder and its arguments.
inline QList<QStringList> fakeUploaderRuns(const QString& file)
{
    QFile f(file + QStringLiteral(".runs"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QList<QStringList> runs;
    for (const QByteArray& run : f.readAll().split('\n')) {
        if (run.isEmpty())
            continue;
        QStringList parts = QString::fromUtf8(run).split(QChar(0));
        parts.removeLast();
        runs.append(parts);
    }
    return runs;
}
