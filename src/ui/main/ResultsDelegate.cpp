/*
 * Paints each result row by hand, in order: the stripe or highlight, the row text, then the role
 * badge. The text is laid out once on a single line, with bold format ranges from
 * dw::search::boldRanges, and is cut with an ellipsis before the badge. Colours are fixed greys on
 * the light window, or come from the application palette when dw::followsPaletteColours says so,
 * with pens passed through dw::readableOn against their fill. Every size goes through dw::forText,
 * so rows, text and badge grow together with large text.
 */
#include "ui/main/ResultsDelegate.h"

#include "app/Contrast.h"
#include "search/ForgivingQuery.h"
#include "ui/main/LargeText.h"
#include "ui/main/ResultsModel.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

QColor ResultsDelegate::stripeColor(int row)
{
    // Under a dark or high-contrast palette the stripes are its own.
    const QPalette palette = QApplication::palette();
    if (dw::followsPaletteColours(palette))
        return palette.color(row % 2 == 0 ? QPalette::AlternateBase : QPalette::Base);
    // Fixed light greys: even rows take the darker 239, odd rows the lighter 247.
    return row % 2 == 0 ? QColor(239, 239, 239) : QColor(247, 247, 247);
}

ResultsDelegate::ResultsDelegate(std::function<QString()> searchText, std::function<bool()> forgiving, QObject *parent)
    : QStyledItemDelegate(parent)
    , searchText_(std::move(searchText))
    , forgiving_(std::move(forgiving))
{
}

int ResultsDelegate::rowHeight()
{
    // The same dw::forText scaling as every other size in the row, so the height grows with the
    // text and the badge.
    return dw::forText(kRowHeight);
}

QSize ResultsDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    // The index is ignored: every row has the same height, which ResultsView's slot arithmetic
    // depends on.
    return QSize(option.rect.width(), rowHeight());
}

void ResultsDelegate::paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QRect cell = option.rect;
    const bool selected = option.state.testFlag(QStyle::State_Selected);
    const QWidget *view = option.widget;
    // Decided from the application's palette, as the stripes are, so a
    // row and the empty slots below it always agree.
    const bool themed = dw::followsPaletteColours(QApplication::palette());
    const QPalette palette = themed ? QApplication::palette() : option.palette;
    const QColor highlight = palette.color(QPalette::Active, QPalette::Highlight);
    // A selected row's highlight replaces its stripe completely.
    const QColor background = selected ? highlight : stripeColor(index.row());

    p->save();
    // The clip keeps the text and the badge inside this row; the save is undone by the restore at
    // the end.
    p->setClipRect(cell);
    p->fillRect(cell, background);

    // Row text, with what the search text matched in bold.
    const QString text = index.data(Qt::DisplayRole).toString();
    QFont font = option.font;
    font.setPixelSize(dw::forText(kTextPixelSize));
    // Bold is cleared so that only the match ranges below come out bold.
    font.setBold(false);
    QTextLayout layout(text, font, p->device());
    const QString needle = searchText_ ? searchText_() : QString();
    QList<QTextLayout::FormatRange> formats;
    // Each (start, length) pair becomes one bold range; the forgiving flag is false when no
    // callback was given.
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
    // The badge is measured from the view's width, not the cell's. For example, a 400 px list at
    // the usual text size puts the badge at cell.left() + 325.
    const int badgeLeft = cell.left() + listWidth - dw::forText(75);
    if (themed) {
        const QColor text = palette.color(QPalette::Active, selected ? QPalette::HighlightedText : QPalette::Text);
        p->setPen(dw::readableOn(background, text));
    } else {
        p->setPen(selected ? Qt::white : Qt::black);
    }
    // A long address would run under the badge: cut it short with an
    // ellipsis instead, between two characters.
    const qreal room = badgeLeft - dw::forText(6) - textLeft;
    if (line.isValid() && line.naturalTextWidth() > room) {
        const QString ellipsis(QChar(0x2026));
        const qreal ellipsisWidth = QFontMetricsF(font, p->device()).horizontalAdvance(ellipsis);
        // xToCursor can land on a character that still reaches past the limit, so the loop steps
        // back until the cut's x fits, stopping at 0 if nothing fits.
        int cut = line.xToCursor(room - ellipsisWidth, QTextLine::CursorBetweenCharacters);
        qreal cutX = line.cursorToX(cut);
        while (cut > 0 && cutX > room - ellipsisWidth)
            cutX = line.cursorToX(--cut);
        p->save();
        // The whole layout is drawn, but clipped at the cut inside the cell clip, so glyphs past
        // the cut never show.
        p->setClipRect(QRectF(cell.left(), cell.top(), textLeft + cutX - cell.left(), cell.height()),
                       Qt::IntersectClip);
        layout.draw(p, QPointF(textLeft, cell.top() + dw::forText(1)));
        p->restore();
        p->setFont(font);
        // The ellipsis shares the layout's baseline: the line top (1 px down) plus the line's
        // ascent.
        p->drawText(QPointF(textLeft + cutX, cell.top() + dw::forText(1) + line.ascent()), ellipsis);
    } else {
        layout.draw(p, QPointF(textLeft, cell.top() + dw::forText(1)));
    }

    // Role badge near the list's right edge.
    const QString role = index.data(ResultsModel::RowRoleRole).toString();
    QFont badgeFont = option.font;
    badgeFont.setPixelSize(dw::forText(kBadgePixelSize));
    badgeFont.setBold(false);
    const QFontMetrics fm(badgeFont, p->device());
    // The badge rect is the role's advance plus 10 wide and the font height plus 4 tall, with its
    // top 4 below the cell's top.
    const QRectF badge(badgeLeft, cell.top() + dw::forText(4), fm.horizontalAdvance(role) + dw::forText(10),
                       fm.height() + dw::forText(4));
    p->setRenderHint(QPainter::Antialiasing, true);
    p->setPen(Qt::NoPen);
    // Themed: mostly the text colour, with the base colour written on it.
    QColor badgeFill = badgeColor();
    if (themed) {
        const QColor text = palette.color(QPalette::Active, QPalette::Text);
        const QColor base = palette.color(QPalette::Active, QPalette::Base);
        // 70% text and 30% base. For example, white text on a black base gives a 0.7 grey fill.
        badgeFill =
            QColor::fromRgbF(0.7f * text.redF() + 0.3f * base.redF(), 0.7f * text.greenF() + 0.3f * base.greenF(),
                             0.7f * text.blueF() + 0.3f * base.blueF());
    }
    p->setBrush(badgeFill);
    p->drawRoundedRect(badge, 2, 2);
    p->setFont(badgeFont);
    p->setPen(themed ? dw::readableOn(badgeFill, palette.color(QPalette::Active, QPalette::Base)) : QColor(Qt::white));
    // The role text starts 5 units inside the badge's left edge (70 against 75), with its baseline
    // 14 below the cell's top.
    p->drawText(QPointF(cell.left() + listWidth - dw::forText(70), cell.top() + dw::forText(14)), role);
    p->restore();
}
