#include <gtest/gtest.h>

#include "kelvane/platform/reg_hive.h"

namespace {

// A slice of a Wine system.reg as Wine writes it.
const QByteArray kWineText = "WINE REGISTRY Version 2\n"
                             ";; All keys relative to \\\\Machine\n"
                             "\n"
                             "#arch=win32\n"
                             "\n"
                             "[Software\\\\Garmin\\\\MapSource\\\\Families\\\\Topo Europe] 1700000000\n"
                             "#time=1d9a2b3c4d5e6f7\n"
                             "\"ID\"=hex:34,12\n"
                             "\n"
                             "[Software\\\\Garmin\\\\MapSource\\\\Families\\\\Topo Europe\\\\1] 1700000000\n"
                             "\"Loc\"=\"C:\\\\Garmin\\\\Topo\\\\\"\n"
                             "@=\"default \\\"quoted\\\"\"\n"
                             "\"Long\"=hex:01,02,03,\\\n"
                             "  04,05\n"
                             "\"Num\"=dword:00000100\n"
                             "\"Exp\"=str(2):\"%TEMP%\\\\x\"\n"
                             "\"Multi\"=hex(7):61,00,00,00,62,00,00,00,00,00\n"
                             "\"Esc\"=\"tab\\there \\x00e9t\\xe9\"\n"
                             "\n"
                             "[Software\\\\Other] 1700000000\n"
                             "\"Broken\"=hex:zz\n"
                             "\"Fine\"=\"yes\"\n";

QString textOf(const RegValue& v)
{
    QString s;
    for (qsizetype i = 0; i + 1 < v.data.size(); i += 2)
        s.append(QChar(char16_t(quint8(v.data[i]) | quint8(v.data[i + 1]) << 8)));
    return s;
}

TEST(KelvaneRegHive, ReadsTheValueKindsWineWrites)
{
    RegHive hive = RegHive::parse(kWineText);
    const RegKey* family = hive.findKey("software\\garmin\\mapsource\\families\\topo europe\\1");
    ASSERT_NE(family, nullptr);

    struct Case {
        const char* name;
        quint32 type;
        QString text;  // for string types, with the terminating zero
        QByteArray bytes;
    } cases[] = {
        {"Loc", RegSz, QStringLiteral("C:\\Garmin\\Topo\\") + QChar(0), {}},
        {"", RegSz, QStringLiteral("default \"quoted\"") + QChar(0), {}},
        {"Long", RegBinary, {}, QByteArray("\x01\x02\x03\x04\x05", 5)},
        {"Num", RegDword, {}, QByteArray("\x00\x01\x00\x00", 4)},
        {"Exp", RegExpandSz, QStringLiteral("%TEMP%\\x") + QChar(0), {}},
        {"Multi", RegMultiSz, QStringLiteral("a") + QChar(0) + u'b' + QChar(0) + QChar(0), {}},
        {"Esc", RegSz, QStringLiteral("tab\there ") + QChar(0xe9) + u't' + QChar(0xe9) + QChar(0), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RegValue* v = family->findValue(c.name);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->type, c.type);
        if (c.bytes.isEmpty())
            EXPECT_EQ(textOf(*v), c.text);
        else
            EXPECT_EQ(v->data, c.bytes);
    }
}

TEST(KelvaneRegHive, SkipsWhatItCannotReadAndKeepsTheRest)
{
    RegHive hive = RegHive::parse(kWineText);
    const RegKey* other = hive.findKey("Software\\Other");
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->findValue("Broken"), nullptr);
    EXPECT_NE(other->findValue("Fine"), nullptr);
}

TEST(KelvaneRegHive, ReadsABinaryValueContinuedOverManyLines)
{
    // Wine wraps long hex values over lines ending in a backslash; a large value (or a
    // damaged file) can run to hundreds of thousands of lines.
    const int lines = 200000;
    QByteArray text = "WINE REGISTRY Version 2\n\n[Software\\\\Big] 1\n\"Blob\"=hex:";
    QByteArray expected;
    for (int i = 0; i < lines; ++i) {
        text += "00,01,02,ff,\\\r\n  ";
        expected += QByteArray("\x00\x01\x02\xff", 4);
    }
    text += "7f\n\"After\"=dword:00000001\n";
    expected += '\x7f';
    RegHive hive = RegHive::parse(text);
    const RegKey* key = hive.findKey("Software\\Big");
    ASSERT_NE(key, nullptr);
    const RegValue* blob = key->findValue("Blob");
    ASSERT_NE(blob, nullptr);
    EXPECT_EQ(blob->type, RegBinary);
    EXPECT_EQ(blob->data, expected);
    EXPECT_NE(key->findValue("After"), nullptr);  // the line after the value is read as its own
}

TEST(KelvaneRegHive, KnowsImplicitParentsAndListsSubkeysInFileOrder)
{
    RegHive hive = RegHive::parse(kWineText);
    EXPECT_TRUE(hive.keyExists("SOFTWARE\\Garmin"));
    EXPECT_FALSE(hive.keyExists("SOFTWARE\\Garm"));
    EXPECT_EQ(hive.subkeyNames("Software\\Garmin\\MapSource\\Families"), QStringList{"Topo Europe"});
    EXPECT_EQ(hive.subkeyNames("Software"), (QStringList{"Garmin", "Other"}));
}

TEST(KelvaneRegHive, SerializedHiveParsesBackToTheSameValues)
{
    RegHive hive = RegHive::parse(kWineText);
    RegKey& key = hive.ensureKey("HKEY_LOCAL_MACHINE\\Odd \"Key\"\\Sub");
    key.setValue(RegValue::fromString("ctl", RegSz, QStringLiteral("a\nb\\c\"d")));
    RegHive again = RegHive::parse(hive.serialize("\\\\Test"));
    ASSERT_EQ(again.keyCount(), hive.keyCount());
    for (const char* path :
         {"Software\\Garmin\\MapSource\\Families\\Topo Europe\\1", "HKEY_LOCAL_MACHINE\\Odd \"Key\"\\Sub"}) {
        const RegKey* a = hive.findKey(path);
        const RegKey* b = again.findKey(path);
        ASSERT_NE(b, nullptr) << path;
        ASSERT_EQ(a->values.size(), b->values.size());
        for (size_t i = 0; i < a->values.size(); ++i) {
            EXPECT_EQ(a->values[i].name, b->values[i].name);
            EXPECT_EQ(a->values[i].data, b->values[i].data);
        }
    }
}

}  // namespace
