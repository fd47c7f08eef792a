#pragma once

#include <QColor>
#include <QPalette>

namespace dw {

// Contrast ratio of two colours as WCAG 2.1 defines it (relative luminance
// in sRGB), from 1 (the same) to 21 (black on white). Alpha is ignored.
double contrastRatio(const QColor &a, const QColor &b);

// `colour` as it shows over `background` once its transparency is painted.
QColor paintedOn(const QColor &background, const QColor &colour);

// `preferred` when it reaches `minimum` against `background`, else black or
// white, whichever contrasts more.
QColor readableOn(const QColor &background, const QColor &preferred, double minimum = 4.5);

// The program's fixed colours are made for a light window. Under a dark
// palette, or a light one whose text is as dark as it gets on a white
// window (a high-contrast theme), they give way to the palette's own.
bool followsPaletteColours(const QPalette &palette);

} // namespace dw
