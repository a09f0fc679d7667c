#pragma once
// The view of the map grid (MSFlexGrid1): a table with one header row whose tick column
// shows the tick pictures. It reports presses and releases with the grid row under the
// pointer: 0 for the header row, 1 and up for map rows, -1 below the last row.

#include <QLabel>
#include <QStyledItemDelegate>
#include <QTableView>

#include "kelvane/forms/form_layout.h"

class TickDelegate : public QStyledItemDelegate {
public:
    TickDelegate(const QLabel* unchecked, const QLabel* checked, const QLabel* noFile, QObject* parent);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    const QLabel* unchecked_;
    const QLabel* checked_;
    const QLabel* noFile_;
};

class MapGridView : public QTableView {
    Q_OBJECT
public:
    explicit MapGridView(QWidget* parent = nullptr);
    void setModel(QAbstractItemModel* model) override;
    // Column widths come in twips: 15 to the pixel.
    void setColumnWidthTwips(int column, int twips);
    static int pixelsOf(int twips) { return form_layout::pixelsOf(twips); }

    // What Space and the accessibility actions ask for: the map row `row` (counted from 1)
    // ticked or unticked, and a sort by `column` as a click on its header gives.
    void requestTick(int row) { emit tickRequested(row); }
    void pressHeader(int column) { emit mouseUp(Qt::LeftButton, Qt::NoModifier, 0, column); }

signals:
    void mouseDown(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, int row, int column);
    void mouseUp(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, int row, int column);
    void tickRequested(int row);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // The column whose right edge lies under `x` of the header, when the user may drag it.
    int resizeHandleAt(int x) const;
    bool resizing_ = false;  // a drag on a header edge: the header's own, no sort
};
