/*
 * Enlarges windows laid out in fixed pixels when the desktop enlarges only the text. textScale()
 * reads the primary screen's logical DPI, and each forText() overload multiplies by it. grow()
 * walks the widget tree depth-first and scales fixed widths and heights, the geometry of children
 * outside a layout, the root window's size, button icon sizes, pixel-sized fonts and any place
 * stored under kLaidOut. It marks each widget it visits so that a second call changes nothing. It
 * does not descend into child windows or into controls that place their own parts.
 */
#include "ui/main/LargeText.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QScreen>
#include <QTabBar>
#include <QVariant>
#include <QWidget>
#include <cmath>

namespace dw {

namespace {

// Set on each widget grown, so repeated growForText() calls never compound the scale.
const char *const kGrown = "dwGrownForText";
// Where showStatusText keeps a label's laid-out place.
const char *const kLaidOut = "dwLaidOut";

// Qt's own composite controls place their parts themselves.
bool placesItsOwnParts(const QWidget *w)
{
    return qobject_cast<const QAbstractScrollArea *>(w) || qobject_cast<const QComboBox *>(w) ||
           qobject_cast<const QAbstractSpinBox *>(w) || qobject_cast<const QLineEdit *>(w) ||
           qobject_cast<const QAbstractButton *>(w) || qobject_cast<const QTabBar *>(w) ||
           qobject_cast<const QMenuBar *>(w) || qobject_cast<const QMenu *>(w) || qobject_cast<const QLabel *>(w) ||
           qobject_cast<const QProgressBar *>(w);
}

bool inLayout(const QWidget *w)
{
    const QWidget *parent = w->parentWidget();
    // A widget its parent's layout manages is sized by that layout, so its geometry is left alone.
    return parent && parent->layout() && parent->layout()->indexOf(const_cast<QWidget *>(w)) >= 0;
}

void grow(QWidget *w, bool isRoot)
{
    if (w->property(kGrown).toBool())
        return;
    w->setProperty(kGrown, true);
    const QSize min = w->minimumSize(), max = w->maximumSize();
    // Only a fixed width that is set and bounded; for example, 200 at scale 1.25 becomes 250.
    if (min.width() == max.width() && max.width() > 0 && max.width() < QWIDGETSIZE_MAX)
        w->setFixedWidth(forText(max.width()));
    if (min.height() == max.height() && max.height() > 0 && max.height() < QWIDGETSIZE_MAX)
        w->setFixedHeight(forText(max.height()));
    // Unlaid-out children move and resize. The root window resizes only when it is a window whose
    // layout does not fix its size.
    if (!isRoot && !w->isWindow() && !inLayout(w))
        w->setGeometry(forText(w->geometry()));
    else if (isRoot && w->isWindow() && !(w->layout() && w->layout()->sizeConstraint() == QLayout::SetFixedSize))
        w->resize(forText(w->size()));
    if (auto *button = qobject_cast<QAbstractButton *>(w))
        button->setIconSize(forText(button->iconSize()));
    // Only a font set on this widget in pixels is scaled; point-sized fonts are left as they are.
    if (w->testAttribute(Qt::WA_SetFont) && w->font().pixelSize() > 0) {
        QFont f = w->font();
        f.setPixelSize(forText(f.pixelSize()));
        w->setFont(f);
    }
    const QVariant home = w->property(kLaidOut);
    // Keeps a label's stored place in step with its grown geometry.
    if (home.isValid())
        w->setProperty(kLaidOut, forText(home.toRect()));
    // Their inner parts are left to the control itself, so they are not scaled twice.
    if (placesItsOwnParts(w))
        return;
    for (QObject *child : w->children()) {
        if (auto *cw = qobject_cast<QWidget *>(child); cw && !cw->isWindow())
            grow(cw, false);
    }
}

} // namespace

double textScale()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return 1.0;
    // 120 DPI gives 1.25, while 100 DPI gives about 1.04, which falls under 1.05 and counts as 1.
    const double scale = screen->logicalDotsPerInchY() / 96.0;
    // Rounding of the desktop's DPI is no reason to move anything.
    return scale < 1.05 ? 1.0 : scale;
}

int forText(int designed)
{
    const double scale = textScale();
    // Rounded to the nearest whole pixel: 15 at 1.25 is 18.75, which becomes 19.
    return scale == 1.0 ? designed : int(std::lround(designed * scale));
}

QPoint forText(const QPoint &designed)
{
    return {forText(designed.x()), forText(designed.y())};
}

QSize forText(const QSize &designed)
{
    return {forText(designed.width()), forText(designed.height())};
}

QRect forText(const QRect &designed)
{
    // Edges scaled, so neighbours that touched still touch.
    const QPoint topLeft = forText(designed.topLeft());
    // At 1.25, a rectangle at x 10 and width 15 scales to 13 and 31, so its width is 18, and a
    // neighbour starting at 25 also starts at 31.
    const QPoint end = forText(designed.topLeft() + QPoint(designed.width(), designed.height()));
    return {topLeft, QSize(end.x() - topLeft.x(), end.y() - topLeft.y())};
}

void growForText(QWidget *root)
{
    // Returns before any marking, so a later scale change could still grow the window.
    if (textScale() == 1.0)
        return;
    grow(root, true);
}

} // namespace dw
