#include "kelvane/forms/map_grid_accessible.h"

#include <QHeaderView>

#include "kelvane/forms/map_grid_view.h"
#include "kelvane/maplist/map_grid.h"

namespace {

// One cell of the grid, a column header or a row header, by position: after a sort the
// same position reads the row that is there now.
class MapGridCell : public QAccessibleInterface,
                    public QAccessibleTableCellInterface,
                    public QAccessibleActionInterface {
public:
    MapGridCell(MapGridView* view, int row, int column) : view_(view), row_(row), column_(column) {}

    bool isValid() const override
    {
        if (!view_ || !view_->model())
            return false;
        const QAbstractItemModel* m = view_->model();
        return row_ >= -1 && row_ < m->rowCount() && column_ >= -1 && column_ < m->columnCount();
    }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return view_ ? view_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(view_.data()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    void setText(QAccessible::Text, const QString&) override {}

    QAccessible::Role role() const override
    {
        if (row_ < 0)
            return QAccessible::ColumnHeader;
        if (column_ < 0)
            return QAccessible::RowHeader;
        return QAccessible::Cell;
    }

    QString text(QAccessible::Text t) const override
    {
        if (!isValid() || (t != QAccessible::Name && t != QAccessible::Description))
            return {};
        const QAbstractItemModel* m = view_->model();
        if (row_ < 0 && column_ < 0)
            return {};  // the corner
        if (t == QAccessible::Description) {
            if (row_ < 0)
                return m->headerData(column_, Qt::Horizontal, Qt::AccessibleDescriptionRole).toString();
            if (column_ < 0)
                return {};
            return index().data(Qt::AccessibleDescriptionRole).toString();
        }
        QVariant v;
        if (row_ < 0) {
            v = m->headerData(column_, Qt::Horizontal, Qt::AccessibleTextRole);
            if (v.toString().isEmpty())
                v = m->headerData(column_, Qt::Horizontal, Qt::DisplayRole);
        } else if (column_ < 0) {
            v = m->headerData(row_, Qt::Vertical, Qt::DisplayRole);
        } else {
            v = index().data(Qt::AccessibleTextRole);
            if (v.toString().isEmpty())
                v = index().data(Qt::DisplayRole);
        }
        return v.toString();
    }

    QRect rect() const override
    {
        if (!isValid())
            return {};
        if (row_ < 0 || column_ < 0) {
            const QHeaderView* h = row_ < 0 ? view_->horizontalHeader() : view_->verticalHeader();
            if (h->isHidden() || (row_ < 0 && column_ < 0))
                return {};
            const int at = h->sectionViewportPosition(row_ < 0 ? column_ : row_);
            const int size = h->sectionSize(row_ < 0 ? column_ : row_);
            const QPoint origin = h->viewport()->mapToGlobal(QPoint(0, 0));
            return row_ < 0 ? QRect(origin.x() + at, origin.y(), size, h->height())
                            : QRect(origin.x(), origin.y() + at, h->width(), size);
        }
        QRect r = view_->visualRect(index());
        if (r.isNull())
            return r;
        return r.translated(view_->viewport()->mapToGlobal(QPoint(0, 0)));
    }

    QAccessible::State state() const override
    {
        QAccessible::State st;
        if (!isValid()) {
            st.invalid = true;
            return st;
        }
        const QRect r = rect();
        const QRect shown(view_->viewport()->mapToGlobal(QPoint(0, 0)), view_->viewport()->size());
        if (row_ < 0 || column_ < 0) {
            if (r.isNull())
                st.invisible = true;
            return st;
        }
        if (r.isNull() || !shown.intersects(r))
            st.invisible = true;
        const QModelIndex i = index();
        st.selectable = true;
        st.focusable = true;
        st.selected = view_->selectionModel()->isSelected(i);
        st.focused = view_->currentIndex() == i;
        const QVariant check = i.data(Qt::CheckStateRole);
        st.checkable = (i.flags() & Qt::ItemIsUserCheckable) && check.isValid();
        st.checked = check.isValid() && check.toInt() == Qt::Checked;
        return st;
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TableCellInterface)
            return static_cast<QAccessibleTableCellInterface*>(this);
        if (type == QAccessible::ActionInterface)
            return static_cast<QAccessibleActionInterface*>(this);
        return nullptr;
    }

    // QAccessibleTableCellInterface
    bool isSelected() const override { return isValid() && row_ >= 0 && column_ >= 0 && state().selected; }
    QList<QAccessibleInterface*> columnHeaderCells() const override
    {
        auto* table = QAccessible::queryAccessibleInterface(view_.data());
        if (!table || column_ < 0)
            return {};
        return {table->child(column_ + 1)};  // the header row comes first, led by the corner
    }
    QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return column_; }
    int rowIndex() const override { return row_; }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface* table() const override { return parent(); }

    // QAccessibleActionInterface: "Toggle" ticks a map row as Space does; "Press" on a
    // column header sorts by it as a click does.
    QStringList actionNames() const override
    {
        if (!isValid() || column_ < 0)
            return {};
        if (row_ < 0)
            return {pressAction()};
        // A Missing row cannot be ticked, so it offers nothing.
        const QModelIndex tick = view_->model()->index(row_, MapGrid::TickColumn);
        if (!(tick.flags() & Qt::ItemIsUserCheckable))
            return {};
        return {toggleAction()};
    }
    void doAction(const QString& name) override
    {
        if (!isValid() || column_ < 0)
            return;
        if (row_ < 0 && name == pressAction())
            view_->pressHeader(column_);
        else if (row_ >= 0 && name == toggleAction())
            view_->requestTick(row_ + 1);
    }
    QStringList keyBindingsForAction(const QString& name) const override
    {
        if (row_ >= 0 && name == toggleAction())
            return {QStringLiteral("Space")};
        return {};
    }

private:
    QModelIndex index() const { return view_->model()->index(row_, column_); }

    QPointer<MapGridView> view_;
    int row_, column_;
};

}  // namespace

MapGridAccessible::MapGridAccessible(MapGridView* view) : QAccessibleWidget(view, QAccessible::Table) {}

MapGridAccessible::~MapGridAccessible()
{
    dropCells();
}

QAccessibleInterface* MapGridAccessible::create(const QString& className, QObject* object)
{
    if (className == QLatin1String("MapGridView") && object && object->isWidgetType())
        return new MapGridAccessible(static_cast<MapGridView*>(object));
    return nullptr;
}

MapGridView* MapGridAccessible::view() const
{
    return static_cast<MapGridView*>(widget());
}

void* MapGridAccessible::interface_cast(QAccessible::InterfaceType type)
{
    if (type == QAccessible::TableInterface)
        return static_cast<QAccessibleTableInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

int MapGridAccessible::columnCount() const
{
    return view()->model() ? view()->model()->columnCount() : 0;
}
int MapGridAccessible::rowCount() const
{
    return view()->model() ? view()->model()->rowCount() : 0;
}

int MapGridAccessible::childCount() const
{
    return (rowCount() + 1) * (columnCount() + 1);
}

QAccessibleInterface* MapGridAccessible::child(int index) const
{
    const int width = columnCount() + 1;
    if (index < 0 || index >= childCount())
        return nullptr;
    return cell(index / width - 1, index % width - 1);
}

int MapGridAccessible::indexOfChild(const QAccessibleInterface* child) const
{
    if (!child || child->parent() != this)
        return -1;
    auto* c = const_cast<QAccessibleInterface*>(child)->tableCellInterface();
    if (!c)
        return -1;
    return (c->rowIndex() + 1) * (columnCount() + 1) + c->columnIndex() + 1;
}

QAccessibleInterface* MapGridAccessible::childAt(int x, int y) const
{
    const QPoint global(x, y);
    QHeaderView* header = view()->horizontalHeader();
    const QPoint inHeader = header->viewport()->mapFromGlobal(global);
    if (header->isVisible() && header->viewport()->rect().contains(inHeader)) {
        const int column = header->logicalIndexAt(inHeader.x());
        return column >= 0 ? cell(-1, column) : nullptr;
    }
    const QModelIndex at = view()->indexAt(view()->viewport()->mapFromGlobal(global));
    return at.isValid() ? cell(at.row(), at.column()) : nullptr;
}

QAccessibleInterface* MapGridAccessible::cellAt(int row, int column) const
{
    if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount())
        return nullptr;
    return cell(row, column);
}

int MapGridAccessible::selectedCellCount() const
{
    return int(selectedCells().size());
}

QList<QAccessibleInterface*> MapGridAccessible::selectedCells() const
{
    QList<QAccessibleInterface*> out;
    if (!view()->selectionModel())
        return out;
    for (const QModelIndex& i : view()->selectionModel()->selectedIndexes())
        out.append(cell(i.row(), i.column()));
    return out;
}

QString MapGridAccessible::columnDescription(int column) const
{
    if (!view()->model())
        return {};
    const QString name = view()->model()->headerData(column, Qt::Horizontal, Qt::AccessibleTextRole).toString();
    return name.isEmpty() ? view()->model()->headerData(column, Qt::Horizontal).toString() : name;
}

QAccessibleInterface* MapGridAccessible::cell(int row, int column) const
{
    const QPair<int, int> key(row, column);
    if (auto found = cells_.constFind(key); found != cells_.constEnd())
        if (QAccessibleInterface* iface = QAccessible::accessibleInterface(*found))
            return iface;
    auto* iface = new MapGridCell(view(), row, column);
    cells_.insert(key, QAccessible::registerAccessibleInterface(iface));
    return iface;
}

void MapGridAccessible::dropCells()
{
    for (QAccessible::Id id : std::as_const(cells_))
        QAccessible::deleteAccessibleInterface(id);
    cells_.clear();
}

void MapGridAccessible::modelChange(QAccessibleTableModelChangeEvent*)
{
    // Cells go by position, so only those past the new end would be stale; dropping them
    // all is simplest and cheap.
    dropCells();
}
