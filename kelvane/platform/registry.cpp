#include "kelvane/platform/registry.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRegularExpression>

RegistryError::RegistryError(qint32 number, QString source, QString description)
    : std::runtime_error(description.toStdString()), number_(number), source_(std::move(source)),
      description_(std::move(description))
{}

Registry::Registry(RegistryBackend& backend) : backend_(backend) {}

QString Registry::source() const
{
    QString exe = QCoreApplication::instance() ? QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName()
                                               : QStringLiteral("kelvane");
    return exe + QStringLiteral(".Registry");
}

bool Registry::keyExists() const
{
    return backend_.keyExists(classKey_, sectionKey_);
}

QVariant Registry::value()
{
    std::optional<RegValue> v = backend_.readValue(classKey_, sectionKey_, valueKey_);
    if (!v)
        return default_;
    valueType_ = qint32(v->type);
    const QByteArray& d = v->data;
    auto text = [&d]() {
        QString s;
        for (qsizetype i = 0; i + 1 < d.size(); i += 2)
            s.append(QChar(char16_t(quint8(d[i]) | (quint8(d[i + 1]) << 8))));
        if (!s.isEmpty())
            s.chop(1);  // the terminating zero; zeros between strings of a list stay
        return s;
    };
    auto dword = [&d]() {
        quint32 n = 0;
        for (qsizetype i = std::min<qsizetype>(d.size(), 4) - 1; i >= 0; --i)
            n = (n << 8) | quint8(d[i]);
        return n;
    };
    switch (v->type) {
    case RegSz:
    case RegMultiSz:
        return text();
    case RegExpandSz:
        return expandEnvStr(text());
    case RegDword:
        return qint32(dword());
    case RegDwordBigEndian:
        return qint32(swapEndian(dword()));
    default:
        // Binary and every other type: the number of the first two bytes, low byte first.
        // An empty value has no number, so it reads as the default.
        if (d.isEmpty())
            return default_;
        return int(quint8(d[0])) + (d.size() > 1 ? 256 * int(quint8(d[1])) : 0);
    }
}

void Registry::raiseSetFailure(qint32 number, const QVariant& value) const
{
    QString message = QStringLiteral("Failed to set registry value Key: '%1',Section: '%2',Key: '%3' to value: '%4'")
                          .arg(qint32(classKey_))
                          .arg(sectionKey_, valueKey_, value.toString());
    throw RegistryError(number, source(), message);
}

void Registry::setValue(const QVariant& newValue)
{
    if (!backend_.createKey(classKey_, sectionKey_))
        raiseSetFailure(ErrCreateKey, newValue);
    std::optional<RegValue> out;
    switch (valueType_) {
    case RegSz:
    case RegExpandSz: {
        QString s = newValue.toString();
        qsizetype first = s.indexOf(u'%');
        bool expandable = first >= 0 && s.indexOf(u'%', first + 2) >= 0;
        out = RegValue::fromString(valueKey_, expandable ? RegExpandSz : RegSz, s);
        break;
    }
    case RegBinary:
        if (newValue.typeId() != QMetaType::QByteArray)
            throw RegistryError(ErrCreateKey, source(), QStringLiteral("Application-defined or object-defined error"));
        out = RegValue{valueKey_, RegBinary, newValue.toByteArray()};
        break;
    case RegDword:
    case RegDwordBigEndian: {
        int id = newValue.typeId();
        if (id == QMetaType::Short || id == QMetaType::Int) {
            quint32 n = quint32(newValue.toInt());
            QByteArray d(4, '\0');
            for (int i = 0; i < 4; ++i)
                d[i] = char((n >> (8 * i)) & 0xff);
            out = RegValue{valueKey_, RegDword, d};
        }
        break;  // other variants write nothing and count as done
    }
    default:
        raiseSetFailure(ErrSetValue, newValue);
    }
    if (out && !backend_.writeValue(classKey_, sectionKey_, *out))
        raiseSetFailure(ErrSetValue, newValue);
    lastValue_ = newValue;
}

QVariant Registry::valueEx(quint32 rootKey, const QString& section, const QString& name, qint32 type,
                           const QVariant& fallback)
{
    classKey_ = rootKey;
    sectionKey_ = section;
    valueKey_ = name;
    valueType_ = type;
    default_ = fallback;
    return value();
}

bool Registry::enumerateValues(QStringList& names, int& count) const
{
    names = backend_.valueNames(classKey_, sectionKey_);
    count = int(names.size());
    return true;
}

bool Registry::enumerateSections(QStringList& sections, int& count) const
{
    sections = backend_.subkeyNames(classKey_, sectionKey_);
    count = int(sections.size());
    return true;
}

void Registry::writeBothRoots(const QString& text)
{
    const QString section = sectionKey_;
    valueType_ = RegSz;
    classKey_ = HKEY_CLASSES_ROOT;
    setValue(text);
    classKey_ = HKEY_LOCAL_MACHINE;
    sectionKey_ = QStringLiteral("SOFTWARE\\Classes\\") + section;
    setValue(text);
    sectionKey_ = section;
}

void Registry::createExeAssociation(const QString& exePath, const QString& className, const QString& classDescription,
                                    const QString& extension, const QString& openMenuText, bool supportPrint,
                                    const QString& printMenuText, bool supportNew, const QString& newMenuText,
                                    bool supportInstall, const QString& installMenuText, qint32 defaultIconIndex)
{
    QString exe = exePath.trimmed();
    if (!exe.startsWith(u'"'))
        exe.prepend(u'"');
    if (!exe.endsWith(u'"') || exe.size() == 1)
        exe.append(u'"');
    const QString arg = QStringLiteral("\"%1\"");
    valueKey_.clear();
    auto put = [this](const QString& section, const QString& text) {
        sectionKey_ = section;
        writeBothRoots(text);
    };
    put(u'.' + extension, className);
    put(className, classDescription);
    put(className + QStringLiteral("\\shell\\open"), openMenuText.isEmpty() ? QStringLiteral("&Open") : openMenuText);
    put(className + QStringLiteral("\\shell\\open\\command"), exe + u' ' + arg);
    if (supportPrint) {
        put(className + QStringLiteral("\\shell\\print"),
            printMenuText.isEmpty() ? QStringLiteral("&Print") : printMenuText);
        put(className + QStringLiteral("\\shell\\print\\command"), exe + QStringLiteral(" /p ") + arg);
    }
    if (supportInstall) {
        put(className + QStringLiteral("\\shell\\add"),
            installMenuText.isEmpty() ? QStringLiteral("&Install ") + extension : installMenuText);
        put(className + QStringLiteral("\\shell\\add\\command"), exe + QStringLiteral(" /a ") + arg);
    }
    if (supportNew) {
        put(className + QStringLiteral("\\shell\\new"), newMenuText.isEmpty() ? QStringLiteral("&New") : newMenuText);
        put(className + QStringLiteral("\\shell\\new\\command"), exe + QStringLiteral(" /n ") + arg);
    }
    if (defaultIconIndex >= -1)
        put(className + QStringLiteral("\\DefaultIcon"), exe + u',' + QString::number(defaultIconIndex));
}

void Registry::createAdditionalExeAssociations(const QString& className, const QVariantList& items)
{
    if (items.size() % 3 != 0)
        throw RegistryError(
            ErrAssociationList, source(),
            QStringLiteral("Invalid parameter list passed to createAdditionalExeAssociations - expected "
                           "Name/Text/Command"));
    sectionKey_ = className;
    if (!keyExists())
        throw RegistryError(ErrNoClass, source(),
                            QStringLiteral("Error - attempt to create additional associations before class defined."));
    for (qsizetype i = 0; i + 2 < items.size(); i += 3) {
        try {
            valueType_ = RegSz;
            valueKey_.clear();
            sectionKey_ = className + QStringLiteral("\\shell\\") + items[i].toString();
            setValue(items[i + 1].toString());
            sectionKey_ += QStringLiteral("\\command");
            setValue(items[i + 2].toString());
        } catch (const RegistryError&) {
            // one verb that cannot be written does not stop the others
        }
    }
}

quint32 Registry::swapEndian(quint32 value)
{
    return ((value & 0xffu) << 24) | ((value & 0xff00u) << 8) | ((value >> 8) & 0xff00u) | (value >> 24);
}

QString Registry::expandEnvStr(const QString& text)
{
    // Names that the environment does not hold stay as written, as on Windows.
    static const QRegularExpression ref(QStringLiteral("%([^%]+)%"));
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QString out;
    qsizetype last = 0;
    for (auto it = ref.globalMatch(text); it.hasNext();) {
        QRegularExpressionMatch m = it.next();
        out += text.mid(last, m.capturedStart() - last);
        out += env.contains(m.captured(1)) ? env.value(m.captured(1)) : m.captured(0);
        last = m.capturedEnd();
    }
    return out + text.mid(last);
}
