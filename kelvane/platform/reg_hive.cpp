#include "kelvane/platform/reg_hive.h"

#include <QSet>
#include <utility>

namespace {

QString keyOf(const QString& path)
{
    return path.toLower();
}

QByteArray utf16WithZero(const QString& text)
{
    QByteArray bytes;
    bytes.reserve((text.size() + 1) * 2);
    for (QChar c : text) {
        bytes.append(char(c.unicode() & 0xff));
        bytes.append(char(c.unicode() >> 8));
    }
    bytes.append('\0');
    bytes.append('\0');
    return bytes;
}

int hexDigit(QChar c)
{
    if (c >= u'0' && c <= u'9')
        return c.unicode() - '0';
    if (c >= u'a' && c <= u'f')
        return c.unicode() - 'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c.unicode() - 'A' + 10;
    return -1;
}

// Reads an escaped text from `pos` up to the unescaped `terminator`; Wine's escapes are
// the C ones plus \xHHHH and octal. Returns false when the terminator never comes.
bool readEscaped(const QString& line, qsizetype& pos, QChar terminator, QString& out)
{
    out.clear();
    while (pos < line.size()) {
        QChar c = line[pos++];
        if (c == terminator)
            return true;
        if (c != u'\\') {
            out.append(c);
            continue;
        }
        if (pos >= line.size())
            return false;
        QChar e = line[pos++];
        switch (e.unicode()) {
        case 'a':
            out.append(QChar(7));
            break;
        case 'b':
            out.append(QChar(8));
            break;
        case 'e':
            out.append(QChar(27));
            break;
        case 'f':
            out.append(QChar(12));
            break;
        case 'n':
            out.append(QChar(10));
            break;
        case 'r':
            out.append(QChar(13));
            break;
        case 't':
            out.append(QChar(9));
            break;
        case 'v':
            out.append(QChar(11));
            break;
        case 'x': {
            int value = 0, digits = 0;
            while (digits < 4 && pos < line.size() && hexDigit(line[pos]) >= 0) {
                value = value * 16 + hexDigit(line[pos++]);
                ++digits;
            }
            if (digits == 0)
                out.append(u'x');
            else
                out.append(QChar(char16_t(value)));
            break;
        }
        default:
            if (e >= u'0' && e <= u'7') {
                int value = e.unicode() - '0', digits = 1;
                while (digits < 3 && pos < line.size() && line[pos] >= u'0' && line[pos] <= u'7') {
                    value = value * 8 + (line[pos++].unicode() - '0');
                    ++digits;
                }
                out.append(QChar(char16_t(value)));
            } else {
                out.append(e);  // \\, \" and any other escaped character stand for themselves
            }
        }
    }
    return false;
}

QString escaped(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        if (c == u'\\' || c == u'"') {
            out.append(u'\\');
            out.append(c);
        } else if (c.unicode() < 0x20 || c.unicode() == 0x7f || c == u']' || c.isSurrogate()) {
            out.append(QStringLiteral("\\x%1").arg(c.unicode(), 4, 16, QLatin1Char('0')));
        } else {
            out.append(c);
        }
    }
    return out;
}

bool parseHexBytes(QStringView text, QByteArray& out)
{
    out.clear();
    for (QStringView item : text.split(u',', Qt::SkipEmptyParts)) {
        item = item.trimmed();
        if (item.isEmpty())
            continue;
        bool ok = false;
        uint v = item.toUInt(&ok, 16);
        if (!ok || v > 0xff)
            return false;
        out.append(char(v));
    }
    return true;
}

// Parses the text after '=' of a value line.
bool parseData(const QString& line, qsizetype pos, quint32& type, QByteArray& data)
{
    QStringView rest = QStringView(line).mid(pos);
    if (rest.startsWith(u'"')) {
        qsizetype p = pos + 1;
        QString text;
        if (!readEscaped(line, p, u'"', text))
            return false;
        type = RegSz;
        data = utf16WithZero(text);
        return true;
    }
    if (rest.startsWith(u"str(")) {
        qsizetype close = line.indexOf(u"):\"", pos);
        if (close < 0)
            return false;
        bool ok = false;
        type = QStringView(line).mid(pos + 4, close - pos - 4).toUInt(&ok, 16);
        if (!ok)
            return false;
        qsizetype p = close + 3;
        QString text;
        if (!readEscaped(line, p, u'"', text))
            return false;
        data = utf16WithZero(text);
        return true;
    }
    if (rest.startsWith(u"dword:")) {
        bool ok = false;
        uint v = rest.mid(6).trimmed().toUInt(&ok, 16);
        if (!ok)
            return false;
        type = RegDword;
        data = QByteArray(4, '\0');
        for (int i = 0; i < 4; ++i)
            data[i] = char((v >> (8 * i)) & 0xff);
        return true;
    }
    if (rest.startsWith(u"hex:")) {
        type = RegBinary;
        return parseHexBytes(rest.mid(4), data);
    }
    if (rest.startsWith(u"hex(")) {
        qsizetype close = rest.indexOf(u"):");
        if (close < 0)
            return false;
        bool ok = false;
        type = rest.mid(4, close - 4).toUInt(&ok, 16);
        if (!ok)
            return false;
        return parseHexBytes(rest.mid(close + 2), data);
    }
    return false;
}

// Joins Wine's continued hex lines (a line ending in a backslash goes on with the next).
// A continued value grows in place, so a value spread over many lines costs no more
// than its length.
QStringList logicalLines(const QString& text)
{
    QStringList out;
    QString current;
    bool continuing = false;
    for (QStringView raw : QStringView(text).split(u'\n')) {
        if (raw.endsWith(u'\r'))
            raw.chop(1);
        if (continuing)
            current += raw.trimmed();
        else
            current = raw.toString();
        // A continued line is already known to be a hex value line.
        if (current.endsWith(u'\\') && (continuing || (!current.startsWith(u'[') && current.contains(u"=hex")))) {
            current.chop(1);
            continuing = true;
            continue;
        }
        continuing = false;
        out.append(std::exchange(current, QString()));
    }
    if (continuing)
        out.append(current);
    return out;
}

}  // namespace

RegValue RegValue::fromString(const QString& name, quint32 type, const QString& text)
{
    return RegValue{name, type, utf16WithZero(text)};
}

const RegValue* RegKey::findValue(const QString& name) const
{
    for (const RegValue& v : values)
        if (v.name.compare(name, Qt::CaseInsensitive) == 0)
            return &v;
    return nullptr;
}

void RegKey::setValue(const RegValue& value)
{
    for (RegValue& v : values) {
        if (v.name.compare(value.name, Qt::CaseInsensitive) == 0) {
            v.type = value.type;
            v.data = value.data;
            return;
        }
    }
    values.push_back(value);
}

RegHive RegHive::parse(const QByteArray& bytes)
{
    RegHive hive;
    RegKey* current = nullptr;
    for (const QString& line : logicalLines(QString::fromUtf8(bytes))) {
        if (line.isEmpty() || line.startsWith(u';') || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'[')) {
            qsizetype pos = 1;
            QString path;
            current = readEscaped(line, pos, u']', path) ? &hive.ensureKey(path) : nullptr;
            continue;
        }
        if (!current)
            continue;
        QString name;
        qsizetype pos = 0;
        if (line.startsWith(u"@=")) {
            pos = 2;
        } else if (line.startsWith(u'"')) {
            pos = 1;
            if (!readEscaped(line, pos, u'"', name))
                continue;
            if (pos >= line.size() || line[pos] != u'=')
                continue;
            ++pos;
        } else {
            continue;
        }
        RegValue value;
        value.name = name;
        if (parseData(line, pos, value.type, value.data))
            current->setValue(value);
    }
    return hive;
}

QByteArray RegHive::serialize(const QString& relativeTo) const
{
    QString out = QStringLiteral("WINE REGISTRY Version 2\n;; All keys relative to %1\n").arg(relativeTo);
    for (const RegKey& key : keys_) {
        out += QStringLiteral("\n[%1] 0\n").arg(escaped(key.path));
        for (const RegValue& v : key.values) {
            out += v.name.isEmpty() ? QStringLiteral("@=") : QStringLiteral("\"%1\"=").arg(escaped(v.name));
            if (v.type == RegDword && v.data.size() == 4) {
                quint32 n = 0;
                for (int i = 3; i >= 0; --i)
                    n = (n << 8) | quint8(v.data[i]);
                out += QStringLiteral("dword:%1\n").arg(n, 8, 16, QLatin1Char('0'));
                continue;
            }
            out += v.type == RegBinary ? QStringLiteral("hex:") : QStringLiteral("hex(%1):").arg(v.type, 0, 16);
            QStringList hex;
            for (char b : v.data)
                hex.append(QStringLiteral("%1").arg(quint8(b), 2, 16, QLatin1Char('0')));
            out += hex.join(u',') + u'\n';
        }
    }
    return out.toUtf8();
}

const RegKey* RegHive::findKey(const QString& path) const
{
    auto it = index_.constFind(keyOf(path));
    return it == index_.constEnd() ? nullptr : &keys_[*it];
}

RegKey& RegHive::ensureKey(const QString& path)
{
    auto it = index_.constFind(keyOf(path));
    if (it != index_.constEnd())
        return keys_[*it];
    const QString key = keyOf(path);
    longestPath_ = std::max(longestPath_, key.size());
    index_.insert(key, keys_.size());
    keys_.push_back(RegKey{path, {}});
    return keys_.back();
}

bool RegHive::keyExists(const QString& path) const
{
    if (findKey(path))
        return true;
    const QString prefix = keyOf(path) + u'\\';
    for (const RegKey& key : keys_)
        if (key.path.toLower().startsWith(prefix))
            return true;
    return false;
}

QStringList RegHive::subkeyNames(const QString& path) const
{
    const QString prefix = path.isEmpty() ? QString() : keyOf(path) + u'\\';
    QStringList names;
    QSet<QString> seen;
    for (const RegKey& key : keys_) {
        if (!key.path.toLower().startsWith(prefix))
            continue;
        QString rest = key.path.mid(prefix.size());
        QString name = rest.section(u'\\', 0, 0);
        if (name.isEmpty() || seen.contains(name.toLower()))
            continue;
        seen.insert(name.toLower());
        names.append(name);
    }
    return names;
}
