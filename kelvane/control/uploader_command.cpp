#include "kelvane/control/uploader_command.h"

#include <QRegularExpression>

namespace {

// The port piece: trevask takes the port as its first, bare argument; trevask20 joins it
// to "-t", and leaves the port to itself for Auto and Folder/Card.
QStringList portArguments(const UploadChoices& c)
{
    QString port;
    if (c.port == PortKind::Com)
        port = c.comPort;
    else if (c.port == PortKind::Usb)
        port = QStringLiteral("USB");
    if (port.isEmpty())
        return {};
    if (c.uploader == Uploader::Trevask20)
        return {QStringLiteral("-t") + port};
    return {port};
}

}  // namespace

QString uploaderPath(const QString& programFolder, Uploader uploader)
{
    QString folder = programFolder;
    if (!folder.endsWith(u'/'))
        folder += u'/';
    return folder + (uploader == Uploader::Trevask20 ? QStringLiteral("trevask20") : QStringLiteral("trevask"));
}

Command uploadCommand(const QString& programFolder, const UploadChoices& c)
{
    const bool t20 = c.uploader == Uploader::Trevask20;
    Command cmd{uploaderPath(programFolder, c.uploader), {}};
    if (t20 && c.createFile) {
        cmd.arguments << QStringLiteral("-l");
        if (!c.imagePath.isEmpty())
            cmd.arguments << QStringLiteral("-o") << c.imagePath;
    }
    cmd.arguments << portArguments(c);
    // Folder/Card still passes the speed, although its options are disabled there.
    if (c.port != PortKind::Usb && !(t20 && c.speed == 115200))
        cmd.arguments << QStringLiteral("-s%1").arg(c.speed);
    cmd.arguments << c.maps;
    if (t20 && c.mapsetChecked) {
        QString name = c.mapsetName;
        name.remove(u'"');  // quotes never reached the name on the original command line either
        cmd.arguments << QStringLiteral("-m") << name;
    }
    return cmd;
}

Command eraseCommand(const QString& programFolder, const UploadChoices& c)
{
    Command cmd{uploaderPath(programFolder, c.uploader), portArguments(c)};
    cmd.arguments << QStringLiteral("-e");
    return cmd;
}

Command testCommand(const QString& programFolder, const UploadChoices& c)
{
    Command cmd{uploaderPath(programFolder, c.uploader), portArguments(c)};
    if (c.uploader == Uploader::Trevask20)
        cmd.arguments << QStringLiteral("-i");
    return cmd;
}

QString shellLine(const Command& command)
{
    static const QRegularExpression safe(QStringLiteral("^[A-Za-z0-9_@%+=:,./-]+$"));
    QStringList words;
    for (const QString& arg : QStringList{command.program} + command.arguments) {
        if (safe.match(arg).hasMatch()) {
            words << arg;
        } else {
            QString quoted = arg;
            quoted.replace(u'\'', QStringLiteral("'\\''"));
            words << u'\'' + quoted + u'\'';
        }
    }
    return words.join(u' ');
}
