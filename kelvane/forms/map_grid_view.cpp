#include "map_grid_view.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>

#include "map_row.h"

TickDelegate::TickDelegate(const QLabel* unchecked, const QLabel* checked, const QLabel* noFile, QObject* parent)
    : QStyledItemDelegate(parent), unchecked_(unchecked), checked_(checked), noFile_(noFile) {}

void TickDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QStyleOptionViewItem plain = option;
  initStyleOption(&plain, index);
  plain.text.clear();  // the tick text only orders the rows; the picture shows the state
  QStyledItemDelegate::paint(painter, plain, QModelIndex());
  const QLabel* source = unchecked_;
  switch (TickState(index.data(Qt::UserRole).toInt())) {
    case TickState::Ticked: source = checked_; break;
    case TickState::Missing: source = noFile_; break;
    case TickState::Unticked: break;
  }
  const QPixmap pm = source->pixmap();
  const QPoint at(option.rect.x() + (option.rect.width() - pm.width()) / 2,
                  option.rect.y() + (option.rect.height() - pm.height()) / 2);
  painter->drawPixmap(at, pm);
}

MapGridView::MapGridView(QWidget* parent) : QTableView(parent) {
  setObjectName(QStringLiteral("MSFlexGrid1"));
  setFont(QFont(QStringLiteral("Verdana"), 8));
  verticalHeader()->hide();
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(17);
  horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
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
}

void MapGridView::setColumnWidthTwips(int column, int twips) { setColumnWidth(column, pixelsOf(twips)); }

bool MapGridView::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonRelease)
    return QTableView::eventFilter(watched, event);
  auto* mouse = static_cast<QMouseEvent*>(event);
  const QPoint pos = mouse->position().toPoint();
  int row = -1, column = -1;
  if (watched == horizontalHeader()->viewport()) {
    row = 0;
    column = horizontalHeader()->logicalIndexAt(pos.x());
  } else if (watched == viewport()) {
    const int r = rowAt(pos.y());
    row = r < 0 ? -1 : r + 1;
    column = columnAt(pos.x());
    if (event->type() == QEvent::MouseButtonPress && r >= 0 && column >= 0) setCurrentIndex(model()->index(r, column));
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
