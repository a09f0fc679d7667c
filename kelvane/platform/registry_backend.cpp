#include "kelvane/platform/registry_backend.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>

#include "kelvane/platform/durable_file.h"
#include "kelvane/platform/wine_prefix.h"

namespace {

RegHive loadHive(const QString& path)
{
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return RegHive();
    return RegHive::parse(file.readAll());
}

}  // namespace

RegistryBackend::RegistryBackend(QString wineSystemReg, QString storePath)
    : wineSystemReg_(std::move(wineSystemReg)), storePath_(std::move(storePath))
{}

RegistryBackend& RegistryBackend::instance()
{
    static RegistryBackend backend(WinePrefix::fromEnvironment().systemRegPath(),
                                   QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                                       QStringLiteral("/kelvane/registry.reg"));
    return backend;
}

std::optional<QString> RegistryBackend::rootName(quint32 root)
{
    switch (root) {
    case HKEY_CLASSES_ROOT:
        return QStringLiteral("HKEY_CLASSES_ROOT");
    case HKEY_CURRENT_USER:
        return QStringLiteral("HKEY_CURRENT_USER");
    case HKEY_LOCAL_MACHINE:
        return QStringLiteral("HKEY_LOCAL_MACHINE");
    case HKEY_USERS:
        return QStringLiteral("HKEY_USERS");
    default:
        return std::nullopt;
    }
}

const RegHive& RegistryBackend::wine()
{
    if (!wine_)
        wine_ = std::make_unique<RegHive>(loadHive(wineSystemReg_));
    return *wine_;
}

RegHive& RegistryBackend::store()
{
    if (!store_)
        store_ = std::make_unique<RegHive>(loadHive(storePath_));
    return *store_;
}

std::optional<QString> RegistryBackend::winePath(quint32 root, const QString& section)
{
    // system.reg holds HKEY_LOCAL_MACHINE; Wine's HKEY_CLASSES_ROOT is its Software\Classes.
    if (root == HKEY_LOCAL_MACHINE)
        return section;
    if (root == HKEY_CLASSES_ROOT)
        return QStringLiteral("Software\\Classes\\") + section;
    return std::nullopt;
}

QString RegistryBackend::storeKey(quint32 root, const QString& section)
{
    QString name = rootName(root).value_or(QString());
    return section.isEmpty() ? name : name + u'\\' + section;
}

std::optional<RegValue> RegistryBackend::readValue(quint32 root, const QString& section, const QString& valueName)
{
    if (!rootName(root))
        return std::nullopt;
    if (const RegKey* key = store().findKey(storeKey(root, section)))
        if (const RegValue* v = key->findValue(valueName))
            return *v;
    if (auto path = winePath(root, section))
        if (const RegKey* key = wine().findKey(*path))
            if (const RegValue* v = key->findValue(valueName))
                return *v;
    return std::nullopt;
}

bool RegistryBackend::keyExists(quint32 root, const QString& section)
{
    if (!rootName(root))
        return false;
    if (store().keyExists(storeKey(root, section)))
        return true;
    auto path = winePath(root, section);
    return path && wine().keyExists(*path);
}

QStringList RegistryBackend::subkeyNames(quint32 root, const QString& section)
{
    QStringList names;
    if (!rootName(root))
        return names;
    names = store().subkeyNames(storeKey(root, section));
    if (auto path = winePath(root, section)) {
        QSet<QString> seen;
        for (const QString& n : names)
            seen.insert(n.toLower());
        for (const QString& n : wine().subkeyNames(*path))
            if (!seen.contains(n.toLower()))
                names.append(n);
    }
    return names;
}

QStringList RegistryBackend::valueNames(quint32 root, const QString& section)
{
    QStringList names;
    if (!rootName(root))
        return names;
    QSet<QString> seen;
    auto add = [&](const RegKey* key) {
        if (!key)
            return;
        for (const RegValue& v : key->values)
            if (!seen.contains(v.name.toLower())) {
                seen.insert(v.name.toLower());
                names.append(v.name);
            }
    };
    add(store().findKey(storeKey(root, section)));
    if (auto path = winePath(root, section))
        add(wine().findKey(*path));
    return names;
}

qsizetype RegistryBackend::longestSection()
{
    // Store paths carry their root's name in front, so they only overstate the bound.
    return std::max(wine().longestPath(), store().longestPath());
}

bool RegistryBackend::createKey(quint32 root, const QString& section)
{
    if (!rootName(root))
        return false;
    store().ensureKey(storeKey(root, section));
    return true;
}

bool RegistryBackend::writeValue(quint32 root, const QString& section, const RegValue& value)
{
    if (!rootName(root))
        return false;
    RegHive before = store();
    store().ensureKey(storeKey(root, section)).setValue(value);
    if (saveStore())
        return true;
    *store_ = std::move(before);
    return false;
}

bool RegistryBackend::saveStore()
{
    if (storePath_.isEmpty())
        return false;
    QDir().mkpath(QFileInfo(storePath_).absolutePath());
    return replaceFileWith(storePath_, store().serialize(QStringLiteral("\\\\Kelvane")));
}
