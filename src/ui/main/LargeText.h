#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

namespace dw {

// How many times larger the text is than the one the windows are laid out
// for: the screen's logical DPI over 96 when the desktop enlarges the text
// alone (its large-text setting without scaling the whole program), and 1
// at the usual size or when Qt scales text and windows together.
double textScale();

// A length, point, size or rectangle laid out for the usual text size, at
// the present one. Unchanged at the usual size.
int forText(int designed);
QPoint forText(const QPoint &designed);
QSize forText(const QSize &designed);
QRect forText(const QRect &designed);

// Grows a window laid out in fixed pixels by `textScale()`, so larger text
// still fits where it was placed: every control's place and fixed size,
// icon size and pixel-sized font. Controls inside a layout keep to it; a
// window grows only once however often this is called. Nothing changes at
// the usual text size.
void growForText(QWidget *root);

} // namespace dw
