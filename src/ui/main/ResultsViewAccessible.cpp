/*
 * Presents the result list to screen readers as a table whose children are one cell per model row.
 * A factory, registered with QAccessible once per process, builds the table interface for widgets
 * of class ResultsView. Cells are made only when asked for, registered with QAccessible, and
 * remembered by row in cells_, so repeated queries for a row return the same interface. Any model
 * change deletes every cell, and later requests make them again. Each cell holds only its view and
 * its row number, and reads its text, place, selection and focus from the view each time it is
 * asked.
 */
#include "ui/main/ResultsViewAccessible.h"

#include "ui/main/ResultsModel.h"

#include <QAbstractItemView>
#include <QItemSelectionModel>

namespace {

QAccessibleInterface *makeInterface(const QString &className, QObject *object)
{
    if (className == QLatin1String("ResultsView") && object && object->isWidgetType())
        return new ResultsViewAccessible(static_cast<QAbstractItemView *>(object));
    // For every other class, returning nullptr leaves the choice to the other factories.
    return nullptr;
}

int modelRows(const QAbstractItemView *view)
{
    // A null view or a null model counts as having no rows.
    return view && view->model() ? view->model()->rowCount(view->rootIndex()) : 0;
}

QModelIndex modelIndex(const QAbstractItemView *view, int row)
{
    // Column 0 only; every caller has already checked the row against the row count.
    return view->model()->index(row, 0, view->rootIndex());
}

} // namespace

void ResultsViewAccessible::install()
{
    // The static initialiser runs once, so repeated install calls add the factory only once.
    static const bool installed = [] {
        QAccessible::installFactory(makeInterface);
        return true;
    }();
    Q_UNUSED(installed);
}

QString ResultsViewAccessible::rowName(const QAbstractItemView *view, int row)
{
    const QModelIndex index = modelIndex(view, row);
    const QString text = index.data(Qt::DisplayRole).toString();
    const QString badge = index.data(ResultsModel::RowRoleRole).toString();
    // The row text, followed by the badge after a comma when there is one, as in "row text, role".
    return badge.isEmpty() ? text : text + QStringLiteral(", ") + badge;
}

ResultsViewAccessible::ResultsViewAccessible(QAbstractItemView *view)
    : QAccessibleWidget(view, QAccessible::Table)
{
}

ResultsViewAccessible::~ResultsViewAccessible()
{
    dropCells();
}

QAbstractItemView *ResultsViewAccessible::view() const
{
    return static_cast<QAbstractItemView *>(object());
}

void ResultsViewAccessible::dropCells()
{
    // The list is copied and emptied first, then each registered id is deleted through
    // QAccessible.
    const auto ids = cells_;
    cells_.clear();
    for (QAccessible::Id id : ids)
        QAccessible::deleteAccessibleInterface(id);
}

void *ResultsViewAccessible::interface_cast(QAccessible::InterfaceType type)
{
    if (type == QAccessible::TableInterface)
        return static_cast<QAccessibleTableInterface *>(this);
    return QAccessibleWidget::interface_cast(type);
}

int ResultsViewAccessible::rowCount() const
{
    return modelRows(view());
}

// The scroll bar and the viewport are left out: the rows are the children.
int ResultsViewAccessible::childCount() const
{
    return rowCount();
}

QAccessibleInterface *ResultsViewAccessible::child(int index) const
{
    return cellAt(index, 0);
}

int ResultsViewAccessible::indexOfChild(const QAccessibleInterface *child) const
{
    // Only cells whose parent is this table count.
    if (!child || child->role() != QAccessible::Cell || child->parent() != this)
        return -1;
    auto *cell = static_cast<const ResultsCellAccessible *>(child);
    // A cell whose row now lies past the end gives -1.
    return cell->isValid() ? cell->rowIndex() : -1;
}

QAccessibleInterface *ResultsViewAccessible::cellAt(int row, int column) const
{
    if (column != 0 || row < 0 || row >= rowCount())
        return nullptr;
    if (const auto it = cells_.constFind(row); it != cells_.cend()) {
        // A remembered id that no longer resolves is replaced by a new cell below.
        if (QAccessibleInterface *cell = QAccessible::accessibleInterface(*it))
            return cell;
    }
    auto *cell = new ResultsCellAccessible(view(), row);
    // Registering hands the cell to QAccessible; the returned id is kept for reuse and for
    // dropCells.
    cells_.insert(row, QAccessible::registerAccessibleInterface(cell));
    return cell;
}

QAccessibleInterface *ResultsViewAccessible::childAt(int x, int y) const
{
    QAbstractItemView *v = view();
    // x and y are global screen coordinates.
    const QPoint at = v->viewport()->mapFromGlobal(QPoint(x, y));
    const QModelIndex index = v->indexAt(at);
    return index.isValid() ? cellAt(index.row(), 0) : nullptr;
}

QAccessibleInterface *ResultsViewAccessible::focusChild() const
{
    const QModelIndex current = view()->currentIndex();
    if (!view()->hasFocus() || !current.isValid())
        return nullptr;
    return cellAt(current.row(), 0);
}

QList<int> ResultsViewAccessible::selectedRows() const
{
    QList<int> rows;
    if (QItemSelectionModel *selection = view()->selectionModel()) {
        // One row at most is selected: the range list stays short.
        for (const QItemSelectionRange &range : selection->selection()) {
            // At most 64 rows are collected, across all ranges.
            for (int row = range.top(); row <= range.bottom() && rows.size() < 64; ++row)
                rows << row;
        }
    }
    return rows;
}

int ResultsViewAccessible::selectedRowCount() const
{
    return int(selectedRows().size());
}

int ResultsViewAccessible::selectedCellCount() const
{
    return selectedRowCount();
}

QList<QAccessibleInterface *> ResultsViewAccessible::selectedCells() const
{
    QList<QAccessibleInterface *> cells;
    for (int row : selectedRows()) {
        if (QAccessibleInterface *cell = cellAt(row, 0))
            cells << cell;
    }
    return cells;
}

bool ResultsViewAccessible::isRowSelected(int row) const
{
    QItemSelectionModel *selection = view()->selectionModel();
    return selection && row >= 0 && row < rowCount() && selection->isRowSelected(row, view()->rootIndex());
}

bool ResultsViewAccessible::selectRow(int row)
{
    if (row < 0 || row >= rowCount())
        return false;
    // As a click would: the row becomes current and the only one selected.
    view()->setCurrentIndex(modelIndex(view(), row));
    return true;
}

bool ResultsViewAccessible::unselectRow(int)
{
    // Once a row is selected, some row stays selected.
    return false;
}

void ResultsViewAccessible::modelChange(QAccessibleTableModelChangeEvent *)
{
    // Rows move or go with any change: cells are remade on the next request.
    dropCells();
}

ResultsCellAccessible::ResultsCellAccessible(QAbstractItemView *view, int row)
    : view_(view)
    , row_(row)
{
}

bool ResultsCellAccessible::isValid() const
{
    // A cell whose view is gone, or whose row is past the current row count, is invalid, and its
    // queries return empty values.
    return view_ && row_ < modelRows(view_);
}

QWindow *ResultsCellAccessible::window() const
{
    return view_ ? view_->window()->windowHandle() : nullptr;
}

QAccessibleInterface *ResultsCellAccessible::parent() const
{
    return view_ ? QAccessible::queryAccessibleInterface(view_.data()) : nullptr;
}

QString ResultsCellAccessible::text(QAccessible::Text t) const
{
    if (t != QAccessible::Name || !isValid())
        return {};
    return ResultsViewAccessible::rowName(view_, row_);
}

QRect ResultsCellAccessible::rect() const
{
    if (!isValid())
        return {};
    const QRect r = view_->visualRect(modelIndex(view_, row_));
    if (r.isEmpty())
        return {};
    // visualRect is relative to the viewport; it is mapped to global coordinates.
    return QRect(view_->viewport()->mapToGlobal(r.topLeft()), r.size());
}

bool ResultsCellAccessible::isSelected() const
{
    return isValid() && view_->selectionModel() && view_->selectionModel()->isSelected(modelIndex(view_, row_));
}

QAccessible::State ResultsCellAccessible::state() const
{
    QAccessible::State st;
    if (!isValid()) {
        st.invalid = true;
        return st;
    }
    st.selectable = true;
    st.focusable = true;
    st.selected = isSelected();
    // Focused only when the list has the focus and this row is the current one.
    st.focused = view_->hasFocus() && view_->currentIndex().row() == row_;
    const QRect r = view_->visualRect(modelIndex(view_, row_));
    if (!view_->isVisible() || !view_->viewport()->rect().intersects(r)) {
        // Offscreen when the list is hidden or the row lies outside the viewport; invisible only
        // when the list itself is hidden.
        st.invisible = !view_->isVisible();
        st.offscreen = true;
    }
    return st;
}

void *ResultsCellAccessible::interface_cast(QAccessible::InterfaceType type)
{
    if (type == QAccessible::TableCellInterface)
        return static_cast<QAccessibleTableCellInterface *>(this);
    // Only the table-cell interface is offered; every other type gives null.
    return nullptr;
}
