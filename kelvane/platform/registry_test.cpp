#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <set>

#include "kelvane/platform/registry.h"
#include "kelvane/platform/registry_backend.h"
#include "trevask/files/file_calls.h"
#include "trevask/files/testing/file_faults.h"

namespace {

class KelvaneRegistry : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        QFile reg(wineReg());
        ASSERT_TRUE(reg.open(QIODevice::WriteOnly));
        reg.write("WINE REGISTRY Version 2\n"
                  "[Software\\\\Test] 1\n"
                  "\"Str\"=\"abc\"\n"
                  "\"Bin\"=hex:34,12\n"
                  "\"One\"=hex:05\n"
                  "\"High\"=hex:01,80\n"
                  "\"Empty\"=hex:\n"
                  "\"Big\"=hex(5):00,00,01,00\n"
                  "\"Dw\"=dword:fffffffe\n"
                  "\"Multi\"=hex(7):61,00,00,00,62,00,00,00,00,00\n"
                  "\"Exp\"=str(2):\"%KELVANE_TEST_VAR%\\\\x %UNSET_KELVANE_VAR%\"\n");
        reg.close();
        qputenv("KELVANE_TEST_VAR", "/tmp/k");
        backend = std::make_unique<RegistryBackend>(wineReg(), storePath());
    }
    QString wineReg() const { return dir.filePath("system.reg"); }
    QString storePath() const { return dir.filePath("store/registry.reg"); }
    QVariant read(const char* value, quint32 root = HKEY_LOCAL_MACHINE, const char* section = "SOFTWARE\\TEST")
    {
        Registry reg(*backend);
        return reg.valueEx(root, section, value, RegSz, QStringLiteral("dflt"));
    }

    QTemporaryDir dir;
    std::unique_ptr<RegistryBackend> backend;
};

TEST_F(KelvaneRegistry, ReadsEachValueTypeAsTheCallerExpects)
{
    struct Case {
        const char* value;
        QVariant expected;
    } cases[] = {
        {"Str", QStringLiteral("abc")},
        {"Bin", 4660},
        {"One", 5},
        {"High", 0x8001},  // the whole unsigned 16-bit number
        {"Empty", QStringLiteral("dflt")},
        {"Big", 256},
        {"Dw", -2},
        {"Multi", QStringLiteral("a") + QChar(0) + u'b' + QChar(0)},
        {"Exp", QStringLiteral("/tmp/k\\x %UNSET_KELVANE_VAR%")},
        {"Missing", QStringLiteral("dflt")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(read(c.value), c.expected);
    }
    EXPECT_EQ(read("Str", HKEY_LOCAL_MACHINE, "Software\\Nothing"), QStringLiteral("dflt"));
    EXPECT_EQ(read("Str", HKEY_CURRENT_USER), QStringLiteral("dflt"));
}

TEST_F(KelvaneRegistry, ValueExLeavesItsArgumentsInTheObjectAndReadStoresTheType)
{
    Registry reg(*backend);
    reg.valueEx(HKEY_LOCAL_MACHINE, "Software\\Test", "Bin", RegSz, 7);
    EXPECT_EQ(reg.classKey(), HKEY_LOCAL_MACHINE);
    EXPECT_EQ(reg.sectionKey(), "Software\\Test");
    EXPECT_EQ(reg.valueKey(), "Bin");
    EXPECT_EQ(reg.valueType(), RegBinary);
    reg.setValueKey("Missing");
    EXPECT_EQ(reg.value(), QVariant(7));
    EXPECT_TRUE(reg.keyExists());
    reg.setSectionKey("Software\\Absent");
    EXPECT_FALSE(reg.keyExists());
}

TEST_F(KelvaneRegistry, WritesGoToTheStoreAndReadBackNeverIntoThePrefix)
{
    QFile wine(wineReg());
    ASSERT_TRUE(wine.open(QIODevice::ReadOnly));
    const QByteArray before = wine.readAll();
    wine.close();

    Registry reg(*backend);
    reg.setClassKey(HKEY_LOCAL_MACHINE);
    reg.setSectionKey("Software\\Test");
    struct Case {
        const char* name;
        qint32 type;
        QVariant value;
        quint32 storedType;
        QVariant readBack;
    } cases[] = {
        {"Path", RegSz, QStringLiteral("%TEMP%\\x"), RegExpandSz, QVariant()},
        {"Pct", RegSz, QStringLiteral("100%"), RegSz, QStringLiteral("100%")},
        {"Adj", RegSz, QStringLiteral("%%x"), RegSz, QStringLiteral("%%x")},
        {"Str", RegSz, QStringLiteral("over"), RegSz, QStringLiteral("over")},  // hides the prefix's value
        {"Bytes", RegBinary, QByteArray("\x10\x20\x30", 3), RegBinary, 0x2010},
        {"Num", RegDwordBigEndian, 258, RegDword, 258},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reg.setValueKey(c.name);
        reg.setValueType(c.type);
        reg.setValue(c.value);
        EXPECT_EQ(reg.lastValue(), c.value);
        RegistryBackend fresh(wineReg(), storePath());  // what a later run sees
        auto stored = fresh.readValue(HKEY_LOCAL_MACHINE, "software\\test", c.name);
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(stored->type, c.storedType);
        if (c.readBack.isValid())
            EXPECT_EQ(Registry(fresh).valueEx(HKEY_LOCAL_MACHINE, "Software\\Test", c.name, 1, {}), c.readBack);
    }
    ASSERT_TRUE(wine.open(QIODevice::ReadOnly));
    EXPECT_EQ(wine.readAll(), before);
}

// A write with every file call failing in turn: the store is either the new one, or the old
// one whole (and the value not taken), with nothing left beside it.
TEST_F(KelvaneRegistry, EveryFailingCallKeepsTheOldStore)
{
    const RegValue first = RegValue::fromString(QStringLiteral("Memory"), RegSz, QStringLiteral("24"));
    const RegValue second = RegValue::fromString(QStringLiteral("Memory"), RegSz, QStringLiteral("32"));
    ASSERT_TRUE(backend->writeValue(HKEY_LOCAL_MACHINE, "Software\\Kelvane", first));
    QFile store(storePath());
    ASSERT_TRUE(store.open(QIODevice::ReadOnly));
    const QByteArray before = store.readAll();
    store.close();
    std::set<std::string> failed;
    for (int n = 1;; ++n) {
        SCOPED_TRACE("call " + std::to_string(n));
        bool written = false;
        std::string call;
        {
            FileFaults faults(n, std::errc::io_error);
            written = backend->writeValue(HKEY_LOCAL_MACHINE, "Software\\Kelvane", second);
            call = faults.failedCall();
        }
        EXPECT_EQ(QDir(dir.filePath("store")).entryList(QDir::Files), QStringList{"registry.reg"});
        const auto kept = RegistryBackend(wineReg(), storePath()).readValue(HKEY_LOCAL_MACHINE, "Software\\Kelvane",
                                                                           "Memory");
        ASSERT_TRUE(kept.has_value());
        if (call.empty()) {
            EXPECT_TRUE(written);
            EXPECT_EQ(kept->data, second.data);
            break;
        }
        failed.insert(call);
        SCOPED_TRACE("failing " + call);
        if (call == "close" && renamesOpenFiles) {
            // Closed only once it is the store, flushed before: nothing lost.
            EXPECT_TRUE(written);
            EXPECT_EQ(kept->data, second.data);
            // The next call fails on the old store again.
            ASSERT_TRUE(backend->writeValue(HKEY_LOCAL_MACHINE, "Software\\Kelvane", first));
            continue;
        }
        EXPECT_FALSE(written);
        if (call != "flush folder") {
            ASSERT_TRUE(store.open(QIODevice::ReadOnly));
            EXPECT_EQ(store.readAll(), before);
            store.close();
        }
        // The value not taken is not kept in memory either.
        EXPECT_EQ(backend->readValue(HKEY_LOCAL_MACHINE, "Software\\Kelvane", "Memory")->data, first.data);
    }
    EXPECT_EQ(failed, (std::set<std::string>{"create", "write", "flush", "close", "rename", "flush folder"}));
}

TEST_F(KelvaneRegistry, WriteFailuresRaiseTheirNumbers)
{
    Registry reg(*backend);
    reg.setClassKey(0x12345678u);
    reg.setSectionKey("X");
    reg.setValueKey("V");
    reg.setValueType(RegSz);
    try {
        reg.setValue(QStringLiteral("v"));
        FAIL() << "unknown root accepted";
    } catch (const RegistryError& e) {
        EXPECT_EQ(e.number(), Registry::ErrCreateKey);
        EXPECT_EQ(e.description(), "Failed to set registry value Key: '305419896',Section: 'X',Key: 'V' to value: 'v'");
        EXPECT_TRUE(e.source().endsWith(".Registry"));
    }

    reg.setClassKey(HKEY_LOCAL_MACHINE);
    reg.setValueType(RegBinary);
    EXPECT_THROW(
        try { reg.setValue(QStringLiteral("not bytes")); } catch (const RegistryError& e) {
            EXPECT_EQ(e.number(), Registry::ErrCreateKey);
            throw;
        },
        RegistryError);

    reg.setValueType(11);
    EXPECT_THROW(
        try { reg.setValue(1); } catch (const RegistryError& e) {
            EXPECT_EQ(e.number(), Registry::ErrSetValue);
            throw;
        },
        RegistryError);

    RegistryBackend unwritable(wineReg(), "/proc/kelvane-cannot-write/registry.reg");
    Registry blocked(unwritable);
    blocked.setClassKey(HKEY_LOCAL_MACHINE);
    blocked.setSectionKey("Software\\Test");
    blocked.setValueKey("Str");
    blocked.setValueType(RegSz);
    EXPECT_THROW(blocked.setValue(QStringLiteral("lost")), RegistryError);
    EXPECT_EQ(blocked.valueEx(HKEY_LOCAL_MACHINE, "Software\\Test", "Str", 1, {}), QStringLiteral("abc"));
}

TEST_F(KelvaneRegistry, DwordWritesTakeOnlyIntegers)
{
    Registry reg(*backend);
    reg.setClassKey(HKEY_LOCAL_MACHINE);
    reg.setSectionKey("Software\\Test");
    reg.setValueKey("Float");
    reg.setValueType(RegDword);
    reg.setValue(1.5);  // nothing written, no failure
    EXPECT_FALSE(backend->readValue(HKEY_LOCAL_MACHINE, "Software\\Test", "Float").has_value());
}

TEST_F(KelvaneRegistry, EnumeratesValuesAndSections)
{
    Registry reg(*backend);
    reg.setClassKey(HKEY_LOCAL_MACHINE);
    reg.setSectionKey("Software");
    QStringList names;
    int count = -1;
    EXPECT_TRUE(reg.enumerateSections(names, count));
    EXPECT_EQ(names, QStringList{"Test"});
    EXPECT_EQ(count, 1);
    reg.setSectionKey("Software\\Test");
    EXPECT_TRUE(reg.enumerateValues(names, count));
    EXPECT_EQ(count, 9);
    EXPECT_EQ(names.first(), "Str");
    reg.setSectionKey("Software\\Absent");
    EXPECT_TRUE(reg.enumerateValues(names, count));
    EXPECT_EQ(count, 0);
}

TEST_F(KelvaneRegistry, AssociationsAreWrittenUnderBothClassRoots)
{
    Registry reg(*backend);
    reg.createExeAssociation("  /opt/kelvane/kelvane ", "Kelvane.List", "Kelvane map list", "kvl", "", true);
    auto sz = [&](quint32 root, const char* section) { return Registry(*backend).valueEx(root, section, "", 1, {}); };
    EXPECT_EQ(sz(HKEY_CLASSES_ROOT, ".kvl"), "Kelvane.List");
    EXPECT_EQ(sz(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\.kvl"), "Kelvane.List");
    EXPECT_EQ(sz(HKEY_CLASSES_ROOT, "Kelvane.List\\shell\\open"), "&Open");
    EXPECT_EQ(sz(HKEY_CLASSES_ROOT, "Kelvane.List\\shell\\open\\command"), "\"/opt/kelvane/kelvane\" \"%1\"");
    EXPECT_EQ(sz(HKEY_CLASSES_ROOT, "Kelvane.List\\shell\\print\\command"), "\"/opt/kelvane/kelvane\" /p \"%1\"");
    EXPECT_EQ(sz(HKEY_CLASSES_ROOT, "Kelvane.List\\DefaultIcon"), "\"/opt/kelvane/kelvane\",-1");
    EXPECT_FALSE(Registry(*backend).valueEx(HKEY_CLASSES_ROOT, "Kelvane.List\\shell\\new", "", 1, {}).isValid());
    EXPECT_EQ(reg.classKey(), HKEY_LOCAL_MACHINE);

    reg.setClassKey(HKEY_CLASSES_ROOT);  // the association left the object on HKEY_LOCAL_MACHINE
    reg.createAdditionalExeAssociations("Kelvane.List", {"edit", "&Edit", "editor \"%1\""});
    EXPECT_EQ(sz(HKEY_CLASSES_ROOT, "Kelvane.List\\shell\\edit"), "&Edit");
    EXPECT_EQ(sz(HKEY_CLASSES_ROOT, "Kelvane.List\\shell\\edit\\command"), "editor \"%1\"");

    try {
        reg.createAdditionalExeAssociations("Kelvane.List", {"a", "b", "c", "d"});
        FAIL();
    } catch (const RegistryError& e) {
        EXPECT_EQ(e.number(), Registry::ErrAssociationList);
    }
    try {
        reg.createAdditionalExeAssociations("Never.Registered", {"a", "b", "c"});
        FAIL();
    } catch (const RegistryError& e) {
        EXPECT_EQ(e.number(), Registry::ErrNoClass);
        EXPECT_EQ(e.description(), "Error - attempt to create additional associations before class defined.");
    }
}

}  // namespace
