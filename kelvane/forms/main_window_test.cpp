// Drives the main window and the search window as a user would, offscreen: the map list and
// the uploader controls together, start-up and search. File dialogs, message boxes and the
// modal search window are answered by a fake. The map list alone is map_list_panel_test's.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QtTest>
#include <deque>
#include <functional>

#include "kelvane/forms/main_window.h"
#include "kelvane/forms/search_dialog.h"
#include "kelvane/forms/testing/fake_dialogs.h"
#include "kelvane/forms/testing/main_window_state.h"
#include "kelvane/forms/testing/window_fixture.h"
#include "kelvane/maplist/gdb_import.h"
#include "kelvane/maplist/testing/test_support.h"
#include "kelvane/platform/registry_backend.h"

using namespace kelvane_test;

namespace {

using Message = ShownMessage;

}  // namespace

// Each test gets a fresh window: init rebuilds the temporary maps folder, the fake dialogs, the
// registry and the window, and cleanup closes them. The folder, `dialogs`, `registry` and `window`
// used throughout are shared state that is not declared in this class.
class MainWindowTest : public QObject, private MainWindowState {
    Q_OBJECT

private:
    // Finds a control of the window by the object name the window gives it. T defaults to QWidget
    // for checks that only need visibility or enabled state.
    template <typename T = QWidget>
    T* w(const char* name)
    {
        return controlOf<T>(*window, name);
    }
    QAction* action(const char* name) { return w<QAction>(name); }
    // MSFlexGrid1 is the object name of the map grid's view; tests read its model and press on its
    // cells.
    MapGridView* view() { return w<MapGridView>("MSFlexGrid1"); }
    // Ends in "/" because the window's loadFolder expects a folder path with a trailing slash.
    QString mapsFolder() const { return dir.path() + "/maps/"; }
    // Presses on a cell of the grid (row counted from 1, as on screen).
    void pressCell(int row, int column, Qt::MouseButton button = Qt::LeftButton,
                   Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        // Rows are counted from 1 on screen but model indexes from 0, so row 1 is model row 0.
        // visualRect is in viewport coordinates, which is why the click goes to the viewport.
        const QRect r = view()->visualRect(view()->model()->index(row - 1, column));
        QTest::mouseClick(view()->viewport(), button, mods, r.center());
    }
    // Answers the folder dialog with a file inside the maps folder; the window lists the whole
    // folder that file is in, which gives rows a.img, b.img and c.typ.
    void loadSampleFolder()
    {
        dialogs.answers.push_back(mapsFolder() + "b.img");
        w<QPushButton>("cmdFileOpen")->click();
    }
    bool enabled(const char* name) { return w(name)->isEnabled(); }

private slots:
    // The sample folder holds two IMG files of 1048576 and 524288 bytes and a TYP file whose three
    // bytes "typ" make its size 3. The byte totals checked later are sums of these.
    void init()
    {
        QVERIFY(dir.isValid());
        QDir().mkpath(mapsFolder());
        writeImg(mapsFolder() + "a.img", "Alpha Topo", "", 0, 1048576);
        writeImg(mapsFolder() + "b.img", "Bravo Roads", "", 0x5A, 524288);
        writeFile(mapsFolder() + "c.typ", "typ");
        freshDialogsAndRegistry();
        // Built again for every test, so no ticks, port choices or search settings carry over
        // between tests; QVERIFY stops the test if no window came back.
        window = openMainWindow(dialogs, *registry, dir.filePath("prefix"), dir.filePath("bin"), {"trevask"});
        QVERIFY(window);
    }

    // Closes the window and empties the shared state so the next init starts from nothing.
    void cleanup() { closeAndEmpty(); }

    // Before anything is loaded, only Load Folder, Load and Exit are enabled, and captions,
    // tooltips, fonts and column widths match what the window sets up.
    void startsWithOnlyTheLoadCommands()
    {
        struct Control {
            const char* name;
            const char* caption;
            bool enabled;
        } controls[] = {
            {"cmdFileOpen", "Load &Folder", true},
            {"cmdLoadList", "&Load", true},
            {"cmdSaveList", "Sa&ve", false},
            {"cmdSelectAll", "Select &All", false},
            {"cmdSelectNone", "Select &None", false},
            {"cmdClearGrid", "&Clear", false},
            {"cmdEraseGPS", "&Erase GPS", false},
            {"cmdExit", "E&xit", true},
            {"cmdUpload", "", false},
            {"cmdDebug", "Show Trevask Command String", false},
        };
        for (const Control& c : controls) {
            QCOMPARE(w<QPushButton>(c.name)->text(), QString::fromLatin1(c.caption));
            QCOMPARE(enabled(c.name), c.enabled);
        }
        QCOMPARE(action("mnuSearch")->text(), QString(" &Search "));
        QVERIFY(!action("mnuSearch")->isEnabled());
        // The separator item is drawn as a line of 19 em dashes rather than a real separator.
        QCOMPARE(action("mnuSeperator1")->text(), QString(19, QChar(0x2014)));
        QCOMPARE(action("mnuDebug")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_D));
        QCOMPARE(w<QGroupBox>("Frame1")->title(), QString("    I/O Port    "));
        // Nine entries, COM1 to COM9, because no ports have been added through addPorts yet.
        QCOMPARE(w<QComboBox>("cboCOM")->count(), 9);
        QVERIFY(w<QRadioButton>("opt115200")->isChecked());
        // Auto and USB cannot be chosen at start; memory card and COM can.
        QVERIFY(!enabled("optAuto") && !enabled("optUSB") && enabled("optMem") && enabled("optCOM"));
        // Create File and Copy Maps stay hidden until the memory card port kind is chosen, while
        // Upload shows.
        QVERIFY(!w("cmdCreateFile")->isVisible() && !w("cmdCopyMaps")->isVisible() && w("cmdUpload")->isVisible());
        QVERIFY(!w("lblAreYouSure")->isVisible());
        QCOMPARE(w<QPushButton>("cmdSaveList")->toolTip(), QString("Save list of selected maps to a text file"));
        QVERIFY(w("cmdExit")->font().bold());
        QCOMPARE(w<QLabel>("lblFilesSelected")->text(), QString());
        QCOMPARE(view()->model()->headerData(1, Qt::Horizontal).toString(), QString("File"));
        // Widths in pixels of the five grid columns, compared one by one.
        const int pixels[] = {17, 87, 240, 266, 68};
        for (int c = 0; c < 5; ++c)
            QCOMPARE(view()->columnWidth(c), pixels[c]);
        QCOMPARE(view()->font().family(), QString("Verdana"));
    }

    // Loading a folder asks with a fixed title and filter, lists the files sorted by name and
    // enables the commands that need rows.
    void folderLoadAddsSortedRowsAndOffersTheGridCommands()
    {
        loadSampleFolder();
        const FileDialogRequest& asked = dialogs.requests.first();
        QCOMPARE(asked.title, QString("Select Folder Containing Garmin Map Files"));
        QCOMPARE(asked.initialName, QString("*.img; *.typ"));
        const MapGrid& g = window->grid();
        // Sorted by file name: a.img, b.img, then c.typ.
        QCOMPARE(g.rowCount(), 3);
        QCOMPARE(g.row(0).file, QString("a.img"));
        // The map name is shown with a leading space, so the first 12 characters are " Bravo
        // Roads".
        QCOMPARE(g.row(1).mapName.left(12), QString(" Bravo Roads"));
        // c.typ shows 3 because the file holds the three bytes "typ".
        QCOMPARE(g.row(2).bytes, QString("3"));
        QVERIFY(enabled("cmdClearGrid") && enabled("cmdSelectAll") && action("mnuSearch")->isEnabled());
        QVERIFY(view()->isVisible());

        // An empty answer is a cancelled dialog and adds nothing.
        dialogs.answers.push_back(QString());  // cancelled
        w<QPushButton>("cmdFileOpen")->click();
        // An answer with no folder part also adds nothing: the row count stays 3.
        dialogs.answers.push_back("*.img");
        w<QPushButton>("cmdFileOpen")->click();
        QCOMPARE(g.rowCount(), 3);
        // Loading the same folder again does not merge duplicates: 3 rows become 6 maps.
        loadSampleFolder();  // the same folder twice lists it twice
        QCOMPARE(g.loadedMapCount(), 6);
    }

    // Only a plain left press on the tick or file column toggles a tick; each press on a ticked
    // row unticks it again.
    void pressTicksOnlyWithAPlainLeftPressOnTheFirstTwoColumns()
    {
        loadSampleFolder();
        const MapGrid& g = window->grid();
        // A press on the folder column, a right press, and a shift-left press each tick nothing.
        pressCell(1, MapGrid::FolderColumn);
        pressCell(1, MapGrid::TickColumn, Qt::RightButton);
        pressCell(1, MapGrid::FileColumn, Qt::LeftButton, Qt::ShiftModifier);
        QCOMPARE(g.selectedCount(), 0);
        QVERIFY(w("lblFilesSelected")->isVisible());  // the Folder press still showed the labels

        pressCell(1, MapGrid::TickColumn);
        pressCell(2, MapGrid::FileColumn);
        QCOMPARE(g.selectedCount(), 2);
        QCOMPARE(w<QLabel>("lblFilesSelected")->text(), QString("2 Maps Selected"));
        // 1048576 + 524288 = 1572864 bytes, which is shown rounded as 1.5MB.
        QCOMPARE(w<QLabel>("lblTotalBytes")->text(), QString("Total Bytes: 1572864 (1.5MB)"));
        QVERIFY(enabled("cmdSelectNone") && enabled("cmdSaveList") && enabled("cmdSelectAll"));
        // Ticks alone are not enough; Upload waits until a port kind is chosen.
        QVERIFY(!enabled("cmdUpload"));  // no port kind chosen yet

        // Once COM is chosen, the next tick re-applies the panel rules and enables Upload, Copy
        // Maps and Erase GPS.
        w<QRadioButton>("optCOM")->setChecked(true);
        pressCell(3, MapGrid::TickColumn);
        QVERIFY(enabled("cmdUpload") && enabled("cmdCopyMaps") && enabled("cmdEraseGPS"));

        // Pressing all three ticked rows again toggles each back off, so the count-dependent
        // commands turn off too.
        for (int row : {1, 2, 3})
            pressCell(row, MapGrid::TickColumn);
        QCOMPARE(g.selectedCount(), 0);
        QCOMPARE(w<QLabel>("lblFilesSelected")->text(), QString("0 Maps Selected"));
        QVERIFY(!enabled("cmdSelectNone") && !enabled("cmdSaveList") && !enabled("cmdUpload") && !enabled("cmdDebug"));
    }

    // Clicks through the top-level window so Qt's own hit-testing picks the receiver.
    void clicksReachBothPanelsWhereTheyMeet()
    {
        // The list buttons and Erase GPS share a row; clicks go through the window as a
        // pointer's would, so each lands on the control under it.
        loadSampleFolder();
        w<QRadioButton>("optCOM")->setChecked(true);
        // Maps the control's centre into window coordinates, then through global coordinates into
        // the QWindow's. If a widget of the other panel overlapped the control, it would catch the
        // click and the checks after it would fail.
        auto clickThroughWindow = [this](const char* name) {
            QWidget* control = w(name);
            const QPoint at = control->mapTo(window.get(), control->rect().center());
            QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                              window->windowHandle()->mapFromGlobal(window->mapToGlobal(at)));
        };
        clickThroughWindow("cmdSelectAll");
        QCOMPARE(window->grid().selectedCount(), 3);
        clickThroughWindow("cmdClearGrid");
        QCOMPARE(window->grid().rowCount(), 0);
        // Erase GPS only shows the confirmation label rather than erasing at once, and works even
        // with the grid empty.
        clickThroughWindow("cmdEraseGPS");
        QVERIFY(w("lblAreYouSure")->isVisible());
    }

    // A list naming a file that does not exist adds a row for it anyway, marked Missing, and no
    // press or Select All can tick it.
    void missingRowsShowTheCrossAndNeverTick()
    {
        // The header "kelvane Auto" comes first, then one path per line; the second path does not
        // exist.
        writeFile(dir.filePath("sel.kvl"), "kelvane Auto\r\n" + mapsFolder().toUtf8() + "a.img\r\n/nowhere/x.img\r\n");
        dialogs.answers.push_back(dir.filePath("sel.kvl"));
        w<QPushButton>("cmdLoadList")->click();
        const MapGrid& g = window->grid();
        QCOMPARE(g.rowCount(), 2);
        QCOMPARE(g.row(1).tick, TickState::Missing);
        // Neither a press on the Missing row nor Select All changes it; only the existing row is
        // ticked.
        pressCell(2, MapGrid::TickColumn);
        w<QPushButton>("cmdSelectAll")->click();
        QCOMPARE(g.row(1).tick, TickState::Missing);
        QCOMPARE(g.selectedCount(), 1);
        // The list's Auto choice is applied even though the Auto option starts out disabled.
        QVERIFY(w<QRadioButton>("optAuto")->isChecked());
    }

    // Select All, Select None and Clear each update the labels and switch each other's buttons on
    // and off.
    void selectAllNoneAndClearFollowTheirRules()
    {
        loadSampleFolder();
        w<QRadioButton>("optMem")->setChecked(true);
        w<QPushButton>("cmdSelectAll")->click();
        QCOMPARE(w<QLabel>("lblFilesSelected")->text(), QString("3 Maps Selected"));
        // Adding the 3-byte TYP file to the 1572864 bytes of the two IMG files gives 1572867,
        // still shown as 1.5MB.
        QCOMPARE(w<QLabel>("lblTotalBytes")->text(), QString("Total Bytes: 1572867 (1.5MB)"));
        QVERIFY(!enabled("cmdSelectAll") && enabled("cmdSelectNone") && enabled("cmdSaveList") &&
                enabled("cmdCopyMaps"));

        w<QPushButton>("cmdSelectNone")->click();
        QCOMPARE(w<QLabel>("lblFilesSelected")->text(), QString("0 Maps Selected"));
        // With nothing ticked the total shows as 0 and 0MB.
        QCOMPARE(w<QLabel>("lblTotalBytes")->text(), QString("Total Bytes: 0 (0MB)"));
        QVERIFY(enabled("cmdSelectAll") && !enabled("cmdSelectNone") && !enabled("cmdCopyMaps"));

        w<QPushButton>("cmdSelectAll")->click();
        w<QPushButton>("cmdClearGrid")->click();
        QCOMPARE(window->grid().rowCount(), 0);
        // After Clear no file arguments are left for an uploader run.
        QCOMPARE(window->grid().fileArgs(), QString());
        QVERIFY(!w("lblFilesSelected")->isVisible() && !w("lblTotalBytes")->isVisible());
        QVERIFY(!enabled("cmdClearGrid") && !enabled("cmdSelectAll") && !action("mnuSearch")->isEnabled());
        QVERIFY(!enabled("cmdUpload") && !enabled("cmdCopyMaps"));
        // Clear hands the focus back to Load Folder, the next useful command.
        QCOMPARE(QApplication::focusWidget(), w("cmdFileOpen"));
    }

    // The modal search window is answered by onModal: it types the text, sets the tick box and
    // confirms by Enter or by the button.
    void searchHighlightsTicksAndReportsNothingFound()
    {
        loadSampleFolder();
        QString typed;
        bool tick = false;
        bool useEnter = false;
        dialogs.onModal = [&](QDialog& d) {
            auto* text = d.findChild<QLineEdit*>("txtSearch");
            text->setText(typed);
            d.findChild<QCheckBox*>("chkTickSearch")->setChecked(tick);
            if (useEnter)
                QTest::keyClick(text, Qt::Key_Return);
            else
                d.findChild<QPushButton*>("cmdSearch")->click();
            // The search box is emptied after each confirm, ready for the next search.
            QVERIFY(text->text().isEmpty());  // emptied for the next time
        };
        const MapGrid& g = window->grid();

        // Matching ignores case: "BRAVO" highlights the map name "Bravo Roads" without ticking it.
        typed = "BRAVO";
        action("mnuSearch")->trigger();
        QVERIFY(g.row(1).mapNameHighlighted && !g.row(0).mapNameHighlighted);
        // A highlighted cell gets a yellow background in the model.
        QCOMPARE(view()->model()->index(1, 3).data(Qt::BackgroundRole).value<QColor>(), QColor(255, 255, 0));
        QCOMPARE(g.selectedCount(), 0);

        // "img" matches the two IMG file names but not c.typ; with the tick box set, those two
        // rows are ticked.
        typed = "img";
        tick = true;
        useEnter = true;
        action("mnuSearch")->trigger();
        QCOMPARE(window->searchSettings().text, QString("img"));
        QCOMPARE(g.selectedCount(), 2);
        // Each new search clears the highlights of the previous one.
        QVERIFY(!g.row(1).mapNameHighlighted);  // the earlier highlight went
        QCOMPARE(w<QLabel>("lblFilesSelected")->text(), QString("2 Maps Selected"));
        QVERIFY(enabled("cmdSelectNone") && enabled("cmdSaveList"));
        QVERIFY(dialogs.messages.isEmpty());

        // When nothing matches, an information box titled Search Result reports it, with trailing
        // spaces in its text.
        typed = "zzz";
        action("mnuSearch")->trigger();
        QCOMPARE(dialogs.messages.size(), 1);
        QCOMPARE(dialogs.messages[0].text, QString("Nothing Found      "));
        QCOMPARE(dialogs.messages[0].title, QString("Search Result"));
        QCOMPARE(dialogs.messages[0].icon, MessageIcon::Information);

        // Rejecting the dialog still runs the remembered search text, "zzz", so a second Nothing
        // Found message follows.
        dialogs.onModal = [](QDialog& d) { d.reject(); };  // closed without confirming: same search again
        action("mnuSearch")->trigger();
        QCOMPARE(dialogs.messages.size(), 2);
    }

    // A search without ticking only highlights, leaving the labels at zero; the same search with
    // ticking updates them to 2 maps and 1572864 bytes.
    void aSearchThatTicksNothingLeavesTheLabelsAlone()
    {
        loadSampleFolder();
        w<QPushButton>("cmdSelectAll")->click();
        w<QPushButton>("cmdSelectNone")->click();
        bool tick = false;
        dialogs.onModal = [&](QDialog& d) {
            d.findChild<QLineEdit*>("txtSearch")->setText("img");
            d.findChild<QCheckBox*>("chkTickSearch")->setChecked(tick);
            d.findChild<QPushButton*>("cmdSearch")->click();
        };
        action("mnuSearch")->trigger();
        QVERIFY(window->grid().row(0).fileHighlighted);
        QCOMPARE(w<QLabel>("lblFilesSelected")->text(), QString("0 Maps Selected"));
        QCOMPARE(w<QLabel>("lblTotalBytes")->text(), QString("Total Bytes: 0 (0MB)"));

        tick = true;
        action("mnuSearch")->trigger();
        QCOMPARE(w<QLabel>("lblFilesSelected")->text(), QString("2 Maps Selected"));
        QCOMPARE(w<QLabel>("lblTotalBytes")->text(), QString("Total Bytes: 1572864 (1.5MB)"));
    }

    // A list file sets the port, the mapset box and its name; saving writes the ticked rows back
    // in grid order.
    void listFilesRoundTripThroughTheWindow()
    {
        // Upper-case header, lower-case port and lone CR line ends are all accepted on reading.
        writeFile(dir.filePath("in.kvl"), "KELVANE com3 mapset:1 My Maps\r" + mapsFolder().toUtf8() + "b.img\r" +
                                              mapsFolder().toUtf8() + "c.typ");
        dialogs.answers.push_back(dir.filePath("in.kvl"));
        w<QPushButton>("cmdLoadList")->click();
        QVERIFY(w<QRadioButton>("optCOM")->isChecked());
        QCOMPARE(w<QComboBox>("cboCOM")->currentText(), QString("COM3"));
        QVERIFY(w<QCheckBox>("chkMapset")->isChecked());
        QCOMPARE(w<QLineEdit>("txtMapset")->text(), QString("My Maps"));
        QCOMPARE(window->grid().rowCount(), 2);
        QVERIFY(enabled("cmdSelectAll"));

        // Ticked bottom row first, yet the file lists b.img before c.typ, in the order they appear
        // on screen.
        pressCell(2, MapGrid::TickColumn);  // ticked in this order, written in screen order
        pressCell(1, MapGrid::TickColumn);
        dialogs.answers.push_back(dir.filePath("out.kvl"));
        w<QPushButton>("cmdSaveList")->click();
        QVERIFY(dialogs.requests.last().save && dialogs.requests.last().confirmOverwrite);
        // Saving normalizes the list: a "kelvane" header, the port as COM3, and CRLF after every
        // line.
        QCOMPARE(readFile(dir.filePath("out.kvl")), "kelvane COM3 mapset:1 My Maps\r\n" + mapsFolder().toUtf8() +
                                                        "b.img\r\n" + mapsFolder().toUtf8() + "c.typ\r\n");

        // A path in a folder that does not exist cannot be written, so exactly one KELVANE-titled
        // message is shown.
        dialogs.answers.push_back(dir.filePath("no/such/dir/out.kvl"));
        w<QPushButton>("cmdSaveList")->click();
        QCOMPARE(dialogs.messages.size(), 1);
        QCOMPARE(dialogs.messages[0].title, QString("KELVANE"));
    }

    // A port name that is not COMn is saved with a "port:" prefix, while COM3 is saved bare;
    // mapset:0 because the mapset box stays unticked.
    void aListRemembersAnyPort_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QByteArray>("header");
        QTest::newRow("Linux") << "/dev/ttyUSB0" << QByteArray("kelvane port:/dev/ttyUSB0 mapset:0 Trip");
        QTest::newRow("COM3") << "COM3" << QByteArray("kelvane COM3 mapset:0 Trip");
    }
    void aListRemembersAnyPort()
    {
        QFETCH(QString, port);
        QFETCH(QByteArray, header);
        loadSampleFolder();
        w<QRadioButton>("optCOM")->setChecked(true);
        w<QComboBox>("cboCOM")->setEditText(port);
        w<QLineEdit>("txtMapset")->setText("Trip");
        pressCell(1, MapGrid::TickColumn);
        dialogs.answers.push_back(dir.filePath("port.kvl"));
        w<QPushButton>("cmdSaveList")->click();
        QCOMPARE(readFile(dir.filePath("port.kvl")), header + "\r\n" + mapsFolder().toUtf8() + "a.img\r\n");

        // A fresh window, with another port kind chosen, takes the port back from the list.
        window =
            std::make_unique<MainWindow>(dialogs, *registry, WinePrefix(dir.filePath("prefix")), dir.filePath("bin"));
        // An empty command line loads nothing, so the grid is empty before the list is read.
        window->startUp(QString());
        // Memory card is chosen first so that loading the list has to switch back to COM and set
        // the saved port name.
        w<QRadioButton>("optMem")->setChecked(true);
        dialogs.answers.push_back(dir.filePath("port.kvl"));
        w<QPushButton>("cmdLoadList")->click();
        QVERIFY(w<QRadioButton>("optCOM")->isChecked());
        QCOMPARE(w<QComboBox>("cboCOM")->currentText(), port);
        QCOMPARE(window->grid().rowCount(), 1);
        QVERIFY(dialogs.messages.isEmpty());
    }

    // The MapSource keys live under Wow6432Node in a 64-bit prefix, and both tiles must still be
    // found there.
    void gdbSelectionFromA64BitPrefix()
    {
        // Wine's usual prefix on amd64 is 64-bit; a 32-bit MapSource keeps its keys under
        // Wow6432Node there, one tile known by its product, one only by its family's ID.
        const QString prefix = dir.filePath("prefix");
        // Builds a Wine prefix from the given registry text, marked as a 64-bit one.
        makeWinePrefix(prefix,
                       "[Software\\\\Wow6432Node\\\\Garmin\\\\MapSource\\\\Products\\\\65637] 1714567890\n"
                       "#time=1da9c7e2b4f0a10\n\"Loc\"=\"C:\\\\Garmin\\\\Topo\\\\\"\n\n"
                       "[Software\\\\Wow6432Node\\\\Garmin\\\\MapSource\\\\Families\\\\Hidden Family] 1714567890\n"
                       "#time=1da9c7e2b4f0a10\n\"ID\"=hex:2c,01\n\n"
                       "[Software\\\\Wow6432Node\\\\Garmin\\\\MapSource\\\\Families\\\\Hidden Family\\\\9] 1714567890\n"
                       "#time=1da9c7e2b4f0a10\n\"Loc\"=\"C:\\\\Garmin\\\\Topo\"\n",
                       "win64");
        QDir().mkpath(prefix + "/drive_c/Garmin/Topo");
        writeImg(prefix + "/drive_c/Garmin/Topo/00001234.img", "x", "", 0, 700);
        writeImg(prefix + "/drive_c/Garmin/Topo/00000077.img", "y", "", 0, 900);
        // The registry reads the prefix's system.reg and keeps its own store in a separate file.
        registry = std::make_unique<RegistryBackend>(prefix + "/system.reg", dir.filePath("store.reg"));
        window = std::make_unique<MainWindow>(dialogs, *registry, WinePrefix(prefix), dir.filePath("bin"));
        window->startUp(QString());
        // The family list is read from the Wow6432Node keys at start-up.
        QCOMPARE(window->mapFamilies(), QStringList{"Hidden Family"});
        writeFile(dir.filePath("sel.gdb"),
                  withRecords(gpsbabelGdb(), {segmentRecord({101, 1, 1234, "Topo", "Tile", "Fam"}),
                                              segmentRecord({9, 300, 77, "y", "By ID", "n"})}));
        dialogs.answers.push_back(dir.filePath("sel.gdb"));
        w<QPushButton>("cmdLoadList")->click();
        const MapGrid& g = window->grid();
        // Both records resolve to existing tiles, so both rows are unticked rather than Missing
        // and show the files' sizes, 700 and 900.
        QCOMPARE(g.rowCount(), 2);
        QCOMPARE(g.row(0).tick, TickState::Unticked);
        QCOMPARE(g.row(0).bytes, QString("700"));
        QCOMPARE(g.row(1).tick, TickState::Unticked);
        QCOMPARE(g.row(1).bytes, QString("900"));
        QVERIFY(dialogs.messages.isEmpty());  // no location message
    }

    // GDB records resolve through MapSource's registry keys; records with no known location become
    // Missing rows, and one message names the first such product.
    void gdbFilesComeInThroughTheRegistry()
    {
        const QString prefix = dir.filePath("prefix");
        makeWinePrefix(
            prefix, "[Software\\\\Garmin\\\\MapSource\\\\Products\\\\65637] 1\n\"Loc\"=\"C:\\\\Garmin\\\\Topo\\\\\"\n");
        QDir().mkpath(prefix + "/drive_c/Garmin/Topo");
        writeImg(prefix + "/drive_c/Garmin/Topo/00001234.img", "x", "", 0, 700);
        registry = std::make_unique<RegistryBackend>(prefix + "/system.reg", dir.filePath("store.reg"));
        window = std::make_unique<MainWindow>(dialogs, *registry, WinePrefix(prefix), dir.filePath("bin"));
        window->startUp(QString());
        // The first record's product has a location; the other two do not.
        writeFile(dir.filePath("sel.gdb"),
                  withRecords(gpsbabelGdb(), {segmentRecord({101, 1, 1234, "Topo", "Tile", "Fam"}),
                                              segmentRecord({7, 7, 1, "Lost", "a", "b"}),
                                              segmentRecord({8, 8, 2, "Lost2", "c", "d"})}));
        dialogs.answers.push_back(dir.filePath("sel.gdb"));
        w<QPushButton>("cmdLoadList")->click();
        const MapGrid& g = window->grid();
        QCOMPARE(g.rowCount(), 3);
        QCOMPARE(g.row(0).tick, TickState::Unticked);
        QCOMPARE(g.row(0).bytes, QString("700"));
        QCOMPARE(g.row(1).tick, TickState::Missing);
        // One message for both unresolved records, naming the first one, 'Lost'.
        QCOMPARE(dialogs.messages.size(), 1);
        QVERIFY(dialogs.messages[0].text.startsWith("Map Locations for 'Lost' in the .GDB file cannot be found.\r\n"));

        dialogs.messages.clear();
        // An empty file is not a list file, so readListFile hands it to the GDB import, which
        // reports "Empty file".
        writeFile(dir.filePath("empty.gdb"), "");
        window->readListFile(dir.filePath("empty.gdb"));
        QCOMPARE(dialogs.messages.size(), 1);
        QCOMPARE(dialogs.messages[0].text, QString("Empty file"));
    }

    // Builds the real message boxes without showing them, checking text, title, icon and buttons.
    void realMessageBoxesShowTheirTextAsPlainText()
    {
        // A GDB product name lands in the location message; markup in it stays text.
        const QString quoted = locationMessageText("<img src=\"/etc/hostname\"><b>Topo</b>");
        struct Case {
            MessageIcon icon;
            QMessageBox::Icon shown;
            QString title;
            QString text;
        } cases[] = {
            {MessageIcon::Exclamation, QMessageBox::Warning, "KELVANE", quoted},
            {MessageIcon::Exclamation, QMessageBox::Warning, "KELVANE", "Invalid File              "},
            {MessageIcon::Information, QMessageBox::Information, "Search Result", "Nothing Found      "},
            {MessageIcon::None, QMessageBox::NoIcon, "kelvane", "Empty file"},
        };
        for (const Case& c : cases) {
            // Plain-text format keeps the markup in the product name literal, so the text shown
            // equals the text given; each box offers only OK.
            std::unique_ptr<QMessageBox> box = QtDialogs::messageBox(c.icon, c.title, c.text);
            QCOMPARE(box->textFormat(), Qt::PlainText);
            QCOMPARE(box->text(), c.text);
            QCOMPARE(box->windowTitle(), c.title);
            QCOMPARE(box->icon(), c.shown);
            QCOMPARE(box->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
        }
    }

    // startUp must read the family list before loading the command line's file, or this tile would
    // come up Missing.
    void aGdbOnTheCommandLineFindsTilesThroughTheFamilyList()
    {
        // The tile's folder is known only under a family found by its ID, so the
        // family list must be read before the command line's file is loaded.
        const QString prefix = dir.filePath("prefix");
        makeWinePrefix(prefix, "[Software\\\\Garmin\\\\MapSource\\\\Families\\\\Hidden Family] 1\n\"ID\"=hex:2c,01\n\n"
                               "[Software\\\\Garmin\\\\MapSource\\\\Families\\\\Hidden Family\\\\9] 1\n"
                               "\"Loc\"=\"C:\\\\Garmin\\\\Topo\"\n");
        QDir().mkpath(prefix + "/drive_c/Garmin/Topo");
        writeImg(prefix + "/drive_c/Garmin/Topo/00001234.img", "x", "", 0, 700);
        registry = std::make_unique<RegistryBackend>(prefix + "/system.reg", dir.filePath("store.reg"));
        window = std::make_unique<MainWindow>(dialogs, *registry, WinePrefix(prefix), dir.filePath("bin"));
        writeFile(dir.filePath("sel.gdb"),
                  withRecords(gpsbabelGdb(), {segmentRecord({9, 300, 1234, "y", "By ID", "n"})}));
        // The file name is passed as the command line, so startUp loads it itself.
        window->startUp(dir.filePath("sel.gdb"));
        QCOMPARE(window->grid().rowCount(), 1);
        QCOMPARE(window->grid().row(0).tick, TickState::Unticked);
        QVERIFY(dialogs.messages.isEmpty());
    }

    // A quoted path containing a space is loaded once startUp strips the surrounding double
    // quotes.
    void commandLineNamesAListToLoad()
    {
        // The "kelvane usb" header picks the USB option.
        writeFile(dir.filePath("with space.kvl"), "kelvane usb\r\n" + mapsFolder().toUtf8() + "a.img\r\n");
        window->startUp("\"" + dir.filePath("with space.kvl") + "\"");
        QCOMPARE(window->grid().rowCount(), 1);
        QVERIFY(w<QRadioButton>("optUSB")->isChecked());
        // The header names no COM port, so the port list stays on COM1.
        QCOMPARE(w<QComboBox>("cboCOM")->currentText(), QString("COM1"));
    }
};

// QTEST_MAIN creates the application and runs each private slot as a test; the moc include is
// needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
