/*
 * Colour arithmetic for readability: luminance and contrast follow WCAG 2.1, and readableOn and
 * followsPaletteColours build their choices on contrastRatio.
 */
#include "app/Contrast.h"

#include <algorithm>
#include <cmath>

namespace dw {

namespace {

// Turns one sRGB channel in 0..1 into linear light; below the threshold the curve is a straight
// line, above it a power curve.
double channel(double c)
{
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(const QColor &c)
{
    const QColor rgb = c.toRgb();
    return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) + 0.0722 * channel(rgb.blueF());
}

} // namespace

// Lighter over darker, each plus 0.05: white on black gives (1 + 0.05) / (0 + 0.05) = 21, and any
// colour on itself gives 1.
double contrastRatio(const QColor &a, const QColor &b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Blends each channel by the colour's alpha; the result is opaque. Half-transparent black over
// white gives 0.5 in each channel.
QColor paintedOn(const QColor &background, const QColor &colour)
{
    const QColor c = colour.toRgb(), b = background.toRgb();
    const double a = c.alphaF();
    return QColor::fromRgbF(float(c.redF() * a + b.redF() * (1 - a)), float(c.greenF() * a + b.greenF() * (1 - a)),
                            float(c.blueF() * a + b.blueF() * (1 - a)));
}

QColor readableOn(const QColor &background, const QColor &preferred, double minimum)
{
    if (contrastRatio(background, preferred) >= minimum)
        return preferred;
    const QColor black(Qt::black), white(Qt::white);
    // On a tie, black wins.
    return contrastRatio(background, black) >= contrastRatio(background, white) ? black : white;
}

bool followsPaletteColours(const QPalette &palette)
{
    const QColor window = palette.color(QPalette::Window);
    if (window.lightness() < 128)
        return true;
    // Fusion's light window (239 grey) with black text stays below 19:1;
    // pure white with black, as high-contrast themes have, reaches 21:1.
    return window.lightness() >= 250 && contrastRatio(window, palette.color(QPalette::WindowText)) >= 19.5;
}

} // namespace dw
