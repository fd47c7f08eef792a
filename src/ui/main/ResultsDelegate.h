#pragma once

#include <QStyledItemDelegate>
#include <functional>

// Paints one row of the result list: the stripe or highlight, the row text
// with the matched part in bold (dw::search::boldRanges), and the role badge.
class ResultsDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 22;
    static constexpr int kTextPixelSize = 14;
    static constexpr int kBadgePixelSize = 10;
    // The row's height at the present text size: kRowHeight at the usual
    // one, taller with large text, as the row's text and badge grow too.
    static int rowHeight();
    static QColor stripeColor(int row);
    static QColor badgeColor() { return QColor(146, 146, 146); }

    // searchText gives the search field's current text at paint time;
    // forgiving whether the rows shown came from the forgiving search.
    ResultsDelegate(std::function<QString()> searchText, std::function<bool()> forgiving, QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    std::function<QString()> searchText_;
    std::function<bool()> forgiving_;
};
