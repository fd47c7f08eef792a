#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

namespace dw {

// A named picture from the image files delivered with the program, loaded
// on first use and kept for the rest of the run. Null when the file is missing.
QPixmap Picture(const QString &name);
QIcon PictureIcon(const QString &name);

// Folder the pictures are read from.
QString picturesFolder();

} // namespace dw
