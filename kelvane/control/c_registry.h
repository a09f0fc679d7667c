#pragma once
// Kelvane's registry object: one root key, key path, value name, value type and default,
// and the operations on that one value. Reads come from the Wine prefix (and from what
// Kelvane wrote); writes go to Kelvane's own store, never into the prefix. It is the only
// class that reports failures by throwing.

#include <QString>
#include <QStringList>
#include <QVariant>
#include <stdexcept>

#include "registry_backend.h"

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

class cRegistry {
 public:
  static constexpr qint32 ErrCreateKey = 26001;
  static constexpr qint32 ErrSetValue = qint32(0x800469A9u);
  static constexpr qint32 ErrAssociationList = qint32(0x800469ACu);
  static constexpr qint32 ErrNoClass = qint32(0x800469ADu);

  explicit cRegistry(RegistryBackend& backend = RegistryBackend::instance());

  bool KeyExists() const;
  QVariant Value();
  void setValue(const QVariant& vValue);
  bool EnumerateValues(QStringList& sKeyNames, int& iKeyCount) const;
  bool EnumerateSections(QStringList& sSect, int& iSectCount) const;
  void CreateEXEAssociation(const QString& sExePath, const QString& sClassName, const QString& sClassDescription,
                            const QString& sAssociation, const QString& sOpenMenuText = QString(),
                            bool bSupportPrint = false, const QString& sPrintMenuText = QString(),
                            bool bSupportNew = false, const QString& sNewMenuText = QString(),
                            bool bSupportInstall = false, const QString& sInstallMenuText = QString(),
                            qint32 lDefaultIconIndex = -1);
  void CreateAdditionalEXEAssociations(const QString& sClassName, const QVariantList& vItems);
  void setValueType(qint32 eValueType) { valueType_ = eValueType; }
  qint32 ValueType() const { return valueType_; }
  void setClassKey(quint32 eKey) { classKey_ = eKey; }
  quint32 ClassKey() const { return classKey_; }
  const QString& SectionKey() const { return sectionKey_; }
  void setSectionKey(const QString& sSectionKey) { sectionKey_ = sSectionKey; }
  QVariant ValueEx(quint32 eClassKey, const QString& sSectionKey, const QString& sValueKey, qint32 eValueType,
                   const QVariant& vDefault);
  const QString& ValueKey() const { return valueKey_; }
  void setValueKey(const QString& sValueKey) { valueKey_ = sValueKey; }
  void setDefault(const QVariant& vDefault) { default_ = vDefault; }
  const QVariant& LastValue() const { return lastValue_; }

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
