#include "ui/main/ResultsDelegate.h"

#include "search/ForgivingQuery.h"
#include "ui/main/ResultsModel.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

namespace {

bool darkMode()
{
    return QApplication::palette().color(QPalette::Window).lightness() < 128;
}

} // namespace

QColor ResultsDelegate::stripeColor(int row)
{
    return row % 2 == 0 ? QColor(239, 239, 239) : QColor(247, 247, 247);
}

ResultsDelegate::ResultsDelegate(std::function<QString()> searchText, std::function<bool()> forgiving, QObject *parent)
    : QStyledItemDelegate(parent)
    , searchText_(std::move(searchText))
    , forgiving_(std::move(forgiving))
{
}

QSize ResultsDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    return QSize(option.rect.width(), kRowHeight);
}

void ResultsDelegate::paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QRect cell = option.rect;
    const bool selected = option.state.testFlag(QStyle::State_Selected);
    const QWidget *view = option.widget;

    p->save();
    p->setClipRect(cell);
    p->fillRect(cell,
                selected ? option.palette.color(QPalette::Active, QPalette::Highlight) : stripeColor(index.row()));

    // Row text, with what the search text matched in bold.
    const QString text = index.data(Qt::DisplayRole).toString();
    QFont font = option.font;
    font.setPixelSize(kTextPixelSize);
    font.setBold(false);
    QTextLayout layout(text, font, p->device());
    const QString needle = searchText_ ? searchText_() : QString();
    QList<QTextLayout::FormatRange> formats;
    for (const auto &[start, length] : dw::search::boldRanges(text, needle, forgiving_ && forgiving_())) {
        QTextLayout::FormatRange bold;
        bold.start = start;
        bold.length = length;
        bold.format.setFontWeight(QFont::Bold);
        formats.append(bold);
    }
    layout.setFormats(formats);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (line.isValid())
        line.setLineWidth(1e6);
    layout.endLayout();
    // The glyphs start where the list would start plain text; the line's top
    // is 1 px below the cell's.
    QStyle *style = view ? view->style() : QApplication::style();
    const int textLeft = cell.left() + style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
    const int listWidth = view ? view->width() : cell.width();
    const int badgeLeft = cell.left() + listWidth - 75;
    p->setPen(selected ? Qt::white : Qt::black);
    // A long address would run under the badge: cut it short with an
    // ellipsis instead, between two characters.
    const qreal room = badgeLeft - 6 - textLeft;
    if (line.isValid() && line.naturalTextWidth() > room) {
        const QString ellipsis(QChar(0x2026));
        const qreal ellipsisWidth = QFontMetricsF(font, p->device()).horizontalAdvance(ellipsis);
        int cut = line.xToCursor(room - ellipsisWidth, QTextLine::CursorBetweenCharacters);
        qreal cutX = line.cursorToX(cut);
        while (cut > 0 && cutX > room - ellipsisWidth)
            cutX = line.cursorToX(--cut);
        p->save();
        p->setClipRect(QRectF(cell.left(), cell.top(), textLeft + cutX - cell.left(), cell.height()),
                       Qt::IntersectClip);
        layout.draw(p, QPointF(textLeft, cell.top() + 1));
        p->restore();
        p->setFont(font);
        p->drawText(QPointF(textLeft + cutX, cell.top() + 1 + line.ascent()), ellipsis);
    } else {
        layout.draw(p, QPointF(textLeft, cell.top() + 1));
    }

    // Role badge near the list's right edge.
    const QString role = index.data(ResultsModel::RowRoleRole).toString();
    QFont badgeFont = option.font;
    badgeFont.setPixelSize(kBadgePixelSize);
    badgeFont.setBold(false);
    const QFontMetrics fm(badgeFont, p->device());
    const QRectF badge(badgeLeft, cell.top() + 4, fm.horizontalAdvance(role) + 10, fm.height() + 4);
    p->setRenderHint(QPainter::Antialiasing, true);
    p->setPen(Qt::NoPen);
    p->setBrush(badgeColor());
    p->drawRoundedRect(badge, 2, 2);
    p->setFont(badgeFont);
    p->setPen(darkMode() ? Qt::black : Qt::white);
    p->drawText(QPointF(cell.left() + listWidth - 70, cell.top() + 14), role);
    p->restore();
}
