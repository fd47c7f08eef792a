/*
 * Implements QAbstractItemView directly for one column of fixed-height rows. A row's slot is its
 * row number times rowHeight() in content pixels, and the vertical scroll bar's value is the
 * offset subtracted to reach viewport coordinates. visualRect, indexAt, scrollTo and painting all
 * use this arithmetic, widened to 64 bits where the row count times the height can be large.
 * updateScrollRange has to run whenever the row count or the viewport changes, so that scrollTo
 * and moveCursor work within the current range. Accessibility events for the current and selected
 * rows are sent here, with a flag and a zero-delay timer placing them after Qt's own focus event.
 */
#include "ui/main/ResultsView.h"

#include "ui/main/LargeText.h"
#include "ui/main/ResultsDelegate.h"
#include "ui/main/ResultsModel.h"
#include "ui/main/ResultsViewAccessible.h"

#include <QAccessible>
#include <QApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <climits>

namespace {

// Taller rows with large text.
int rowHeight()
{
    return ResultsDelegate::rowHeight();
}

// 6:1 against the first stripe.
QColor noteColor()
{
    return QColor(90, 90, 90);
}

} // namespace

ResultsView::ResultsView(QWidget *parent)
    : QAbstractItemView(parent)
{
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // install registers its factory once per process, so every view may call it.
    ResultsViewAccessible::install();
}

int ResultsView::rowCount() const
{
    return model() ? model()->rowCount(rootIndex()) : 0;
}

int ResultsView::verticalOffset() const
{
    return verticalScrollBar()->value();
}

int ResultsView::firstVisibleSlot() const
{
    // Integer division gives the slot holding the viewport's top pixel. For example, an offset of
    // 50 with 22 px rows gives slot 2.
    return verticalOffset() / rowHeight();
}

int ResultsView::lastVisibleSlot() const
{
    // The -1 keeps a viewport that ends exactly on a row boundary from counting the next slot: an
    // offset of 0 and a height of 44 give (43)/22 = 1.
    return (verticalOffset() + viewport()->height() - 1) / rowHeight();
}

QRect ResultsView::visualRect(const QModelIndex &index) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    return rowsRect(index.row(), index.row());
}

QRect ResultsView::rowsRect(int first, int last) const
{
    // 64-bit until clipped: a million rows lie far below the viewport.
    const qint64 top = qint64(first) * rowHeight() - verticalOffset();
    // bottom is exclusive: the first pixel after the last row.
    const qint64 bottom = qint64(last + 1) * rowHeight() - verticalOffset();
    const qint64 clipTop = std::max<qint64>(top, -rowHeight());
    // The result is clipped to one row beyond each edge of the viewport, so the int casts below
    // cannot overflow even for rows millions of pixels away.
    const qint64 clipBottom = std::min<qint64>(bottom, viewport()->height() + rowHeight());
    if (clipBottom <= clipTop)
        return QRect(0, int(std::clamp<qint64>(top, INT_MIN / 2, INT_MAX / 2)), viewport()->width(), rowHeight());
    return QRect(0, int(clipTop), viewport()->width(), int(clipBottom - clipTop));
}

QModelIndex ResultsView::indexAt(const QPoint &point) const
{
    // Points above, left of or right of the rows hit nothing; points below the last row are caught
    // by the row count check.
    if (point.y() < 0 || point.x() < 0 || point.x() >= viewport()->width())
        return {};
    // For example, y 10 with an offset of 50 and 22 px rows gives (60)/22 = row 2.
    const qint64 row = (qint64(point.y()) + verticalOffset()) / rowHeight();
    if (row >= rowCount())
        return {};
    return model()->index(int(row), 0, rootIndex());
}

void ResultsView::scrollTo(const QModelIndex &index, ScrollHint hint)
{
    if (!index.isValid())
        return;
    // The range is refreshed first; otherwise setValue would clamp to the maximum of the previous
    // row count.
    updateScrollRange();
    const qint64 top = qint64(index.row()) * rowHeight();
    const int height = viewport()->height();
    const int offset = verticalOffset();
    qint64 to = offset;
    switch (hint) {
    case EnsureVisible:
        if (top < offset)
            to = top;
        else if (top + rowHeight() > offset + height)
            to = top + rowHeight() - height;
        break;
    case PositionAtTop: to = top; break;
    case PositionAtBottom: to = top + rowHeight() - height; break;
    // For example, a 110 px viewport with 22 px rows puts the row's top 44 px below the viewport's
    // top.
    case PositionAtCenter: to = top - (height - rowHeight()) / 2; break;
    }
    // The scroll bar further clamps the value to its own range, so a target past the end stops at
    // the last page.
    verticalScrollBar()->setValue(int(std::clamp<qint64>(to, 0, INT_MAX)));
}

QModelIndex ResultsView::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers)
{
    const int rows = rowCount();
    if (rows == 0)
        return {};
    const QModelIndex current = currentIndex();
    // Without a current row, any first move lands on the first row.
    if (!current.isValid())
        return model()->index(0, 0, rootIndex());
    // Whole rows that fit, and at least one: a 100 px viewport with 22 px rows gives 4.
    const int page = std::max(1, viewport()->height() / rowHeight());
    int row = current.row();
    switch (cursorAction) {
    case MoveUp:
    case MoveLeft:
    case MovePrevious: row -= 1; break;
    case MoveDown:
    case MoveRight:
    case MoveNext: row += 1; break;
    case MoveHome: row = 0; break;
    case MoveEnd: row = rows - 1; break;
    case MovePageUp: row -= page; break;
    case MovePageDown: row += page; break;
    }
    // Moves past either end stop on the first or the last row.
    return model()->index(std::clamp(row, 0, rows - 1), 0, rootIndex());
}

void ResultsView::setSelection(const QRect &rect, QItemSelectionModel::SelectionFlags command)
{
    const QRect r = rect.normalized();
    // Rows span the full width, so x is fixed at 0; a rect starting above the viewport starts at
    // its top.
    const QModelIndex top = indexAt(QPoint(0, std::max(0, r.top())));
    if (!top.isValid())
        return;
    QModelIndex bottom = indexAt(QPoint(0, r.bottom()));
    // A rect that ends below the last row selects through to the last row.
    if (!bottom.isValid())
        bottom = model()->index(rowCount() - 1, 0, rootIndex());
    selectionModel()->select(QItemSelection(top, bottom), command);
}

QRegion ResultsView::visualRegionForSelection(const QItemSelection &selection) const
{
    QRegion region;
    for (const QItemSelectionRange &range : selection) {
        // Ranges under any parent other than the root are skipped.
        if (range.isValid() && range.parent() == rootIndex())
            region += rowsRect(range.top(), range.bottom());
    }
    return region;
}

void ResultsView::updateScrollRange()
{
    const int height = viewport()->height();
    const qint64 total = qint64(rowCount()) * rowHeight();
    QScrollBar *bar = verticalScrollBar();
    bar->setSingleStep(rowHeight());
    // The page step is whole rows only: a 100 px viewport gives 100 - 100 % 22 = 88.
    bar->setPageStep(std::max(rowHeight(), height - height % rowHeight()));
    // At the maximum, the last row's bottom meets the viewport's bottom; the maximum is 0 when all
    // the rows fit.
    bar->setRange(0, int(std::clamp<qint64>(total - height, 0, INT_MAX)));
}

void ResultsView::updateGeometries()
{
    updateScrollRange();
    QAbstractItemView::updateGeometries();
}

void ResultsView::reset()
{
    QAbstractItemView::reset();
    // The base class lays out later, after the next events; keys replayed
    // at once must already scroll within the new rows.
    updateScrollRange();
}

void ResultsView::paintEvent(QPaintEvent *event)
{
    QPainter p(viewport());
    const int rows = rowCount();
    const int width = viewport()->width();
    const int offset = verticalOffset();
    const QRect area = event->rect();
    // Only the slots the damaged area meets are painted, so the cost follows the area and not the
    // row count.
    const int first = (offset + std::max(0, area.top())) / rowHeight();
    const int last = (offset + area.bottom()) / rowHeight();
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const QModelIndex current = currentIndex();
    for (int row = first; row <= last; ++row) {
        // The multiply is done in 64 bits before the offset is subtracted, giving viewport
        // coordinates.
        const QRect cell(0, int(qint64(row) * rowHeight() - offset), width, rowHeight());
        // Every slot gets its stripe, filled or not; the delegate paints
        // over the filled ones.
        p.fillRect(cell, ResultsDelegate::stripeColor(row));
        // Slots past the last row stay as bare stripes.
        if (row >= rows)
            continue;
        const QModelIndex index = model()->index(row, 0, rootIndex());
        QStyleOptionViewItem o = option;
        o.rect = cell;
        o.index = index;
        if (selectionModel()->isSelected(index))
            o.state |= QStyle::State_Selected;
        // The focus state is shown only while the list itself holds the focus.
        if (index == current && hasFocus())
            o.state |= QStyle::State_HasFocus;
        itemDelegateForIndex(index)->paint(&p, o, index);
    }
    if (rows == 0 && !emptyNote_.isEmpty()) {
        // On the first stripe where a row's text would start, in a grey
        // that reads clearly on it: the view's own, never a row to choose.
        const int indent = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
        QFont font = p.font();
        font.setPixelSize(dw::forText(ResultsDelegate::kTextPixelSize));
        p.setFont(font);
        p.setPen(noteColor());
        // The note is drawn at the first slot's place, -offset; with no rows the scroll range is
        // 0, so the offset is 0.
        p.drawText(QRect(indent, -offset, width - 2 * indent, rowHeight()), Qt::AlignLeft | Qt::AlignVCenter,
                   emptyNote_);
    }
}

void ResultsView::setEmptyNote(const QString &note)
{
    // An unchanged note causes no repaint.
    if (note == emptyNote_)
        return;
    emptyNote_ = note;
    viewport()->update();
}

QItemSelectionModel::SelectionFlags ResultsView::selectionCommand(const QModelIndex &index, const QEvent *) const
{
    // Any click or key on a row replaces the selection with that row and never toggles it or
    // extends it; an invalid index, such as empty space, keeps the current selection.
    return index.isValid() ? QItemSelectionModel::ClearAndSelect : QItemSelectionModel::NoUpdate;
}

void ResultsView::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    QAbstractItemView::currentChanged(current, previous);
    // While focusInEvent runs, a change of current row is not announced here; the timer set there
    // names the row instead.
    if (!enteringFocus_)
        announceCurrentRow();
}

void ResultsView::announceCurrentRow()
{
    const QModelIndex current = currentIndex();
    // Nothing is sent without an accessibility client, without a current row, or while the list
    // lacks focus.
    if (!QAccessible::isActive() || !current.isValid() || !hasFocus())
        return;
    // The pending flag is cleared so the timer from focusInEvent does not name the same row again.
    rowUnannounced_ = false;
    QAccessibleEvent focus(this, QAccessible::Focus);
    // The child number is the row, matching ResultsViewAccessible, whose children are the rows.
    focus.setChild(current.row());
    QAccessible::updateAccessibility(&focus);
}

void ResultsView::focusInEvent(QFocusEvent *event)
{
    enteringFocus_ = true;
    QAbstractItemView::focusInEvent(event);
    enteringFocus_ = false;
    // Qt names the list itself once the focus has moved; the row follows,
    // unless a move names it first.
    if (!QAccessible::isActive())
        return;
    rowUnannounced_ = true;
    // A zero-delay timer runs after the events already queued, so the row is named after Qt has
    // named the list.
    QTimer::singleShot(0, this, [this] {
        if (rowUnannounced_)
            announceCurrentRow();
    });
}

void ResultsView::selectionChanged(const QItemSelection &selected, const QItemSelection &deselected)
{
    QAbstractItemView::selectionChanged(selected, deselected);
    if (!QAccessible::isActive())
        return;
    const QModelIndexList rows = selected.indexes();
    // Only a selection of exactly one index, which here means one row, is announced.
    if (rows.size() != 1)
        return;
    QAccessibleEvent selection(this, QAccessible::Selection);
    selection.setChild(rows.constFirst().row());
    QAccessible::updateAccessibility(&selection);
}

void ResultsView::keyboardSearch(const QString &search)
{
    const auto *results = qobject_cast<const ResultsModel *>(model());
    // Other models, and empty input, fall back to Qt's own keyboard search.
    if (!results || search.isEmpty()) {
        QAbstractItemView::keyboardSearch(search);
        return;
    }
    // As Qt's lists do: keys within the interval add up; a new search, or
    // one key repeated, starts past the current row, so repeating a letter
    // steps through the rows that start with it.
    const bool fresh = !typedTimer_.isValid() || typedTimer_.elapsed() > QApplication::keyboardInputInterval();
    if (fresh)
        typed_.clear();
    typed_ += search;
    typedTimer_.start();
    // sameKey holds when every typed character is the same one: "aaa" searches for "a" alone.
    const bool sameKey = typed_.size() > 1 && typed_.count(typed_.back()) == typed_.size();
    const QString prefix = sameKey ? QString(typed_.front()) : typed_;
    const int current = currentIndex().isValid() ? currentIndex().row() : -1;
    // Past the current row for a new search; from it for a longer prefix.
    const int from = fresh || sameKey ? current : current - 1;
    const int row = results->results().findStartingWith(prefix, from);
    // When nothing matches, the current row stays; typed_ keeps the letters, so the next key
    // within the interval extends them.
    if (row < 0)
        return;
    const QModelIndex index = model()->index(row, 0, rootIndex());
    setCurrentIndex(index);
}
