#pragma once

#include <QAbstractItemView>
#include <QElapsedTimer>

// The result list. Every row is one fixed height, so the rows on screen,
// the scroll range and a row's place all follow from the row count alone:
// painting, scrolling and moving the current row cost the same for ten
// rows as for a million, and nothing is laid out ahead.
class ResultsView : public QAbstractItemView {
    Q_OBJECT
public:
    explicit ResultsView(QWidget *parent = nullptr);

    QRect visualRect(const QModelIndex &index) const override;
    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint &point) const override;
    void reset() override;
    // First and last row slot that meet the viewport, rows past the end
    // included (they are painted as empty stripes).
    int firstVisibleSlot() const;
    int lastVisibleSlot() const;
    // Said inside the list while it has no rows; empty says nothing. The
    // window sets it only once a finished search found nothing, so a search
    // still running never reads as an empty result.
    void setEmptyNote(const QString &note);
    const QString &emptyNote() const { return emptyNote_; }
    // Letters typed in the list go to the next row whose text starts with
    // them, as in any list; the rows are searched in the snapshot, so a
    // letter costs little even at a million rows.
    void keyboardSearch(const QString &search) override;

protected:
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override { return 0; }
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex &) const override { return false; }
    void setSelection(const QRect &rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection &selection) const override;
    void updateGeometries() override;
    void paintEvent(QPaintEvent *event) override;
    // Once a row is selected, some row stays selected.
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex &index,
                                                         const QEvent *event = nullptr) const override;
    // A screen reader hears the row that becomes current or selected.
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    void selectionChanged(const QItemSelection &selected, const QItemSelection &deselected) override;
    void focusInEvent(QFocusEvent *event) override;

private:
    QString emptyNote_;
    QString typed_;
    QElapsedTimer typedTimer_;

    int rowCount() const;
    void announceCurrentRow();
    bool enteringFocus_ = false;
    // The row is named once the list itself has been, after taking the focus.
    bool rowUnannounced_ = false;
    // The scroll range for the current row count; a move right after new
    // rows arrive must not be clamped to the old range.
    void updateScrollRange();
    // Rows from `first` to `last` clipped to the model, as one rectangle.
    QRect rowsRect(int first, int last) const;
};
