// Finding the uploaders beside Kelvane and labelling trevask20's build, on real files.
#include "kelvane/control/uploaders_test.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "kelvane/control/uploaders.h"

namespace {

using Texts = QList<QPair<int, QByteArray>>;  // position (from 1) and text

void writeProgram(const QString& path, const QByteArray& bytes = "#!/bin/sh\n", bool executable = true)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    if (executable)
        f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
}

}  // namespace

void UploadersTest::findsOnlyProgramsInTheFolder()
{
    QTemporaryDir dir;
    QCOMPARE(findUploaders(dir.path()).any(), false);
    writeProgram(dir.filePath("trevask20"), "x", false);  // not executable: not a program
    QDir(dir.path()).mkdir("trevask");                    // a folder of that name is not one either
    QCOMPARE(findUploaders(dir.path()).any(), false);

    QTemporaryDir both;
    writeProgram(both.filePath("trevask"));
    FoundUploaders one = findUploaders(both.path());
    QVERIFY(one.haveTrevask && !one.haveTrevask20);
    QCOMPARE(one.preferred(), Uploader::Trevask);
    writeProgram(both.filePath("trevask20"));
    FoundUploaders two = findUploaders(both.path() + "/");
    QVERIFY(two.haveTrevask && two.haveTrevask20);
    QCOMPARE(two.preferred(), Uploader::Trevask20);
    QCOMPARE(two.trevask20Version, QString());
}

void UploadersTest::trevask20Version_data()
{
    QTest::addColumn<Texts>("texts");
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("label");
    using T = Texts;
    QTest::newRow("4.0") << T{{177849, "4.0"}} << 180000 << " v4.0";
    QTest::newRow("4.0 before 3.3") << T{{177849, "4.0"}, {165557, "3.3"}} << 180000 << " v4.0";
    QTest::newRow("3.5") << T{{165557, "3.5"}} << 170000 << " v3.5";
    QTest::newRow("3.2 BETA") << T{{161445, "3.2 BETA"}} << 170000 << " v3.2 BETA";
    QTest::newRow("3.1 BETA") << T{{161445, "3.1 BETA"}} << 170000 << " v3.1 BETA";
    QTest::newRow("2.9 and anything after") << T{{161445, "2.9 xyzw"}} << 170000 << " v2.9";
    QTest::newRow("3.0") << T{{153253, "3.0"}} << 160000 << " v3.0";
    QTest::newRow("2.1") << T{{153253, "2.1"}} << 160000 << " v2.1";
    QTest::newRow("1.8") << T{{131229, "1.8"}} << 140000 << " v1.8";
    QTest::newRow("1.6 at the very end") << T{{99783, "1.6"}} << 99785 << " v1.6";
    QTest::newRow("cut short of the text") << T{{99783, "1.6"}} << 99784 << "";
    QTest::newRow("case counts") << T{{161445, "3.2 beta"}} << 170000 << "";
    QTest::newRow("unknown build") << T{} << 200000 << "";
    QTest::newRow("empty file") << T{} << 0 << "";
}

void UploadersTest::trevask20Version()
{
    QFETCH(Texts, texts);
    QFETCH(int, size);
    QByteArray bytes(size, 'z');
    for (const auto& [position, text] : texts)
        bytes.replace(position - 1, text.size(), text);
    bytes.truncate(size);
    QTemporaryDir dir;
    writeProgram(dir.filePath("trevask20"), bytes);
    QTEST(::trevask20Version(dir.filePath("trevask20")), "label");
    QTEST(findUploaders(dir.path()).trevask20Version, "label");
}

void UploadersTest::captions()
{
    QCOMPARE(mainCaption(Uploader::Trevask, " v4.0"),
             QString("KELVANE v2.81  by the Trevask team     (Using trevask)"));
    QCOMPARE(mainCaption(Uploader::Trevask20, " v4.0"),
             QString("KELVANE v2.81  by the Trevask team     (Using trevask20 v4.0)"));
    QCOMPARE(mainCaption(Uploader::Trevask20, ""), QString("KELVANE v2.81  by the Trevask team     (Using trevask20)"));
}
