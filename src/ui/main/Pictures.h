#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

namespace dw {

// A named picture from the image files delivered with the program, loaded
// on first use and kept for the rest of the run. Null when the file is missing.
QPixmap Picture(const QString &name);
// The picture as an icon; its disabled form is the picture's shape in the
// palette's disabled button-text colour, as light as a disabled caption.
QIcon PictureIcon(const QString &name);
// `picture`'s shape (its alpha) filled with one colour.
QPixmap tintedPixmap(const QPixmap &picture, const QColor &colour);

// Folder the pictures are read from.
QString picturesFolder();

} // namespace dw
