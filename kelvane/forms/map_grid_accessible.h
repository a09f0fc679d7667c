#pragma once
// What assistive tools see of the map grid: a table whose cells read their text and
// state from the model (the tick cell is checkable and says "ticked", "not ticked" or
// "missing"), and whose "Toggle" action ticks a row as Space does. Qt's own table
// interface would offer "Toggle" too, but only to select the cell, which ticks nothing.
//
// Children are laid out as Qt lays out a table view's, so the focus and selection
// events the view sends name the right cell: one row of column headers, then one row
// per map row, each row led by its (hidden) row header.

#include <QAccessibleWidget>
#include <QHash>
#include <QPointer>

class MapGridView;

class MapGridAccessible : public QAccessibleWidget, public QAccessibleTableInterface {
public:
    explicit MapGridAccessible(MapGridView* view);
    ~MapGridAccessible() override;
    // For QAccessible::installFactory.
    static QAccessibleInterface* create(const QString& className, QObject* object);

    void* interface_cast(QAccessible::InterfaceType type) override;
    QAccessible::Role role() const override { return QAccessible::Table; }
    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;

    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    QAccessibleInterface* cellAt(int row, int column) const override;
    int selectedCellCount() const override;
    QList<QAccessibleInterface*> selectedCells() const override;
    QString columnDescription(int column) const override;
    QString rowDescription(int) const override { return {}; }
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override { return 0; }
    int columnCount() const override;
    int rowCount() const override;
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override { return {}; }
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int) const override { return false; }
    // Selection is the grid's own business; ticking is what "Toggle" does.
    bool selectRow(int) override { return false; }
    bool selectColumn(int) override { return false; }
    bool unselectRow(int) override { return false; }
    bool unselectColumn(int) override { return false; }
    void modelChange(QAccessibleTableModelChangeEvent* event) override;

private:
    MapGridView* view() const;
    // Row or column -1 names a header: (-1, c) a column header, (r, -1) a row header.
    QAccessibleInterface* cell(int row, int column) const;
    void dropCells();

    mutable QHash<QPair<int, int>, QAccessible::Id> cells_;
};
