#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

namespace dw {

// A named picture from the image files delivered with the program, loaded
// on first use and kept for the rest of the run. Null when the file is missing.
QPixmap Picture(const QString &name);
// The picture for a screen of `ratio` device pixels per pixel: its twice
// as large drawing (name@2x) above 1, marked with ratio 2, so it is shown
// at the same size as the plain one but sharp; the plain one otherwise.
QPixmap Picture(const QString &name, qreal ratio);
// The picture as an icon, at both scales. On the light window it keeps its
// own ink; under a dark or high-contrast palette it takes the palette's
// button-text colour. Its disabled form is the shape in the palette's
// disabled button-text colour, as light as a disabled caption.
QIcon PictureIcon(const QString &name);
// `picture`'s shape (its alpha) filled with one colour, at its own scale.
QPixmap tintedPixmap(const QPixmap &picture, const QColor &colour);

// Folder the pictures are read from.
QString picturesFolder();

} // namespace dw
