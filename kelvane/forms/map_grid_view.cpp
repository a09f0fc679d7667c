#include "kelvane/forms/map_grid_view.h"

#include <QAccessible>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <cstdlib>

#include "kelvane/forms/map_grid_accessible.h"
#include "kelvane/maplist/map_row.h"

TickDelegate::TickDelegate(const QLabel* unchecked, const QLabel* checked, const QLabel* noFile, QObject* parent)
    : QStyledItemDelegate(parent), unchecked_(unchecked), checked_(checked), noFile_(noFile)
{}

void TickDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem plain = option;
    initStyleOption(&plain, index);
    plain.text.clear();  // the tick text only orders the rows; the picture shows the state
    plain.features &= ~QStyleOptionViewItem::HasCheckIndicator;  // the check state is for assistive tools
    QStyledItemDelegate::paint(painter, plain, QModelIndex());
    const QLabel* source = unchecked_;
    switch (TickState(index.data(Qt::UserRole).toInt())) {
    case TickState::Ticked:
        source = checked_;
        break;
    case TickState::Missing:
        source = noFile_;
        break;
    case TickState::Unticked:
        break;
    }
    const QPixmap pm = source->pixmap();
    const QPoint at(option.rect.x() + (option.rect.width() - pm.width()) / 2,
                    option.rect.y() + (option.rect.height() - pm.height()) / 2);
    painter->drawPixmap(at, pm);
}

MapGridView::MapGridView(QWidget* parent) : QTableView(parent)
{
    setObjectName(QStringLiteral("MSFlexGrid1"));
    setFont(QFont(QStringLiteral("Verdana"), 8));
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(17);
    // Columns can be widened by dragging a header edge, so a long name can be read whole.
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    horizontalHeader()->setMinimumSectionSize(1);  // the tick column is narrower than the style minimum
    horizontalHeader()->setSectionsClickable(false);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setWordWrap(false);
    setTextElideMode(Qt::ElideNone);  // cells clip their text, as a grid does
    setSortingEnabled(false);
    viewport()->installEventFilter(this);
    horizontalHeader()->viewport()->installEventFilter(this);
    static const bool accessibleGrid = [] {
        QAccessible::installFactory(&MapGridAccessible::create);
        return true;
    }();
    Q_UNUSED(accessibleGrid);
}

void MapGridView::setModel(QAbstractItemModel* model)
{
    QTableView::setModel(model);
    horizontalHeader()->setSectionResizeMode(0, QHeaderView::Fixed);  // the tick pictures need no more room
}

int MapGridView::resizeHandleAt(int x) const
{
    const QHeaderView* h = horizontalHeader();
    const int grip = h->style()->pixelMetric(QStyle::PM_HeaderGripMargin, nullptr, h);
    for (int c = 0; c < h->count(); ++c) {
        const int edge = h->sectionViewportPosition(c) + h->sectionSize(c);
        if (std::abs(x - edge) <= grip && h->sectionResizeMode(c) == QHeaderView::Interactive)
            return c;
    }
    return -1;
}

void MapGridView::keyPressEvent(QKeyEvent* event)
{
    // Space ticks the current row as a click on its box does; the arrow keys move as usual.
    if (event->key() == Qt::Key_Space && !(event->modifiers() & ~Qt::KeypadModifier) && currentIndex().isValid()) {
        emit tickRequested(currentIndex().row() + 1);
        return;
    }
    QTableView::keyPressEvent(event);
}

void MapGridView::setColumnWidthTwips(int column, int twips)
{
    setColumnWidth(column, pixelsOf(twips));
}

bool MapGridView::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    const bool onHeader = watched == horizontalHeader()->viewport();
    if (onHeader && (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) &&
        resizeHandleAt(static_cast<QMouseEvent*>(event)->position().toPoint().x()) >= 0) {
        resizing_ = true;  // the header drags the edge (or fits the column on a double click)
        return QTableView::eventFilter(watched, event);
    }
    if (onHeader && type == QEvent::MouseButtonRelease && resizing_) {
        resizing_ = false;
        return QTableView::eventFilter(watched, event);
    }
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease)
        return QTableView::eventFilter(watched, event);
    auto* mouse = static_cast<QMouseEvent*>(event);
    const QPoint pos = mouse->position().toPoint();
    int row = -1, column = -1;
    if (onHeader) {
        row = 0;
        column = horizontalHeader()->logicalIndexAt(pos.x());
    } else if (watched == viewport()) {
        const int r = rowAt(pos.y());
        row = r < 0 ? -1 : r + 1;
        column = columnAt(pos.x());
        if (event->type() == QEvent::MouseButtonPress && r >= 0 && column >= 0)
            setCurrentIndex(model()->index(r, column));
    } else {
        return QTableView::eventFilter(watched, event);
    }
    if (event->type() == QEvent::MouseButtonPress) {
        emit mouseDown(mouse->button(), mouse->modifiers(), row, column);
        return true;  // the handlers decide what a press does, not the table's own selection
    }
    emit mouseUp(mouse->button(), mouse->modifiers(), row, column);
    return true;
}
