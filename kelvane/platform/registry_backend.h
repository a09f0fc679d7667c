#pragma once
// What stands behind Registry on Linux: the Wine prefix's system.reg for
// HKEY_LOCAL_MACHINE, read only, and a store file of Kelvane's own that takes every
// write (and is read before the Wine hive, so what was written reads back).

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "kelvane/platform/reg_hive.h"

enum RegRoot : quint32 {
    HKEY_CLASSES_ROOT = 0x80000000u,
    HKEY_CURRENT_USER = 0x80000001u,
    HKEY_LOCAL_MACHINE = 0x80000002u,
    HKEY_USERS = 0x80000003u,
};

class RegistryBackend {
public:
    RegistryBackend(QString wineSystemReg, QString storePath);
    // The Wine prefix of the environment, and the store in Kelvane's configuration folder.
    static RegistryBackend& instance();

    static std::optional<QString> rootName(quint32 root);

    std::optional<RegValue> readValue(quint32 root, const QString& section, const QString& valueName);
    bool keyExists(quint32 root, const QString& section);
    QStringList subkeyNames(quint32 root, const QString& section);
    QStringList valueNames(quint32 root, const QString& section);
    // No section longer than this names a key, under any root; lets a caller skip lookups
    // it can tell are hopeless without building their names.
    qsizetype longestSection();

    // Creates the key in the store; false for a root the store does not know.
    bool createKey(quint32 root, const QString& section);
    // Writes the value into the store file (replaced whole, never half-written); false when
    // the file could not be written, in which case nothing changes.
    bool writeValue(quint32 root, const QString& section, const RegValue& value);

    const QString& storePath() const { return storePath_; }

private:
    const RegHive& wine();
    RegHive& store();
    // Where a key of `root` lies in the Wine hive, if it is there at all.
    static std::optional<QString> winePath(quint32 root, const QString& section);
    static QString storeKey(quint32 root, const QString& section);
    bool saveStore();

    QString wineSystemReg_;
    QString storePath_;
    std::unique_ptr<RegHive> wine_;
    std::unique_ptr<RegHive> store_;
};
