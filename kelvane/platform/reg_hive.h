#pragma once
// One registry hive as Wine keeps it on disk (system.reg): keys with their values,
// parsed from and written back to Wine's text format.

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <vector>

// Value type codes, the registry's own numbers.
enum RegType : quint32 {
    RegNone = 0,
    RegSz = 1,
    RegExpandSz = 2,
    RegBinary = 3,
    RegDword = 4,
    RegDwordBigEndian = 5,
    RegMultiSz = 7,
};

struct RegValue {
    QString name;  // empty names the key's default value
    quint32 type = RegNone;
    QByteArray data;  // raw value bytes; strings are UTF-16LE with their terminating zero

    static RegValue fromString(const QString& name, quint32 type, const QString& text);
};

struct RegKey {
    QString path;  // backslash-separated, as first written
    std::vector<RegValue> values;

    const RegValue* findValue(const QString& name) const;
    void setValue(const RegValue& value);
};

class RegHive {
public:
    // Parses Wine's registry text. Lines it cannot make sense of are skipped, so a damaged
    // file still yields every key that can be read; the result never depends on more than
    // the given bytes.
    static RegHive parse(const QByteArray& text);
    // Wine's format again, readable by parse(); `relativeTo` only fills the comment line.
    QByteArray serialize(const QString& relativeTo) const;

    const RegKey* findKey(const QString& path) const;
    RegKey& ensureKey(const QString& path);
    // A key exists when it was written or when a key below it was (Wine omits empty parents).
    bool keyExists(const QString& path) const;
    // Names of the direct subkeys of `path`, in the order the hive holds them.
    QStringList subkeyNames(const QString& path) const;
    size_t keyCount() const { return keys_.size(); }
    // The length of the longest key path (in lower case, as keys are looked up): no longer
    // path can name a key of this hive.
    qsizetype longestPath() const { return longestPath_; }

private:
    std::vector<RegKey> keys_;
    QHash<QString, size_t> index_;  // lower-case path -> position in keys_
    qsizetype longestPath_ = 0;
};
