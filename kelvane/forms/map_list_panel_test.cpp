// The map list panel on its own, offscreen: sorting by the header, the Map Name column
// beside a scroll bar, list files it refuses, and the ticked set's size against the
// receiver's memory. How it works with the uploader controls is main_window_test's.
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "kelvane/forms/map_list_panel.h"
#include "kelvane/forms/testing/fake_dialogs.h"
#include "kelvane/forms/testing/window_fixture.h"
#include "kelvane/maplist/testing/test_support.h"
#include "kelvane/platform/registry_backend.h"

using namespace kelvane_test;

class MapListPanelTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir;
    FakeDialogs dialogs;
    std::unique_ptr<RegistryBackend> registry;
    std::unique_ptr<MapListPanel> panel;

    template <typename T = QWidget>
    T* w(const char* name)
    {
        return controlOf<T>(*panel, name);
    }
    MapGridView* view() { return w<MapGridView>("MSFlexGrid1"); }
    QString mapsFolder() const { return dir.path() + "/maps/"; }
    bool enabled(const char* name) { return w(name)->isEnabled(); }
    void loadSampleFolder()
    {
        dialogs.answers.push_back(mapsFolder() + "b.img");
        w<QPushButton>("cmdFileOpen")->click();
    }
    void releaseOnHeader(int column)
    {
        QHeaderView* header = view()->horizontalHeader();
        const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                        header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    }

private slots:
    void init()
    {
        QVERIFY(dir.isValid());
        QDir().mkpath(mapsFolder());
        writeImg(mapsFolder() + "a.img", "Alpha Topo", "", 0, 1048576);
        writeImg(mapsFolder() + "b.img", "Bravo Roads", "", 0x5A, 524288);
        writeFile(mapsFolder() + "c.typ", "typ");
        dialogs = FakeDialogs();
        registry = std::make_unique<RegistryBackend>(dir.filePath("prefix/system.reg"), dir.filePath("store.reg"));
        panel = std::make_unique<MapListPanel>(dialogs, *registry, WinePrefix(dir.filePath("prefix")));
        panel->show();
        QVERIFY(QTest::qWaitForWindowExposed(panel.get()));
    }

    void cleanup()
    {
        panel.reset();
        QDir(dir.path()).removeRecursively();
        QDir().mkpath(dir.path());
    }

    void headerPressChangesNothingAndReleaseSorts()
    {
        loadSampleFolder();
        const MapGrid& g = panel->grid();
        QHeaderView* header = view()->horizontalHeader();
        QTest::mousePress(header->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
        QCOMPARE(g.selectedCount(), 0);
        QVERIFY(!enabled("cmdSelectNone"));

        releaseOnHeader(MapGrid::BytesColumn);
        QCOMPARE(g.row(0).file, QString("c.typ"));  // 3 < 524288 < 1048576, as numbers
        QCOMPARE(view()->model()->headerData(4, Qt::Horizontal).toString(), QString("> Bytes"));
        releaseOnHeader(MapGrid::BytesColumn);
        QCOMPARE(g.row(0).file, QString("a.img"));
        QCOMPARE(view()->model()->headerData(4, Qt::Horizontal).toString(), QString("< Bytes"));
        releaseOnHeader(MapGrid::FolderColumn);
        QCOMPARE(view()->model()->headerData(4, Qt::Horizontal).toString(), QString("Bytes"));
        QCOMPARE(view()->model()->headerData(2, Qt::Horizontal).toString(), QString("> Folder"));
    }

    void nineteenthRowNarrowsTheMapNameColumn()
    {
        for (int i = 0; i < 19; ++i)
            writeFile(mapsFolder() + QString("t%1.img").arg(i, 2, 10, QChar('0')), "");
        loadSampleFolder();
        QCOMPARE(view()->columnWidth(MapGrid::MapNameColumn), 249);
        w<QPushButton>("cmdClearGrid")->click();
        QCOMPARE(view()->columnWidth(MapGrid::MapNameColumn), 266);
    }

    void badListFilesAreReportedAndChangeNothing()
    {
        writeFile(dir.filePath("bad.kvl"), "not a list\r\n/x.img\r\n");
        struct Case {
            QString path;
            QString text;
        } cases[] = {
            {dir.filePath("bad.kvl"), "Invalid File              "},
            {dir.filePath("absent.kvl"), "Filename is Invalid       "},
        };
        for (const Case& c : cases) {
            dialogs.messages.clear();
            dialogs.answers.push_back(c.path);
            w<QPushButton>("cmdLoadList")->click();
            QCOMPARE(dialogs.messages.size(), 1);
            QCOMPARE(dialogs.messages[0].text, c.text);
            QCOMPARE(dialogs.messages[0].icon, MessageIcon::Exclamation);
            QCOMPARE(panel->grid().rowCount(), 0);
        }
        dialogs.messages.clear();
        for (const char* pattern : {"*.kvl; *.gdb", "/x/*.gdb", ""}) {
            dialogs.answers.push_back(pattern);
            w<QPushButton>("cmdLoadList")->click();
        }
        QVERIFY(dialogs.messages.isEmpty());
    }

    void theSizeStandsAgainstTheReceiversMemory_data()
    {
        QTest::addColumn<qint64>("set");
        QTest::addColumn<qint64>("memory");  // -1: not known
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("marked");
        QTest::newRow("fits") << qint64{13002342} << qint64{25165824} << "12.4 MB of 24 MB" << false;
        QTest::newRow("exactly full") << qint64{25165824} << qint64{25165824} << "24 MB of 24 MB" << false;
        QTest::newRow("one byte over") << qint64{25165825} << qint64{25165824} << "24 MB of 24 MB - too large" << true;
        QTest::newRow("memory not known") << qint64{13002342} << qint64{-1} << "" << false;
    }

    void theSizeStandsAgainstTheReceiversMemory()
    {
        QFETCH(qint64, set);
        QFETCH(qint64, memory);
        QFETCH(QString, text);
        QFETCH(bool, marked);
        loadSampleFolder();
        w<QPushButton>("cmdSelectAll")->click();
        auto* fits = w<QLabel>("lblFits");
        panel->showFit(set, memory < 0 ? std::nullopt : std::optional<qint64>(memory));
        QCOMPARE(fits->text(), text);
        QCOMPARE(fits->isVisible(), !text.isEmpty());
        QCOMPARE(fits->styleSheet().contains("color"), marked);
        // A screen reader gets the figures, not only a name for them.
        QCOMPARE(fits->accessibleName(), text.isEmpty() ? QString("Size against the receiver's memory") : text);
        QCOMPARE(fits->accessibleDescription().endsWith("more than the receiver holds"), marked);
        // The line stands beside the totals and goes with them.
        QVERIFY(fits->geometry().left() >= w("lblTotalBytes")->geometry().right());
        w<QPushButton>("cmdClearGrid")->click();
        QVERIFY(!fits->isVisible());
    }
};

QTEST_MAIN(MapListPanelTest)
#include "map_list_panel_test.moc"
