/*
 * Writes status text into a label that stays right-aligned to its first laid-out place, widening
 * to the left as far as its left-hand neighbour allows. Also sets a detail line as the tooltip and
 * the accessible description.
 */
#include "ui/refresh/StatusText.h"

#include <QLabel>
#include <QVariant>

namespace dw {

void showStatusText(QLabel *label, const QString &text, const QLabel *leftNeighbour)
{
    label->setText(text);
    // The first call stores the layout's geometry in a dynamic property. Later calls measure from
    // that place, not from a label an earlier call already widened.
    QVariant home = label->property("dwLaidOut");
    if (!home.isValid()) {
        home = label->geometry();
        label->setProperty("dwLaidOut", home);
    }
    const QRect place = home.toRect();
    // The width is the text's advance plus both margins plus 4 pixels of slack.
    const int needed = label->fontMetrics().horizontalAdvance(text) + 2 * label->margin() + 4;
    int left = place.right() + 1 - needed;
    if (leftNeighbour) {
        const int neighbourEnd = leftNeighbour->x() + leftNeighbour->margin() +
                                 leftNeighbour->fontMetrics().horizontalAdvance(leftNeighbour->text());
        left = qMax(left, neighbourEnd + 12);
    }
    // qMin keeps the label from ever getting narrower than its laid-out place. If the neighbour's
    // 12-pixel gap would push the edge right of that place, the original left edge wins and a long
    // text may still be cut.
    label->setGeometry(QRect(QPoint(qMin(left, place.left()), place.top()), place.bottomRight()));
}

void showStatusDetail(QLabel *label, const QString &detail)
{
    // Marked up only so the tooltip wraps; the text itself is escaped.
    label->setToolTip(detail.isEmpty() ? QString()
                                       : QStringLiteral("<p>") + detail.toHtmlEscaped() + QStringLiteral("</p>"));
    label->setAccessibleDescription(detail);
}

} // namespace dw
