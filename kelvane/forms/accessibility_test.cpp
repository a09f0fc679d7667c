// Drives the main window as an assistive tool does: controls are found by the names the
// accessibility tree gives them, rows are read and ticked through their cells, and the
// grid is worked with the keyboard alone.
#include <QAccessible>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QtTest>

#include "kelvane/forms/about_dialog.h"
#include "kelvane/forms/main_window.h"
#include "kelvane/forms/testing/fake_dialogs.h"
#include "kelvane/forms/testing/main_window_state.h"
#include "kelvane/forms/testing/window_fixture.h"
#include "kelvane/maplist/testing/test_support.h"
#include "kelvane/platform/registry_backend.h"

using namespace kelvane_test;

class AccessibilityTest : public QObject, private MainWindowState {
    Q_OBJECT

private:
    MapGridView* view() { return window->findChild<MapGridView*>("MSFlexGrid1"); }
    QString label(const char* name) { return window->findChild<QLabel*>(name)->text(); }
    QString mapsFolder() const { return dir.path() + "/maps/"; }

    // Depth first through the tree under `from`, as a screen reader's search does.
    static QAccessibleInterface* findByName(QAccessibleInterface* from, const QString& name, QAccessible::Role role)
    {
        if (!from)
            return nullptr;
        if (from->role() == role && from->text(QAccessible::Name) == name)
            return from;
        for (int i = 0; i < from->childCount(); ++i)
            if (QAccessibleInterface* found = findByName(from->child(i), name, role))
                return found;
        return nullptr;
    }
    QAccessibleTableInterface* grid()
    {
        QAccessibleInterface* table =
            findByName(QAccessible::queryAccessibleInterface(window.get()), "Maps", QAccessible::Table);
        return table ? table->tableInterface() : nullptr;
    }
    // A list naming two tiles that are there (one with a long name) and one that is not.
    void loadList()
    {
        writeFile(dir.filePath("sel.kvl"), "kelvane Auto\r\n" + mapsFolder().toUtf8() +
                                               "Alpha Valley.img\r\n/nowhere/x.img\r\n" + mapsFolder().toUtf8() +
                                               "b.img\r\n");
        dialogs.answers.push_back(dir.filePath("sel.kvl"));
        window->findChild<QPushButton*>("cmdLoadList")->click();
        QCOMPARE(window->grid().rowCount(), 3);
    }
    // What a tick leaves behind, for comparing one way of ticking with another.
    QStringList selectionState()
    {
        const MapGrid& g = window->grid();
        return {label("lblFilesSelected"),
                label("lblTotalBytes"),
                g.fileArgs(),
                g.selectedPaths(),
                QString::number(window->findChild<QPushButton*>("cmdSelectNone")->isEnabled()),
                QString::number(window->findChild<QPushButton*>("cmdSaveList")->isEnabled()),
                QString::number(window->findChild<QPushButton*>("cmdUpload")->isEnabled())};
    }

private slots:
    void init()
    {
        QVERIFY(dir.isValid());
        QDir().mkpath(mapsFolder());
        writeImg(mapsFolder() + "Alpha Valley.img", "Alpha Topo", "", 0, 1048576);
        writeImg(mapsFolder() + "b.img", "Bravo Roads", "", 0, 524288);
        freshDialogsAndRegistry();
        window = openMainWindow(dialogs, *registry, dir.filePath("prefix"), dir.filePath("bin"), {"trevask"});
        QVERIFY(window);
        QVERIFY(window->startUp(QString()));
    }

    void cleanup() { closeAndEmpty(); }

    void controlsAreFoundByTheirAccessibleNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("role");
        QTest::addColumn<QString>("control");
        const int button = QAccessible::Button, radio = QAccessible::RadioButton;
        QTest::newRow("Upload") << "Upload" << button << "cmdUpload";
        QTest::newRow("Create File") << "Create File" << button << "cmdCreateFile";
        QTest::newRow("Copy Maps") << "Copy Maps" << button << "cmdCopyMaps";
        QTest::newRow("Show Command") << "Show Command" << button << "cmdDebug";
        for (const char* speed : {"115200", "57600", "38400", "19200", "9600"})
            QTest::newRow(speed) << speed << radio << QString("opt") + speed;
        QTest::newRow("COM port") << "COM port" << radio << "optCOM";
        QTest::newRow("COM port number") << "COM port number" << int(QAccessible::ComboBox) << "cboCOM";
        QTest::newRow("I/O Port") << "I/O Port" << int(QAccessible::Grouping) << "Frame1";
        QTest::newRow("Maps") << "Maps" << int(QAccessible::Table) << "MSFlexGrid1";
        QTest::newRow("Search:") << "Search:" << int(QAccessible::EditableText) << "txtSearch";
    }
    void controlsAreFoundByTheirAccessibleNames()
    {
        QFETCH(QString, name);
        QFETCH(int, role);
        QFETCH(QString, control);
        // The four action buttons share one place and only one shows at a time; each is
        // looked for while it shows.
        window->findChild<QRadioButton*>(control == "cmdCopyMaps" ? "optMem" : "optCOM")->setChecked(true);
        if (control == "cmdDebug")
            window->findChild<QAction*>("mnuDebug")->trigger();
        if (control == "cmdCreateFile") {
            window->findChild<QAction*>("mnuUseTrevask2")->setEnabled(true);
            window->on_mnuUseTrevask2_triggered();
            window->findChild<QCheckBox*>("chkCreateFile")->setChecked(true);
        }
        QAccessibleInterface* found = nullptr;
        auto look = [&](QWidget& top) {
            found = findByName(QAccessible::queryAccessibleInterface(&top), name, QAccessible::Role(role));
        };
        if (control == "txtSearch") {  // in the search window, while it shows
            loadList();
            dialogs.onModal = [&](QDialog& d) {
                d.show();
                look(d);
            };
            window->findChild<QAction*>("mnuSearch")->trigger();
        } else {
            look(*window);
        }
        QVERIFY2(found, qPrintable(name));
        QCOMPARE(found->object()->objectName(), control);
    }

    void rowsReadTheirTickStateAndMissingFilesSaySo()
    {
        loadList();
        window->findChild<QPushButton*>("cmdSelectAll")->click();
        window->mapList()->on_MSFlexGrid1_mouseDown(Qt::LeftButton, Qt::NoModifier, 3,
                                                    MapGrid::TickColumn);  // b.img unticked again
        QAccessibleTableInterface* table = grid();
        QVERIFY(table);
        QCOMPARE(table->columnDescription(MapGrid::TickColumn), QString("Tick"));
        struct Expected {
            const char* name;
            bool checkable, checked;
        } rows[] = {{"ticked", true, true}, {"missing", false, false}, {"not ticked", true, false}};
        for (int r = 0; r < 3; ++r) {
            QAccessibleInterface* cell = table->cellAt(r, MapGrid::TickColumn);
            QVERIFY(cell);
            QCOMPARE(cell->role(), QAccessible::Cell);
            QCOMPARE(cell->text(QAccessible::Name), QString(rows[r].name));
            QCOMPARE(bool(cell->state().checkable), rows[r].checkable);
            QCOMPARE(bool(cell->state().checked), rows[r].checked);
        }
        QCOMPARE(table->cellAt(1, MapGrid::FileColumn)->text(QAccessible::Name), QString("x.img"));
        QCOMPARE(table->cellAt(1, MapGrid::FileColumn)->text(QAccessible::Description), QString("missing"));
        QCOMPARE(table->cellAt(0, MapGrid::BytesColumn)->text(QAccessible::Name), QString("1048576"));
        QCOMPARE(table->cellAt(0, MapGrid::MapNameColumn)->text(QAccessible::Name), QString("Alpha Topo"));
    }

    void spaceTicksTheCurrentRowExactlyAsAClickOnItsBox()
    {
        loadList();
        window->findChild<QRadioButton*>("optCOM")->setChecked(true);
        view()->setFocus();
        view()->setCurrentIndex(view()->model()->index(0, MapGrid::FolderColumn));
        QTest::keyClick(view(), Qt::Key_Down);
        QTest::keyClick(view(), Qt::Key_Down);  // the arrow keys move the current row
        QCOMPARE(view()->currentIndex().row(), 2);
        QTest::keyClick(view(), Qt::Key_Space);
        QCOMPARE(window->grid().row(2).tick, TickState::Ticked);
        const QStringList bySpace = selectionState();
        QCOMPARE(bySpace[0], QString("1 Map Selected"));
        QTest::keyClick(view(), Qt::Key_Space);
        QCOMPARE(window->grid().row(2).tick, TickState::Unticked);
        const QStringList untickedBySpace = selectionState();

        const QRect box = view()->visualRect(view()->model()->index(2, MapGrid::TickColumn));
        QTest::mouseClick(view()->viewport(), Qt::LeftButton, Qt::NoModifier, box.center());
        QCOMPARE(selectionState(), bySpace);
        QTest::mouseClick(view()->viewport(), Qt::LeftButton, Qt::NoModifier, box.center());
        QCOMPARE(selectionState(), untickedBySpace);

        QTest::keyClick(view(), Qt::Key_Up);  // the missing row: Space leaves it as a click does
        QTest::keyClick(view(), Qt::Key_Space);
        QCOMPARE(window->grid().row(1).tick, TickState::Missing);
        QCOMPARE(window->grid().selectedCount(), 0);
    }

    void theToggleActionTicksAsSpaceDoes()
    {
        loadList();
        QAccessibleTableInterface* table = grid();
        QVERIFY(table);
        QAccessibleInterface* folderCell = table->cellAt(2, MapGrid::FolderColumn);
        QAccessibleActionInterface* actions = folderCell->actionInterface();
        QVERIFY(actions);
        QCOMPARE(actions->actionNames(), QStringList{QAccessibleActionInterface::toggleAction()});
        actions->doAction(QAccessibleActionInterface::toggleAction());
        QCOMPARE(window->grid().row(2).tick, TickState::Ticked);
        QVERIFY(table->cellAt(2, MapGrid::TickColumn)->state().checked);
        QCOMPARE(label("lblFilesSelected"), QString("1 Map Selected"));
        QCOMPARE(label("lblTotalBytes"), QString("Total Bytes: 524288 (0.5MB)"));
        actions->doAction(QAccessibleActionInterface::toggleAction());
        QCOMPARE(window->grid().selectedCount(), 0);
        QAccessibleActionInterface* onMissing = table->cellAt(1, MapGrid::TickColumn)->actionInterface();
        QVERIFY(onMissing->actionNames().isEmpty());  // a missing file cannot be ticked
        onMissing->doAction(QAccessibleActionInterface::toggleAction());
        QCOMPARE(window->grid().row(1).tick, TickState::Missing);

        // A column header's Press sorts as a click on it does.
        QAccessibleInterface* bytes = QAccessible::queryAccessibleInterface(view())->child(MapGrid::BytesColumn + 1);
        QCOMPARE(bytes->role(), QAccessible::ColumnHeader);
        bytes->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(window->grid().row(0).file, QString("x.img"));
        QCOMPARE(bytes->text(QAccessible::Name), QString("> Bytes"));
    }

    void thePortBoxReadsWhatItAsksForAndThePortAsItsValue()
    {
        auto* box = window->findChild<QComboBox*>("cboCOM");
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(box);
        QCOMPARE(a->role(), QAccessible::ComboBox);
        QCOMPARE(a->text(QAccessible::Name), QString("COM port number"));
        QCOMPARE(a->text(QAccessible::Value), QString("COM1"));
        box->setEditText("/dev/ttyUSB0");
        QCOMPARE(a->text(QAccessible::Value), QString("/dev/ttyUSB0"));
        // The text field inside takes the focus, so it names itself the same way.
        QCOMPARE(QAccessible::queryAccessibleInterface(box->lineEdit())->text(QAccessible::Name),
                 QString("COM port number"));
    }

    void menuTitlesReadWithoutTheirPadding()
    {
        QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(window->menuBar());
        QStringList names;
        for (int i = 0; i < bar->childCount(); ++i) {
            QCOMPARE(bar->child(i)->role(), QAccessible::MenuItem);
            names << bar->child(i)->text(QAccessible::Name);
        }
        QCOMPARE(names, QStringList({"File", "Search", "Test Connection", "About"}));
        QCOMPARE(window->findChild<QAction*>("mnuSearch")->text(), QString(" &Search "));  // the screen keeps them
        QAccessibleInterface* file = bar->child(0);
        QCOMPARE(file->childCount(), 1);
        QCOMPARE(file->child(0)->role(), QAccessible::PopupMenu);
        QCOMPARE(file->actionInterface()->actionNames(), QStringList{QAccessibleActionInterface::showMenuAction()});
        QVERIFY(bar->child(1)->state().disabled);  // Search waits for maps
        QAccessibleInterface* about = bar->child(3);
        QCOMPARE(bar->indexOfChild(about), 3);
        about->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QTRY_VERIFY(window->findChild<AboutDialog*>() && window->findChild<AboutDialog*>()->isVisible());
    }

    void theTickColumnHeaderSaysItSorts()
    {
        loadList();
        window->mapList()->on_MSFlexGrid1_mouseDown(Qt::LeftButton, Qt::NoModifier, 3, MapGrid::TickColumn);
        QAccessibleInterface* tick = QAccessible::queryAccessibleInterface(view())->child(MapGrid::TickColumn + 1);
        QCOMPARE(tick->role(), QAccessible::ColumnHeader);
        QCOMPARE(tick->text(QAccessible::Name), QString("Tick"));
        QVERIFY(tick->text(QAccessible::Description).startsWith("Sorts the ticked maps to the top"));
        tick->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(window->grid().row(0).file, QString("b.img"));  // the one ticked row comes first
    }

    void theWholeFileNameShowsAndColumnsWidenByDragging()
    {
        loadList();
        const QModelIndex file = view()->model()->index(0, MapGrid::FileColumn);
        QCOMPARE(file.data(Qt::ToolTipRole).toString(), QString("Alpha Valley.img"));
        QVERIFY(view()->fontMetrics().horizontalAdvance("Alpha Valley.img") > view()->columnWidth(MapGrid::FileColumn));

        QHeaderView* header = view()->horizontalHeader();
        struct Drag {
            int column, by;
        } drags[] = {{MapGrid::FileColumn, 60}, {MapGrid::FolderColumn, 40}};
        for (const Drag& d : drags) {
            const int before = header->sectionSize(d.column);
            const QPoint edge(header->sectionViewportPosition(d.column) + before - 1, header->height() / 2);
            QTest::mousePress(header->viewport(), Qt::LeftButton, Qt::NoModifier, edge);
            QTest::mouseMove(header->viewport(), edge + QPoint(d.by, 0));
            QTest::mouseRelease(header->viewport(), Qt::LeftButton, Qt::NoModifier, edge + QPoint(d.by, 0));
            QCOMPARE(header->sectionSize(d.column), before + d.by);
        }
        QCOMPARE(window->grid().sortColumn(), 0);  // a drag on an edge sorts nothing
        QCOMPARE(window->grid().row(0).file, QString("Alpha Valley.img"));

        // Loading more maps sets the tick and File columns back, as it always has; the
        // Folder column keeps what the user gave it.
        const int folderWidth = header->sectionSize(MapGrid::FolderColumn);
        dialogs.answers.push_back(dir.filePath("sel.kvl"));
        window->findChild<QPushButton*>("cmdLoadList")->click();
        QCOMPARE(view()->columnWidth(MapGrid::FileColumn), 87);
        QCOMPARE(header->sectionSize(MapGrid::FolderColumn), folderWidth);
    }
};

QTEST_MAIN(AccessibilityTest)
#include "accessibility_test.moc"
