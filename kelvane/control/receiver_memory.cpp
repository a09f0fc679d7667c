#include "kelvane/control/receiver_memory.h"

#include <QRegularExpression>
#include <QStringDecoder>

#include "kelvane/platform/registry_backend.h"

const QString ReceiverMemory::Section = QStringLiteral("Software\\Kelvane\\Receiver Memory");

std::optional<qint64> availableMemoryIn(const QString& transcript)
{
    static const QRegularExpression line(QStringLiteral("^Available memory: *(\\d{1,15})( bytes)?\\s*$"),
                                         QRegularExpression::MultilineOption);
    std::optional<qint64> found;
    for (auto it = line.globalMatch(transcript); it.hasNext();)
        found = it.next().captured(1).toLongLong();
    return found;
}

std::optional<qint64> typedMemory(const QString& text)
{
    static const QRegularExpression size(QStringLiteral("^\\s*(\\d{1,12}(?:[.,]\\d{1,6})?)\\s*(mb|bytes)?\\s*$"),
                                         QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = size.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    QString number = m.captured(1);
    const bool bytes = m.captured(2).compare(QStringLiteral("bytes"), Qt::CaseInsensitive) == 0;
    if (bytes && (number.contains(u'.') || number.contains(u',')))
        return std::nullopt;  // no part of a byte
    const double figure = number.replace(u',', u'.').toDouble();
    const qint64 value = bytes ? qint64(figure) : qint64(figure * 1048576.0 + 0.5);
    return value > 0 ? std::optional<qint64>(value) : std::nullopt;
}

QString memoryPortKey(const UploadChoices& choices)
{
    switch (choices.port) {
    case PortKind::Auto:
        return QStringLiteral("Auto");
    case PortKind::Com:
        return choices.comPort;
    case PortKind::Usb:
        return QStringLiteral("USB");
    default:
        return QString();
    }
}

std::optional<qint64> ReceiverMemory::forPort(const QString& port) const
{
    if (port.isEmpty())
        return std::nullopt;
    const std::optional<RegValue> v = store_.readValue(HKEY_CURRENT_USER, Section, port);
    if (!v || v->type != RegSz)
        return std::nullopt;
    QString text = QStringDecoder(QStringDecoder::Utf16LE).decode(v->data);
    while (text.endsWith(QChar(0)))
        text.chop(1);
    bool ok = false;
    const qint64 bytes = text.toLongLong(&ok);
    return ok && bytes > 0 ? std::optional<qint64>(bytes) : std::nullopt;
}

bool ReceiverMemory::set(const QString& port, qint64 bytes)
{
    if (port.isEmpty() || bytes <= 0)
        return false;
    return store_.createKey(HKEY_CURRENT_USER, Section) &&
           store_.writeValue(HKEY_CURRENT_USER, Section, RegValue::fromString(port, RegSz, QString::number(bytes)));
}
