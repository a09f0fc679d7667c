// The Make Maps window without running a tool: every control and figure has a name a screen
// reader reads and a place in the keyboard's order, the IDs shown are free of the receiver's
// maps and of earlier builds, and a box drawn on the map in build mode fills in the box and
// ticks nothing.
#include <QAccessible>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "kelvane/forms/main_window.h"
#include "kelvane/forms/make_maps_dialog.h"
#include "kelvane/forms/testing/fake_dialogs.h"
#include "kelvane/platform/registry_backend.h"

// Each test builds its own Rig, so no registry, builds folder or window carries over between
// tests.
class MakeMapsDialogTest : public QObject {
    Q_OBJECT
private:
    // Members are built in declaration order, so dir exists before the registry, the window and
    // root take paths inside it.
    struct Rig {
        QTemporaryDir dir;
        FakeDialogs dialogs;
        RegistryBackend registry{dir.filePath("prefix/system.reg"), dir.filePath("store.reg")};
        MainWindow window{dialogs, registry, WinePrefix(dir.filePath("prefix")), dir.filePath("bin")};
        MakeMapsDialog* make = nullptr;
        QString root = dir.filePath("Built maps");

        // Opens the dialog through the main window's menu action and points it at the rig's builds
        // root. It passes the given receiver IDs and no known memory, then refreshes so the ID
        // label counts both. Returns false if no dialog appears or it is never exposed.
        bool open(const QStringList& receiverIds = {})
        {
            window.show();
            window.findChild<QAction*>("mnuMakeMaps")->trigger();
            make = window.makeMapsDialog();
            if (!make)
                return false;
            make->setBuildsRoot(root);
            make->setReceiver([receiverIds] { return receiverIds; }, [] { return std::optional<qint64>(); });
            make->refresh();
            return QTest::qWaitForWindowExposed(make);
        }
    };

private slots:
    void everyControlAndFigureIsNamedAndReachedByTab()
    {
        Rig rig;
        QVERIFY(rig.open());
        QSet<QWidget*> focusable;
        for (QWidget* w : rig.make->findChildren<QWidget*>()) {
            // Labels named lbl… are figures that must be named even without focus; progress bars
            // are checked too, and other unfocusable widgets are skipped.
            const bool figure = qobject_cast<QLabel*>(w) && w->objectName().startsWith("lbl");
            if (w->focusPolicy() == Qt::NoFocus && !figure && !qobject_cast<QProgressBar*>(w))
                continue;
            if (w->objectName().startsWith("qt_"))  // a spin box's own line edit
                continue;
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
            QVERIFY(a);
            QVERIFY2(!a->text(QAccessible::Name).isEmpty(), qPrintable(w->objectName()));
            // Only widgets that take Tab focus must turn up in the chain walk below.
            if (w->focusPolicy() & Qt::TabFocus)
                focusable.insert(w);
        }
        // From the extract, Tab reaches every control and figure and comes back.
        QWidget* first = rig.make->findChild<QWidget*>("txtExtract");
        QSet<QWidget*> reached;
        QWidget* w = first;
        do {
            reached.insert(w);
            w = w->nextInFocusChain();
        } while (w != first && reached.size() < 500);
        for (QWidget* f : focusable)
            QVERIFY2(reached.contains(f), qPrintable(f->objectName()));
        // Named outright so the test fails when one of these loses Tab focus, not only when it is
        // missing from the chain.
        for (const char* name : {"cmdBuild", "cmdCancel", "lblIds", "lblStage", "spnNorth", "cboWidth"})
            QVERIFY2(reached.contains(rig.make->findChild<QWidget*>(name)), name);
    }

    void theIdsShownAreFreeOfTheReceiverAndEarlierBuilds()
    {
        Rig rig;
        // An earlier build took 70000001 and 70000002; the receiver lists 70000003.
        QVERIFY(QDir().mkpath(rig.root + "/2026-12-16 box"));
        QFile record(rig.root + "/2026-12-16 box/.kelvane-build");
        QVERIFY(record.open(QIODevice::WriteOnly));
        record.write("0123abcd\n70000001.img\n70000002.img\n");
        record.close();
        // The receiver's 12345678 does not move the range, which starts right after 70000003.
        QVERIFY(rig.open({"70000003", "12345678"}));
        QCOMPARE(rig.make->idRange()->first, 70000004u);
        // A run of 1000 IDs: 70000004 to 70001003.
        QCOMPARE(rig.make->findChild<QLabel*>("lblIds")->text(), QString("70000004 to 70001003"));
    }

    void aBoxDrawnInBuildModeFillsTheBoxAndTicksNothing()
    {
        Rig rig;
        QVERIFY(rig.open());
        MapView* view = rig.window.mapView();
        // boxSelected is the view's tick signal; it has to stay silent for a box drawn in build
        // mode.
        QSignalSpy ticked(view, &MapView::boxSelected);
        auto* draw = rig.make->findChild<QPushButton*>("cmdDrawBox");
        rig.make->findChild<QRadioButton*>("optBox")->setChecked(true);
        draw->click();
        QVERIFY(view->buildBoxMode());
        const QPoint from(40, 40), to(140, 120);
        QTest::mousePress(view, Qt::LeftButton, Qt::ShiftModifier, from);
        // A move with the left button held and Shift is sent between press and release, so the
        // view sees a drag.
        QMouseEvent move(QEvent::MouseMove, QPointF(to), view->mapToGlobal(QPointF(to)), Qt::NoButton, Qt::LeftButton,
                         Qt::ShiftModifier);
        QApplication::sendEvent(view, &move);
        QTest::mouseRelease(view, Qt::LeftButton, Qt::ShiftModifier, to);
        QVERIFY(ticked.isEmpty());
        // One drawn box ends build mode and releases the Draw Box button.
        QVERIFY(!view->buildBoxMode());
        QVERIFY(!draw->isChecked());
        const QPointF nw = view->viewport().toWorld(QPointF(from)), se = view->viewport().toWorld(QPointF(to));
        // Expected edges are the drag's world corners rounded to five decimals, as the spin boxes
        // store them. Latitude is only checked for order, since it passes through latitudeOf().
        QCOMPARE(rig.make->findChild<QDoubleSpinBox*>("spnWest")->value(), std::round(nw.x() * 1e5) / 1e5);
        QCOMPARE(rig.make->findChild<QDoubleSpinBox*>("spnEast")->value(), std::round(se.x() * 1e5) / 1e5);
        QVERIFY(rig.make->findChild<QDoubleSpinBox*>("spnNorth")->value() >
                rig.make->findChild<QDoubleSpinBox*>("spnSouth")->value());
    }
};

QTEST_MAIN(MakeMapsDialogTest)
#include "make_maps_dialog_test.moc"
