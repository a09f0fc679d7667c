// Kelvane's memory cards against a udisks2 stood up by python-dbusmock on a private bus (a
// dbus-daemon of the test's own, named to Kelvane as the system bus), with a card whose
// mount point is a temporary folder: the card is listed with its label and free space once
// mounted and goes when pulled; Create File through the real trevask20 lands in the card's
// Garmin folder with trevask -l's bytes (the header's date aside), the old image kept as
// .bak on request; Eject calls the mock's Unmount and PowerOff.
#include <QApplication>
#include <QCheckBox>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QtTest>

#include "kelvane/control/card_target.h"
#include "kelvane/forms/main_window.h"
#include "kelvane/forms/testing/fake_dialogs.h"
#include "kelvane/platform/registry_backend.h"
#include "kelvane/platform/udisks_volumes.h"
#include "tests/support/kelvane_images.h"

namespace {

const QString Service = QStringLiteral("org.freedesktop.UDisks2");

}  // namespace

class KelvaneCardsTest : public QObject {
    Q_OBJECT

private:
    QProcess daemon;
    QProcess mock;
    QString address;
    std::unique_ptr<QDBusConnection> bus;
    QTemporaryDir dir;

    // Runs udisks_card.py against the private bus; its output, or a null array on failure.
    QByteArray card(const QStringList& args)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DBUS_SYSTEM_BUS_ADDRESS", address);
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(QStringLiteral(DBUSMOCK_PYTHON), QStringList{QStringLiteral(UDISKS_CARD)} + args);
        if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            return QByteArray();
        return p.readAllStandardOutput() + " ";  // never null on success
    }
    int calls(const char* method) { return card({"calls", method}).trimmed().toInt(); }

    // The udisks2 of this test: an object manager at udisks2's root on the private bus,
    // started by the first test that needs it.
    bool startMock()
    {
        if (mock.state() == QProcess::Running)
            return true;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DBUS_SYSTEM_BUS_ADDRESS", address);
        mock.setProcessEnvironment(env);
        mock.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        mock.start(QStringLiteral(DBUSMOCK_PYTHON), {"-m", "dbusmock", "--system", "-m", Service,
                                                     "/org/freedesktop/UDisks2", "org.freedesktop.UDisks2.Manager"});
        if (!mock.waitForStarted(10000)) {
            qWarning("python3 -m dbusmock cannot be started (scripts/setup installs python3-dbusmock)");
            return false;
        }
        QElapsedTimer waited;
        waited.start();
        while (!bus->interface()->isServiceRegistered(Service).value()) {
            if (waited.elapsed() > 20000 || mock.state() != QProcess::Running) {
                qWarning("the udisks2 mock did not come on the bus");
                return false;
            }
            QTest::qWait(50);
        }
        return true;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        // A bus of the test's own; its address arrives on the first line.
        daemon.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
        QVERIFY2(daemon.waitForStarted(10000), "dbus-daemon cannot be started (scripts/setup installs it)");
        QTRY_VERIFY_WITH_TIMEOUT(daemon.canReadLine(), 10000);
        address = QString::fromUtf8(daemon.readLine()).trimmed();
        bus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, "kelvane-cards-test"));
        QVERIFY2(bus->isConnected(), qPrintable(bus->lastError().message()));
    }

    void cleanupTestCase()
    {
        bus.reset();
        QDBusConnection::disconnectFromBus("kelvane-cards-test");
        for (QProcess* p : {&mock, &daemon}) {
            p->terminate();
            p->waitForFinished(5000);
        }
    }

    void withoutUdisksNothingIsListedAndNothingSaid()
    {
        // A bus without udisks2 (the private one before the mock runs), and no bus at all.
        QTest::failOnWarning(QRegularExpression(".*"));
        QDBusConnection none = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), "none");
        QList<QDBusConnection> buses{none};
        if (mock.state() != QProcess::Running)
            buses.append(*bus);
        for (const QDBusConnection& b : buses) {
            UDisksVolumes volumes(b);
            QTRY_VERIFY(volumes.isReady());
            QVERIFY(volumes.volumes().isEmpty());
        }
        QDBusConnection::disconnectFromBus("none");
    }

    void theCardComesWithItsLabelAndFreeSpaceAndGoes()
    {
        QVERIFY(startMock());
        UDisksVolumes volumes(*bus);
        QTRY_VERIFY(volumes.isReady());
        QVERIFY(volumes.volumes().isEmpty());
        const QString mount = dir.filePath("media/GARMIN");
        QVERIFY(QDir().mkpath(mount));
        QSignalSpy changed(&volumes, &RemovableVolumes::changed);

        QVERIFY(!card({"insert", mount, "GARMIN", "vfat", "FAT32"}).isNull());
        QTest::qWait(300);
        QVERIFY(volumes.volumes().isEmpty());  // not mounted yet: not a target

        QVERIFY(!card({"mount", mount}).isNull());
        QTRY_COMPARE_WITH_TIMEOUT(volumes.volumes().size(), 1, 10000);
        QVERIFY(changed.count() >= 1);
        const RemovableVolume v = volumes.volumes().first();
        QCOMPARE(v.id, QString("/org/freedesktop/UDisks2/block_devices/sdz1"));
        QCOMPARE(v.label, QString("GARMIN"));
        QCOMPARE(v.fileSystem, QString("vfat"));
        QCOMPARE(v.mountPoint, mount);
        QCOMPARE(v.size, qint64{8'000'000'000});
        QVERIFY(v.ejectable);
        QVERIFY(v.freeBytes > 0);
        QVERIFY(qAbs(v.freeBytes - QStorageInfo(mount).bytesAvailable()) < 100'000'000);
        QVERIFY2(QRegularExpression(R"(^GARMIN \(FAT32, [0-9.]+ (GB|MB|kB) free\)$)").match(volumeText(v)).hasMatch(),
                 qPrintable(volumeText(v)));

        QVERIFY(!card({"remove"}).isNull());
        QTRY_VERIFY_WITH_TIMEOUT(volumes.volumes().isEmpty(), 10000);
    }

    void createFileLandsOnTheCardAndEjectCallsUdisks()
    {
        QVERIFY(startMock());
        QStringList tiles;
        QFile list(dir.filePath("tiles.kvl"));
        QVERIFY(list.open(QIODevice::WriteOnly));
        list.write("kelvane Auto\r\n");
        for (const char* tile : {"63240003.img", "63240001.img", "63240002.img"}) {
            tiles << dir.filePath(tile);
            QVERIFY(QFile::copy(QStringLiteral(TREVASK_TILES "/") + tile, tiles.last()));
            list.write(tiles.last().toLocal8Bit() + "\r\n");
        }
        list.close();
        // A card that has its map folder in capitals and an image from before.
        const QString mount = dir.filePath("media/4A2B-1C3D");
        QVERIFY(QDir().mkpath(mount + "/GARMIN"));
        QFile older(mount + "/GARMIN/GMAPSUPP.IMG");
        QVERIFY(older.open(QIODevice::WriteOnly));
        older.write("older image");
        older.close();
        QVERIFY(!card({"insert", mount, "GARMIN", "vfat", "FAT32"}).isNull());
        QVERIFY(!card({"mount", mount}).isNull());
        UDisksVolumes volumes(*bus);
        QTRY_COMPARE_WITH_TIMEOUT(volumes.volumes().size(), 1, 10000);

        FakeDialogs dialogs;
        RegistryBackend registry(dir.filePath("prefix/system.reg"), dir.filePath("store.reg"));
        MainWindow window(dialogs, registry, WinePrefix(dir.filePath("prefix")), QStringLiteral(TREVASK_BIN_DIR));
        window.setRemovableVolumes(&volumes);
        window.show();
        QVERIFY(window.startUp(dir.filePath("tiles.kvl")));
        QVERIFY2(window.windowTitle().endsWith("(Using trevask20)"), qPrintable(window.windowTitle()));
        window.findChild<QPushButton*>("cmdSelectAll")->click();
        window.findChild<QCheckBox*>("chkCreateFile")->setChecked(true);
        QStringList listed;
        dialogs.onModal = [&](QDialog& d) {
            auto* cards = d.findChild<QListWidget*>("lstCards");
            for (int i = 0; i < cards->count(); ++i)
                listed << cards->item(i)->text();
            d.findChild<QPushButton*>("cmdUseCard")->click();
        };
        dialogs.choiceAnswers = {0, 0};  // keep the old image as .bak; Eject after success
        window.findChild<QPushButton*>("cmdCreateFile")->click();
        QCOMPARE(listed.size(), 1);
        QVERIFY2(listed[0].startsWith("GARMIN (FAT32, ") && listed[0].endsWith(" free)\n" + mount),
                 qPrintable(listed[0]));
        QVERIFY(window.outputWindow());
        QTRY_VERIFY_WITH_TIMEOUT(window.outputWindow()->windowTitle() != "Creating GMAPSUPP.IMG . . . .", 60000);
        QCOMPARE(window.outputWindow()->windowTitle(), QString("Finished."));
        QTRY_COMPARE_WITH_TIMEOUT(dialogs.messages.size(), 3, 20000);
        QCOMPARE(dialogs.messages[1].text, "File " + mount +
                                               "/GARMIN/GMAPSUPP.IMG created on GARMIN.\n\n"
                                               "Eject the card before you pull it out.");
        QCOMPARE(dialogs.messages[2].text, QString("GARMIN is ejected: the card can be pulled out now."));
        QCOMPARE(calls("Unmount"), 1);
        QCOMPARE(calls("PowerOff"), 1);
        QVERIFY(!QApplication::overrideCursor());                      // the busy cursor went with the eject
        QTRY_VERIFY_WITH_TIMEOUT(volumes.volumes().isEmpty(), 10000);  // unmounted: no longer a target

        // The card holds trevask -l's image of the same tiles, the old one as .bak, nothing else.
        QCOMPARE(QDir(mount + "/GARMIN").entryList(QDir::Files | QDir::Hidden),
                 QStringList({"GMAPSUPP.IMG", "GMAPSUPP.IMG.bak"}));
        QCOMPARE(readAll(mount + "/GARMIN/GMAPSUPP.IMG.bak"), QByteArray("older image"));
        const QString reference = dir.filePath("reference");
        QVERIFY(QDir().mkpath(reference));
        const ProcessResult r = runTrevaskList(QStringLiteral(TREVASK_BIN_DIR), tiles, reference);
        QVERIFY2(r.exitCode == 0, r.output.c_str());
        const QByteArray ours = readAll(mount + "/GARMIN/GMAPSUPP.IMG");
        const QByteArray theirs = readAll(reference + "/GMAPSUPP.IMG");
        QVERIFY(ours.size() > 10000);
        QCOMPARE(ours.size(), theirs.size());
        QVERIFY2(withoutDate(ours) == withoutDate(theirs), "the card's image differs from trevask -l's");
        QVERIFY(!card({"remove"}).isNull());
    }
};

QTEST_MAIN(KelvaneCardsTest)
#include "kelvane_cards_e2e_test.moc"
