#pragma once
// Kelvane's registry object: one root key, key path, value name, value type and default,
// and the operations on that one value. Reads come from the Wine prefix (and from what
// Kelvane wrote); writes go to Kelvane's own store, never into the prefix. It is the only
// class that reports failures by throwing.

#include <QString>
#include <QStringList>
#include <QVariant>
#include <stdexcept>

#include "kelvane/platform/registry_backend.h"

class RegistryError : public std::runtime_error {
public:
    RegistryError(qint32 number, QString source, QString description);
    qint32 number() const { return number_; }
    const QString& source() const { return source_; }
    const QString& description() const { return description_; }

private:
    qint32 number_;
    QString source_;
    QString description_;
};

class Registry {
public:
    static constexpr qint32 ErrCreateKey = 26001;
    static constexpr qint32 ErrSetValue = qint32(0x800469A9u);
    static constexpr qint32 ErrAssociationList = qint32(0x800469ACu);
    static constexpr qint32 ErrNoClass = qint32(0x800469ADu);

    explicit Registry(RegistryBackend& backend = RegistryBackend::instance());

    bool keyExists() const;
    QVariant value();
    void setValue(const QVariant& newValue);
    bool enumerateValues(QStringList& names, int& count) const;
    bool enumerateSections(QStringList& sections, int& count) const;
    void createExeAssociation(const QString& exePath, const QString& className, const QString& classDescription,
                              const QString& extension, const QString& openMenuText = QString(),
                              bool supportPrint = false, const QString& printMenuText = QString(),
                              bool supportNew = false, const QString& newMenuText = QString(),
                              bool supportInstall = false, const QString& installMenuText = QString(),
                              qint32 defaultIconIndex = -1);
    void createAdditionalExeAssociations(const QString& className, const QVariantList& items);
    void setValueType(qint32 type) { valueType_ = type; }
    qint32 valueType() const { return valueType_; }
    void setClassKey(quint32 key) { classKey_ = key; }
    quint32 classKey() const { return classKey_; }
    const QString& sectionKey() const { return sectionKey_; }
    void setSectionKey(const QString& section) { sectionKey_ = section; }
    QVariant valueEx(quint32 rootKey, const QString& section, const QString& name, qint32 type,
                     const QVariant& fallback);
    const QString& valueKey() const { return valueKey_; }
    void setValueKey(const QString& name) { valueKey_ = name; }
    void setDefault(const QVariant& fallback) { default_ = fallback; }
    const QVariant& lastValue() const { return lastValue_; }

private:
    void writeBothRoots(const QString& text);
    static quint32 swapEndian(quint32 value);
    static QString expandEnvStr(const QString& text);
    QString source() const;
    [[noreturn]] void raiseSetFailure(qint32 number, const QVariant& value) const;

    RegistryBackend& backend_;
    quint32 classKey_ = 0;
    QString sectionKey_;
    QString valueKey_;
    qint32 valueType_ = 0;
    QVariant default_;
    QVariant lastValue_;
};
