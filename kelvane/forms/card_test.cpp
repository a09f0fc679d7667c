// Memory cards in the main window, offscreen, with a fake card list and the fake uploader:
// the card list where Create File and Copy Maps ask for a folder, the image written into
// the card's map folder by trevask20 -o, the refusals before anything runs, the question
// before an image is replaced, the backup, and Eject.
#include <QApplication>
#include <QCheckBox>
#include <QCursor>
#include <QDir>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QtTest>
#include <optional>

#include "kelvane/control/card_target.h"
#include "kelvane/control/map_set_size.h"
#include "kelvane/control/testing/fake_uploader_record.h"
#include "kelvane/forms/main_window.h"
#include "kelvane/forms/testing/fake_dialogs.h"
#include "kelvane/forms/testing/window_fixture.h"
#include "kelvane/maplist/testing/test_support.h"
#include "kelvane/platform/registry_backend.h"
#include "kelvane/platform/testing/fake_removable_volumes.h"
#include "trevask/files/file_calls.h"

using namespace kelvane_test;

Q_DECLARE_METATYPE(std::errc)

namespace {

// Counts the events of one type that an object receives.
class EventCounter : public QObject {
public:
    explicit EventCounter(QEvent::Type type) : type_(type) {}
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == type_)
            ++count;
        return false;
    }

private:
    QEvent::Type type_;
};

}  // namespace

class CardTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> dir;
    FakeDialogs dialogs;
    FakeRemovableVolumes volumes;
    std::unique_ptr<RegistryBackend> registry;
    std::unique_ptr<MainWindow> window;
    int cardDialogs = 0;
    QStringList listed;  // what the last card list showed

    QString path(const QString& name) const { return dir->filePath(name); }
    template <typename T = QWidget>
    T* w(const char* name)
    {
        return controlOf<T>(*window, name);
    }
    bool openWindow(const QStringList& uploaders)
    {
        window = openMainWindow(dialogs, *registry, path("prefix"), path("bin"), uploaders);
        if (!window || !window->startUp(QString()))
            return false;
        window->setRemovableVolumes(&volumes);
        return true;
    }
    void tickMaps(int count)
    {
        const QString maps = path("maps/");
        QDir().mkpath(maps);
        for (const char* name : {"a.img", "b.img", "c.img"})
            writeImg(maps + name, name, "", 0, 1000);
        window->loadFolder(maps);
        for (int row = 1; row <= count; ++row)
            window->mapList()->on_MSFlexGrid1_mouseDown(Qt::LeftButton, Qt::NoModifier, row, 0);
    }
    RemovableVolume card(qint64 freeBytes = 2 * GB) const
    {
        RemovableVolume v;
        v.id = QStringLiteral("/org/freedesktop/UDisks2/block_devices/sdb1");
        v.label = QStringLiteral("GARMIN");
        v.fileSystem = QStringLiteral("vfat");
        v.fileSystemVersion = QStringLiteral("FAT32");
        v.size = 4'000'000'000;
        v.mountPoint = path("media/GARMIN");
        v.freeBytes = freeBytes;
        v.ejectable = true;
        return v;
    }
    // Answers the card list with `button` ("cmdUseCard", "cmdOtherFolder", "cmdCancel").
    void answerCardList(const char* button)
    {
        dialogs.onModal = [this, button](QDialog& d) {
            ++cardDialogs;
            auto* list = controlOf<QListWidget>(d, "lstCards");
            listed.clear();
            for (int i = 0; i < list->count(); ++i)
                listed << list->item(i)->text();
            controlOf<QPushButton>(d, button)->click();
        };
    }
    QStringList recorded() { return fakeUploaderRecord(path("argv")); }
    void expectCaption(const QString& caption)
    {
        QTRY_COMPARE_WITH_TIMEOUT(window->outputWindow()->windowTitle(), caption, 20000);
    }

private slots:
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        dialogs = FakeDialogs();
        volumes.list = {};
        volumes.ejected.clear();
        volumes.ejectError.clear();
        volumes.holdEjects = false;
        volumes.held.clear();
        cardDialogs = 0;
        registry = std::make_unique<RegistryBackend>(path("prefix/system.reg"), path("store.reg"));
        qputenv("FAKE_UPLOADER_RECORD", path("argv").toLocal8Bit());
        for (const char* name :
             {"FAKE_UPLOADER_PERCENTS", "FAKE_UPLOADER_SLEEP_MS", "FAKE_UPLOADER_EXIT", "FAKE_UPLOADER_WAIT_FOR"})
            qunsetenv(name);
        QVERIFY(QDir().mkpath(path("media/GARMIN")));
    }

    void cleanup()
    {
        window.reset();
        dir.reset();
    }

    void createFileWritesIntoTheCardsMapFolder_data()
    {
        QTest::addColumn<QString>("folder");       // the map folder the card has; empty for none
        QTest::addColumn<QByteArray>("oldImage");  // empty for none
        QTest::addColumn<int>("answer");           // to the question: 0 keep as .bak, 1 replace, 2 cancel
        QTest::addColumn<QString>("exit");
        QTest::addColumn<QByteArray>("image");   // what GMAPSUPP.IMG holds afterwards
        QTest::addColumn<QByteArray>("backup");  // what GMAPSUPP.IMG.bak holds; empty for none
        QTest::newRow("no map folder yet: Garmin made")
            << "" << QByteArray() << -1 << "0" << QByteArray("combined image") << QByteArray();
        QTest::newRow("GARMIN used, old image replaced")
            << "GARMIN" << QByteArray("old image") << 1 << "0" << QByteArray("combined image") << QByteArray();
        QTest::newRow("garmin used, old image kept as .bak") << "garmin" << QByteArray("old image") << 0 << "0"
                                                             << QByteArray("combined image") << QByteArray("old image");
        QTest::newRow("kept as .bak, run fails: the old image is back")
            << "Garmin" << QByteArray("old image") << 0 << "2" << QByteArray("old image") << QByteArray();
        QTest::newRow("replace, run fails: the old image stays")
            << "Garmin" << QByteArray("old image") << 1 << "2" << QByteArray("old image") << QByteArray();
        QTest::newRow("question cancelled: nothing runs")
            << "Garmin" << QByteArray("old image") << 2 << "" << QByteArray("old image") << QByteArray();
    }

    void createFileWritesIntoTheCardsMapFolder()
    {
        QFETCH(QString, folder);
        QFETCH(QByteArray, oldImage);
        QFETCH(int, answer);
        QFETCH(QString, exit);
        QFETCH(QByteArray, image);
        QFETCH(QByteArray, backup);
        QVERIFY(openWindow({"trevask20"}));
        tickMaps(2);
        w<QCheckBox>("chkCreateFile")->setChecked(true);
        const RemovableVolume c = card();
        volumes.set({c});
        const QString mapFolder = c.mountPoint + "/" + (folder.isEmpty() ? QStringLiteral("Garmin") : folder);
        if (!folder.isEmpty())
            QVERIFY(QDir().mkpath(mapFolder));
        if (!oldImage.isEmpty()) {
            QVERIFY(writeFile(mapFolder + "/GMAPSUPP.IMG", oldImage));
            QFile old(mapFolder + "/GMAPSUPP.IMG");
            QVERIFY(old.open(QIODevice::ReadWrite));
            QVERIFY(old.setFileTime(QDateTime(QDate(2026, 3, 12), QTime(14, 2)), QFileDevice::FileModificationTime));
        }
        answerCardList("cmdUseCard");
        if (answer >= 0)
            dialogs.choiceAnswers.push_back(answer);
        dialogs.choiceAnswers.push_back(0);  // Eject after success
        if (!exit.isEmpty())
            qputenv("FAKE_UPLOADER_EXIT", exit.toLatin1());

        w<QPushButton>("cmdCreateFile")->click();
        QCOMPARE(cardDialogs, 1);
        QCOMPARE(listed, QStringList{"GARMIN (FAT32, 2.0 GB free)\n" + c.mountPoint});
        QVERIFY(dialogs.folderTitles.isEmpty());  // the card was the folder
        QCOMPARE(QDir(c.mountPoint).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
                 QStringList{folder.isEmpty() ? QStringLiteral("Garmin") : folder});

        int shown = 0;
        if (!oldImage.isEmpty()) {
            const ShownMessage& q = dialogs.messages.value(shown++);
            QCOMPARE(q.text, mapFolder + "/GMAPSUPP.IMG is already there, of 12 Mar 2026 14:02, 9 bytes.\n\n"
                                         "Keep it as GMAPSUPP.IMG.bak, or replace it?");
            QCOMPARE(q.buttons, QStringList({"Keep as GMAPSUPP.IMG.bak", "Replace", "Cancel"}));
        }
        if (exit.isEmpty()) {
            QVERIFY(!window->outputWindow());
            QVERIFY(recorded().isEmpty());
        } else {
            expectCaption(exit == "0" ? "Finished." : "Failed with exit code " + exit + ".");
            QCOMPARE(recorded().mid(1),
                     QStringList({"-l", "-o", mapFolder + "/GMAPSUPP.IMG"}) + window->grid().selectedFullPaths());
        }
        QCOMPARE(readFile(mapFolder + "/GMAPSUPP.IMG"), image);
        QCOMPARE(QFile::exists(mapFolder + "/GMAPSUPP.IMG.bak"), !backup.isEmpty());
        if (!backup.isEmpty())
            QCOMPARE(readFile(mapFolder + "/GMAPSUPP.IMG.bak"), backup);

        if (exit == "0") {
            QTRY_COMPARE(dialogs.messages.size(), shown + 2);
            const ShownMessage& done = dialogs.messages[shown];
            QCOMPARE(done.title, QString("Success"));
            QCOMPARE(done.text, "File " + mapFolder +
                                    "/GMAPSUPP.IMG created on GARMIN.\n\n"
                                    "Eject the card before you pull it out.");
            QCOMPARE(done.buttons, QStringList({"Eject", "Close"}));
            QCOMPARE(volumes.ejected, QStringList{c.id});
            QCOMPARE(dialogs.messages[shown + 1].text, QString("GARMIN is ejected: the card can be pulled out now."));
            QVERIFY(!QApplication::overrideCursor());  // no longer busy
        } else {
            QTest::qWait(100);
            QCOMPARE(dialogs.messages.size(), shown);
            QVERIFY(volumes.ejected.isEmpty());
        }
    }

    void aFailedEjectSaysWhy()
    {
        QVERIFY(openWindow({"trevask20"}));
        tickMaps(1);
        w<QCheckBox>("chkCreateFile")->setChecked(true);
        volumes.set({card()});
        volumes.ejectError = QStringLiteral("target is busy");
        answerCardList("cmdUseCard");
        dialogs.choiceAnswers = {0};
        w<QPushButton>("cmdCreateFile")->click();
        expectCaption("Finished.");
        QTRY_COMPARE(dialogs.messages.size(), 2);
        QCOMPARE(dialogs.messages[1].icon, MessageIcon::Critical);
        QCOMPARE(dialogs.messages[1].text, QString("GARMIN could not be ejected: target is busy"));
        QVERIFY(!QApplication::overrideCursor());
    }

    // A slow card: the window goes on answering while udisks2 works, shows it is busy, and
    // does not eject the same card twice.
    void theWindowAnswersWhileTheCardIsEjected()
    {
        QVERIFY(openWindow({"trevask20"}));
        tickMaps(1);
        w<QCheckBox>("chkCreateFile")->setChecked(true);
        const RemovableVolume c = card();
        volumes.set({c});
        volumes.holdEjects = true;
        answerCardList("cmdUseCard");
        dialogs.choiceAnswers = {0};  // Eject after success
        w<QPushButton>("cmdCreateFile")->click();
        expectCaption("Finished.");
        QTRY_COMPARE(volumes.ejected, QStringList{c.id});
        QCOMPARE(dialogs.messages.size(), 1);  // the success; nothing about the eject yet
        QVERIFY(QApplication::overrideCursor());
        QCOMPARE(QApplication::overrideCursor()->shape(), Qt::BusyCursor);

        // The window gets its events and paints.
        EventCounter paints(QEvent::Paint);
        window->installEventFilter(&paints);
        window->update();
        QTRY_VERIFY(paints.count > 0);
        window->removeEventFilter(&paints);

        // The same card again, written and ejected while the first eject runs: no second eject.
        window->outputWindow()->close();
        QTRY_VERIFY(!window->outputWindow());
        dialogs.choiceAnswers = {1, 0};  // replace the image; Eject after success
        w<QPushButton>("cmdCreateFile")->click();
        expectCaption("Finished.");
        QTRY_COMPARE(dialogs.messages.size(), 3);  // the question and the second success
        QCOMPARE(dialogs.messages[2].buttons, QStringList({"Eject", "Close"}));
        QTest::qWait(100);
        QCOMPARE(volumes.ejected, QStringList{c.id});
        QCOMPARE(dialogs.messages.size(), 3);

        volumes.answerHeldEjects();
        QCOMPARE(dialogs.messages.size(), 4);
        QCOMPARE(dialogs.messages[3].icon, MessageIcon::Information);
        QCOMPARE(dialogs.messages[3].text, QString("GARMIN is ejected: the card can be pulled out now."));
        QVERIFY(!QApplication::overrideCursor());
    }

    void refusalsComeBeforeTheUploaderStarts_data()
    {
        QTest::addColumn<qint64>("freeBytes");
        QTest::addColumn<QString>("fileSystem");
        QTest::addColumn<qint64>("mapBytes");
        QTest::newRow("the card is too full") << qint64{1500} << "vfat" << qint64{1000};
        // A sparse file of 4 GiB that no reader takes for a map: it counts with its own size.
        QTest::newRow("4 GiB on FAT32") << qint64{64'000'000'000} << "vfat" << (qint64{1} << 32);
    }

    void refusalsComeBeforeTheUploaderStarts()
    {
        QFETCH(qint64, freeBytes);
        QFETCH(QString, fileSystem);
        QFETCH(qint64, mapBytes);
        QVERIFY(openWindow({"trevask20"}));
        const QString maps = path("big/");
        QDir().mkpath(maps);
        writeImg(maps + "a.img", "Alpha", "", 0, 1000);
        writeImg(maps + "b.img", "Bravo", "", 0, 1000);
        QVERIFY(QFile::resize(maps + "b.img", mapBytes));
        window->loadFolder(maps);
        w<QPushButton>("cmdSelectAll")->click();
        w<QCheckBox>("chkCreateFile")->setChecked(true);
        RemovableVolume c = card(freeBytes);
        c.fileSystem = fileSystem;
        volumes.set({c});
        answerCardList("cmdUseCard");
        w<QPushButton>("cmdCreateFile")->click();
        QCOMPARE(dialogs.messages.size(), 1);
        QCOMPARE(dialogs.messages[0].icon, MessageIcon::Critical);
        // The set counts as the image it makes: here the files, which the reader refuses.
        const MapSetSize size = MapSetEstimator().estimate(window->grid().selectedFullPaths());
        QCOMPARE(size.unreadable.size(), 2);
        QCOMPARE(dialogs.messages[0].text, cardRefusal(c, size.bytes));
        QVERIFY(!dialogs.messages[0].text.isEmpty());
        QVERIFY(!window->outputWindow());
        QVERIFY(recorded().isEmpty());
        QVERIFY(QDir(c.mountPoint).isEmpty());  // not even the map folder was made
    }

    void copyMapsToACardGoesIntoItsMapFolder()
    {
        QVERIFY(openWindow({"trevask"}));
        tickMaps(3);
        w<QRadioButton>("optMem")->setChecked(true);
        const RemovableVolume c = card();
        volumes.set({c});
        QVERIFY(QDir().mkpath(c.mountPoint + "/GARMIN"));
        answerCardList("cmdUseCard");
        w<QPushButton>("cmdCopyMaps")->click();
        QVERIFY(dialogs.folderTitles.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(dialogs.messages.size(), 1, 20000);
        for (const QString& map : window->grid().selectedFullPaths())
            QCOMPARE(readFile(c.mountPoint + "/GARMIN/" + QFileInfo(map).fileName()), readFile(map));
        QCOMPARE(dialogs.messages[0].text, "3 Maps copied to " + c.mountPoint + "/GARMIN/          ");
    }

    void theFolderDialogStaysTheWay_data()
    {
        QTest::addColumn<bool>("cardsMounted");
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("folderDialogs");
        QTest::newRow("no card: the folder dialog at once") << false << "" << 1;
        QTest::newRow("a card, Other Folder chosen") << true << "cmdOtherFolder" << 1;
        QTest::newRow("a card, cancelled") << true << "cmdCancel" << 0;
    }

    void theFolderDialogStaysTheWay()
    {
        QFETCH(bool, cardsMounted);
        QFETCH(QString, button);
        QFETCH(int, folderDialogs);
        QVERIFY(openWindow({"trevask"}));
        tickMaps(1);
        w<QRadioButton>("optMem")->setChecked(true);
        if (cardsMounted)
            volumes.set({card()});
        const QByteArray name = button.toLatin1();
        answerCardList(name.constData());
        const QString folder = path("folder");
        QDir().mkpath(folder);
        dialogs.folderAnswers.push_back(folder);
        w<QPushButton>("cmdCopyMaps")->click();
        QCOMPARE(cardDialogs, cardsMounted ? 1 : 0);
        QCOMPARE(dialogs.folderTitles.size(), folderDialogs);
        if (folderDialogs == 1)
            QTRY_COMPARE_WITH_TIMEOUT(dialogs.messages.size(), 1, 20000);
        QCOMPARE(QFile::exists(folder + "/a.img"), folderDialogs == 1);
        QVERIFY(QDir(card().mountPoint).isEmpty());
    }

    // The faults the memory-card tests make (a full card, one gone read-only, an I/O error)
    // under each file step Kelvane takes on a card: every message box that reports the step
    // carries the system's reason.
    void everyFailedFileStepSaysWhy_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<std::errc>("fault");
        for (const char* step : {"copy maps", "move the image", "keep as backup", "put the backup back", "save a list"})
            for (const auto& [name, fault] : {std::pair{"full", std::errc::no_space_on_device},
                                              std::pair{"read-only", std::errc::read_only_file_system},
                                              std::pair{"I/O error", std::errc::io_error}})
                QTest::addRow("%s, %s", step, name) << QString(step) << fault;
    }

    void everyFailedFileStepSaysWhy()
    {
        QFETCH(QString, step);
        QFETCH(std::errc, fault);
        const QString reason = QString::fromLocal8Bit(std::make_error_code(fault).message());
        using Create = std::error_code(const std::string&, std::FILE*&, std::string&);
        using Rename = std::error_code(const std::string&, const std::string&);
        // Making a file beside a target fails; renames fail from the `renamesLeft`+1-th on.
        int renamesLeft = step == "put the backup back" ? 1 : 0;
        const bool failCreate = step == "copy maps" || step == "save a list";
        std::optional<ScopedFileCall<Create>> create;
        create.emplace("create", [&](const std::string& path, std::FILE*& file, std::string& name) {
            return failCreate ? std::make_error_code(fault) : create->previous()(path, file, name);
        });
        std::optional<ScopedFileCall<Rename>> rename;
        rename.emplace("rename", [&](const std::string& from, const std::string& to) {
            if (failCreate || renamesLeft-- > 0)
                return rename->previous()(from, to);
            return std::make_error_code(fault);
        });

        QVERIFY(openWindow({"trevask20"}));
        tickMaps(1);
        const RemovableVolume c = card();
        const QString mapFolder = c.mountPoint + "/Garmin";
        QVERIFY(QDir().mkpath(mapFolder));
        QString expected;
        if (step == "copy maps") {
            w<QRadioButton>("optMem")->setChecked(true);
            volumes.set({c});
            answerCardList("cmdUseCard");
            w<QPushButton>("cmdCopyMaps")->click();
            expected = "These maps could not be copied:\na.img: " + reason;
        } else if (step == "move the image") {
            w<QCheckBox>("chkCreateFile")->setChecked(true);
            const QString folder = path("folder");
            QVERIFY(QDir().mkpath(folder));
            dialogs.folderAnswers.push_back(folder);
            w<QPushButton>("cmdCreateFile")->click();
            expected = "GMAPSUPP.IMG could not be moved to " + folder + ": " + reason;
        } else if (step == "save a list") {
            dialogs.answers.push_back(path("trip.kvl"));
            w<QPushButton>("cmdSaveList")->click();
            expected = "The list could not be written to " + path("trip.kvl") + ": " + reason;
        } else {
            w<QCheckBox>("chkCreateFile")->setChecked(true);
            volumes.set({c});
            QVERIFY(writeFile(mapFolder + "/GMAPSUPP.IMG", "old image"));
            answerCardList("cmdUseCard");
            dialogs.choiceAnswers = {0};  // keep it as .bak
            if (step == "put the backup back")
                qputenv("FAKE_UPLOADER_EXIT", "2");
            w<QPushButton>("cmdCreateFile")->click();
            const QString image = mapFolder + "/GMAPSUPP.IMG";
            expected = step == "keep as backup"
                           ? image + " cannot be kept as " + image + ".bak: " + reason
                           : "The old image could not be put back: " + reason + "; it is kept as " + image + ".bak";
        }
        QTRY_COMPARE_WITH_TIMEOUT(dialogs.messages.isEmpty() ? QString() : dialogs.messages.last().text, expected, 20000);
        QVERIFY(dialogs.messages.last().icon != MessageIcon::Information);
        if (step == "put the backup back")
            QCOMPARE(readFile(mapFolder + "/GMAPSUPP.IMG.bak"), QByteArray("old image"));
        if (step == "keep as backup" || step == "copy maps")
            QVERIFY(!QFile::exists(mapFolder + "/GMAPSUPP.IMG.bak"));
    }

    void theCardListFollowsTheCards()
    {
        QVERIFY(openWindow({"trevask"}));
        tickMaps(1);
        w<QRadioButton>("optMem")->setChecked(true);
        volumes.set({card()});
        RemovableVolume second = card(850 * MB + 400'000);
        second.id = QStringLiteral("/org/freedesktop/UDisks2/block_devices/sdc1");
        second.label.clear();
        second.fileSystem = QStringLiteral("exfat");
        second.mountPoint = path("media/4A2B-1C3D");
        dialogs.onModal = [&](QDialog& d) {
            auto* list = controlOf<QListWidget>(d, "lstCards");
            QCOMPARE(list->count(), 1);
            volumes.set({card(), second});  // a second card comes while the list is open
            QCOMPARE(list->count(), 2);
            QCOMPARE(list->item(1)->text(), "4A2B-1C3D (exFAT, 850 MB free)\n" + second.mountPoint);
            QCOMPARE(list->currentRow(), 0);
            volumes.set({});  // both go
            QCOMPARE(list->count(), 0);
            QVERIFY(!controlOf<QPushButton>(d, "cmdUseCard")->isEnabled());
            controlOf<QPushButton>(d, "cmdCancel")->click();
        };
        w<QPushButton>("cmdCopyMaps")->click();
        QVERIFY(dialogs.messages.isEmpty());
    }
};

QTEST_MAIN(CardTest)
#include "card_test.moc"
