// The map list's commands, as a table of what was on offer, what happened and what is on
// offer after it. Buttons are written as letters: a Select All, n Select None, s Save,
// c Clear, f the Search menu.
#include "kelvane/control/list_rules_test.h"

#include <QtTest>

Q_DECLARE_METATYPE(ListEvent)

namespace {

ListButtons buttons(const QString& letters)
{
    ListButtons b;
    b.selectAll = letters.contains(u'a');
    b.selectNone = letters.contains(u'n');
    b.saveList = letters.contains(u's');
    b.clearGrid = letters.contains(u'c');
    b.search = letters.contains(u'f');
    return b;
}

QString letters(const ListButtons& b)
{
    QString out;
    for (auto [on, letter] : {std::pair{b.selectAll, u'a'},
                              {b.selectNone, u'n'},
                              {b.saveList, u's'},
                              {b.clearGrid, u'c'},
                              {b.search, u'f'}})
        if (on)
            out += QChar(letter);
    return out;
}

}  // namespace

void ListRulesTest::buttonsAfterEachEvent_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<ListEvent>("event");
    QTest::addColumn<int>("selected");
    QTest::addColumn<QString>("after");
    using enum ListEvent;
    QTest::newRow("start: only the load commands") << "ansc" << Start << 0 << "";
    QTest::newRow("rows added") << "" << RowsAdded << 0 << "acf";
    QTest::newRow("rows added keep the ticks' commands") << "nscf" << RowsAdded << 2 << "anscf";
    QTest::newRow("an empty folder: Clear and Search only") << "" << NothingAdded << 0 << "cf";
    QTest::newRow("select all") << "acf" << SelectAll << 3 << "nscf";
    QTest::newRow("select none") << "nscf" << SelectNone << 0 << "acf";
    QTest::newRow("clear") << "anscf" << Clear << 0 << "";
    QTest::newRow("first tick") << "acf" << Toggled << 1 << "anscf";
    QTest::newRow("after select all, an untick offers it again") << "nscf" << Toggled << 2 << "anscf";
    QTest::newRow("last untick") << "anscf" << Toggled << 0 << "acf";
    QTest::newRow("a press elsewhere with ticks") << "nscf" << Touched << 3 << "anscf";
    QTest::newRow("a press elsewhere without ticks changes nothing") << "cf" << Touched << 0 << "cf";
    QTest::newRow("a search that ticked") << "acf" << Touched << 2 << "anscf";
}

void ListRulesTest::buttonsAfterEachEvent()
{
    QFETCH(QString, before);
    QFETCH(ListEvent, event);
    QFETCH(int, selected);
    QTEST(letters(listRules(buttons(before), event, selected)), "after");
}

void ListRulesTest::aSessionFromStartToClear()
{
    // Load, tick two, Select All, untick one, Select None, Clear: as the window goes.
    const std::pair<ListEvent, int> steps[] = {
        {ListEvent::Start, 0},     {ListEvent::RowsAdded, 0}, {ListEvent::Toggled, 1},    {ListEvent::Toggled, 2},
        {ListEvent::SelectAll, 3}, {ListEvent::Toggled, 2},   {ListEvent::SelectNone, 0}, {ListEvent::Clear, 0}};
    const char* expected[] = {"", "acf", "anscf", "anscf", "nscf", "anscf", "acf", ""};
    ListButtons b;
    for (size_t i = 0; i < std::size(steps); ++i) {
        b = listRules(b, steps[i].first, steps[i].second);
        QCOMPARE(letters(b), QString::fromLatin1(expected[i]));
    }
}
