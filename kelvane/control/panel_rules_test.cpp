// The uploader panel's rules, as a table of the user's choices and what the window shows.
#include "kelvane/control/panel_rules_test.h"

#include <QtTest>

// Q_DECLARE_METATYPE lets the QTest columns and QFETCH carry these enums as QVariant data; without
// it addColumn<Uploader> and QFETCH(Uploader, ...) would not compile.
Q_DECLARE_METATYPE(Uploader)
Q_DECLARE_METATYPE(PortKind)
Q_DECLARE_METATYPE(ActionMode)

namespace {
// T and T20 only shorten the table rows below.
constexpr Uploader T = Uploader::Trevask;
constexpr Uploader T20 = Uploader::Trevask20;
}  // namespace

// Each row is one PanelState (uploader, port kind, create-file box, debug mode, selected count)
// followed by the expected action mode and five enabled flags; mapsetChecked stays false in every
// row.
void PanelRulesTest::modeAndEnabling_data()
{
    QTest::addColumn<Uploader>("uploader");
    QTest::addColumn<PortKind>("port");
    QTest::addColumn<bool>("createFile");
    QTest::addColumn<bool>("debug");
    QTest::addColumn<int>("selected");
    QTest::addColumn<ActionMode>("mode");
    QTest::addColumn<bool>("actions");
    QTest::addColumn<bool>("erase");
    QTest::addColumn<bool>("test");
    QTest::addColumn<bool>("speed");
    QTest::addColumn<bool>("portList");

    using enum PortKind;
    using enum ActionMode;
    // With no port kind chosen there is no action, erase or test and no port list, yet the speed
    // frame is enabled under trevask, unlike USB under trevask20.
    QTest::newRow("trevask at start: nothing to run yet")
        << T << None << false << false << 2 << Upload << false << false << false << true << false;
    QTest::newRow("trevask COM with maps")
        << T << Com << false << false << 2 << Upload << true << true << true << true << true;
    QTest::newRow("trevask COM without maps")
        << T << Com << false << false << 0 << Upload << false << true << true << true << true;
    // Under trevask, Folder/Card copies but disables erase and test; the trevask20 Folder/Card row
    // below keeps erase enabled.
    QTest::newRow("trevask Folder/Card copies")
        << T << Mem << false << false << 1 << CopyToFolder << true << false << false << false << false;
    QTest::newRow("trevask ignores create file")
        << T << Com << true << false << 1 << Upload << true << true << true << true << true;
    QTest::newRow("trevask20 Auto at start")
        << T20 << Auto << false << false << 0 << Upload << false << true << true << true << false;
    QTest::newRow("trevask20 USB has no speed")
        << T20 << Usb << false << false << 1 << Upload << true << true << true << false << false;
    QTest::newRow("trevask20 Folder/Card copies")
        << T20 << Mem << false << false << 1 << CopyToFolder << true << true << false << false << false;
    // Together these rows fix the precedence of the button: debug over create file, create file
    // over copy or upload.
    QTest::newRow("trevask20 create file wins over copy")
        << T20 << Mem << true << false << 1 << CreateFile << true << true << false << false << false;
    QTest::newRow("trevask20 create file on COM")
        << T20 << Com << true << false << 1 << CreateFile << true << true << true << true << true;
    QTest::newRow("debug wins over create file")
        << T20 << Com << true << true << 1 << Debug << true << true << true << true << true;
    QTest::newRow("debug wins over upload")
        << T << Com << false << true << 1 << Debug << true << true << true << true << true;
}

// The state is built field by field, not through withPort or withUploader, so no transition rule
// (such as debug going off on Folder/Card) applies here; QTEST compares each field with the row's
// column of that name.
void PanelRulesTest::modeAndEnabling()
{
    QFETCH(Uploader, uploader);
    QFETCH(PortKind, port);
    QFETCH(bool, createFile);
    QFETCH(bool, debug);
    QFETCH(int, selected);
    PanelState s;
    s.uploader = uploader;
    s.port = port;
    s.createFileChecked = createFile;
    s.debugMode = debug;
    s.selectedCount = selected;
    const PanelRules r = panelRules(s);
    QTEST(r.mode, "mode");
    QTEST(r.actionsEnabled, "actions");
    QTEST(r.eraseEnabled, "erase");
    QTEST(r.testConnectionEnabled, "test");
    QTEST(r.speedEnabled, "speed");
    QTEST(r.portListEnabled, "portList");
}

// Both map-set states start from the default state, trevask with no port kind; the memory option
// is enabled under both uploaders, while the name box follows the check box only under trevask20.
void PanelRulesTest::optionsBelongingToTrevask20()
{
    for (bool mapset : {false, true}) {
        PanelState s;
        s.mapsetChecked = mapset;
        const PanelRules t = panelRules(s);
        QVERIFY(!t.autoEnabled && !t.usbEnabled && !t.mapsetEnabled && !t.mapsetNameEnabled && !t.createFileVisible);
        QVERIFY(t.memEnabled);
        const PanelRules t20 = panelRules(s.withUploader(T20));
        QVERIFY(t20.autoEnabled && t20.usbEnabled && t20.mapsetEnabled && t20.createFileVisible && t20.memEnabled);
        QCOMPARE(t20.mapsetNameEnabled, mapset);
    }
}

// The first three columns are the state before the switch, the fourth the uploader switched to,
// the last two the expected port kind and debug mode after.
void PanelRulesTest::transitions_data()
{
    QTest::addColumn<Uploader>("uploader");
    QTest::addColumn<PortKind>("port");
    QTest::addColumn<bool>("debug");
    QTest::addColumn<Uploader>("switchTo");
    QTest::addColumn<PortKind>("portAfter");
    QTest::addColumn<bool>("debugAfter");
    using enum PortKind;
    QTest::newRow("to trevask from Auto: no port kind") << T20 << Auto << false << T << None << false;
    // Debug mode comes through a switch unchanged, even when the port kind is cleared.
    QTest::newRow("to trevask from USB: no port kind") << T20 << Usb << true << T << None << true;
    QTest::newRow("to trevask keeps COM") << T20 << Com << false << T << Com << false;
    QTest::newRow("to trevask keeps Folder/Card") << T20 << Mem << false << T << Mem << false;
    QTest::newRow("to trevask20 keeps the port kind") << T << Com << true << T20 << Com << true;
}

// Only the port kind and debug mode of the new state are checked, not the panel rules.
void PanelRulesTest::transitions()
{
    QFETCH(Uploader, uploader);
    QFETCH(PortKind, port);
    QFETCH(bool, debug);
    QFETCH(Uploader, switchTo);
    PanelState s;
    s.uploader = uploader;
    s.port = port;
    s.debugMode = debug;
    const PanelState after = s.withUploader(switchTo);
    QTEST(after.port, "portAfter");
    QTEST(after.debugMode, "debugAfter");
}

// Debug stays on after choosing COM but goes off on Folder/Card; going back to COM re-enables the
// debug menu though debugMode stays false, so the menu follows the port kind, not the flag.
void PanelRulesTest::folderCardSwitchesDebugOff()
{
    PanelState s;
    s.debugMode = true;
    s.selectedCount = 1;
    QVERIFY(s.withPort(PortKind::Com).debugMode);
    const PanelState mem = s.withPort(PortKind::Mem);
    QVERIFY(!mem.debugMode);
    QCOMPARE(panelRules(mem).mode, ActionMode::CopyToFolder);
    QVERIFY(!panelRules(mem).debugMenuEnabled);
    QVERIFY(panelRules(mem.withPort(PortKind::Com)).debugMenuEnabled);
}
