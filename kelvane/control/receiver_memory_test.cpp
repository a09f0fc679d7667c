// The receiver's memory read from what the uploaders print (transcripts recorded from the
// real trevask20 against gpsim and without a port, and lines that only look alike), and kept per port in
// Kelvane's own store, never in the Wine prefix.
#include "kelvane/control/receiver_memory_test.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "kelvane/control/receiver_memory.h"
#include "kelvane/platform/registry_backend.h"

namespace {

QString transcript(const QString& name)
{
    QFile f(QStringLiteral(CONTROL_TESTDATA "/") + name);
    if (!f.open(QIODevice::ReadOnly))
        qFatal("no transcript %s", qPrintable(name));
    return QString::fromUtf8(f.readAll());
}

}  // namespace

void ReceiverMemoryTest::availableMemoryFromTranscripts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("bytes");  // -1: none
    QTest::newRow("trevask20 -i against gpsim") << transcript("trevask20_test_connection.txt") << qint64{16777216};
    QTest::newRow("trevask20 -i, port not there") << transcript("trevask20_no_port.txt") << qint64{-1};
    QTest::newRow("trevask's upload line, without bytes")
        << "Bytes to send   : 49152\nAvailable memory: 8388608\nErasing map memory...\n" << qint64{8388608};
    QTest::newRow("CR LF line ends") << "Receiver        : eTrex\r\nAvailable memory: 25165824 bytes\r\n"
                                     << qint64{25165824};
    QTest::newRow("two receivers: the last one counts")
        << "Available memory: 1000 bytes\nAvailable memory: 2000 bytes\n" << qint64{2000};
    QTest::newRow("not at the start of a line") << "Said: Available memory: 5 bytes\n" << qint64{-1};
    QTest::newRow("not reported") << "Memory          : not reported\n" << qint64{-1};
    QTest::newRow("no figure") << "Available memory: bytes\n" << qint64{-1};
    QTest::newRow("a figure too long to be one") << "Available memory: 99999999999999999999 bytes\n" << qint64{-1};
}

void ReceiverMemoryTest::availableMemoryFromTranscripts()
{
    QFETCH(QString, text);
    QTEST(availableMemoryIn(text).value_or(-1), "bytes");
}

void ReceiverMemoryTest::typedSizes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("bytes");  // -1: not a size
    QTest::newRow("MB") << "24" << qint64{25165824};
    QTest::newRow("MB named") << " 24 MB " << qint64{25165824};
    QTest::newRow("a part of an MB") << "7.5" << qint64{7864320};
    QTest::newRow("a decimal comma") << "7,5 mb" << qint64{7864320};
    QTest::newRow("bytes") << "16777216 bytes" << qint64{16777216};
    QTest::newRow("a part of a byte") << "1.5 bytes" << qint64{-1};
    QTest::newRow("nothing") << "0" << qint64{-1};
    QTest::newRow("negative") << "-24" << qint64{-1};
    QTest::newRow("words") << "lots" << qint64{-1};
    QTest::newRow("another unit") << "24 GB" << qint64{-1};
}

void ReceiverMemoryTest::typedSizes()
{
    QFETCH(QString, text);
    QTEST(typedMemory(text).value_or(-1), "bytes");
}

void ReceiverMemoryTest::keptPerPortInKelvanesOwnStore()
{
    QTemporaryDir dir;
    const QString wine = dir.filePath("prefix/system.reg");
    {
        RegistryBackend store(wine, dir.filePath("store.reg"));
        ReceiverMemory memory(store);
        QVERIFY(!memory.forPort("COM1"));
        QVERIFY(memory.set("COM1", 16777216));
        QVERIFY(memory.set("/dev/ttyUSB0", 25165824));
        QVERIFY(memory.set("COM1", 8388608));  // a later test of the same port replaces it
        QVERIFY(!memory.set("", 1000));        // Folder/Card has no receiver
        QVERIFY(!memory.set("USB", 0));
    }
    RegistryBackend again(wine, dir.filePath("store.reg"));  // the next start
    ReceiverMemory memory(again);
    QCOMPARE(memory.forPort("COM1").value_or(-1), qint64{8388608});
    QCOMPARE(memory.forPort("/dev/ttyUSB0").value_or(-1), qint64{25165824});
    QVERIFY(!memory.forPort("USB"));
    QVERIFY(!memory.forPort(""));
    QVERIFY(!QFile::exists(wine));  // nothing went into the Wine prefix

    UploadChoices c;
    const QList<std::pair<PortKind, QString>> keys = {
        {PortKind::Auto, "Auto"}, {PortKind::Com, "COM3"}, {PortKind::Usb, "USB"}, {PortKind::Mem, ""},
        {PortKind::None, ""}};
    c.comPort = "COM3";
    for (const auto& [kind, key] : keys) {
        c.port = kind;
        QCOMPARE(memoryPortKey(c), key);
    }
}
