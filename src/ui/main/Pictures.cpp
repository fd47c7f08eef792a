#include "ui/main/Pictures.h"

#include "app/Contrast.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QPalette>

namespace dw {

QString picturesFolder()
{
    static const QString folder = [] {
        const QString app = QCoreApplication::applicationDirPath();
        // Build tree, then an installed layout, then the source tree.
        const QStringList candidates = {
            QDir(app).filePath(QStringLiteral("resources")),
            QDir(app).filePath(QStringLiteral("../resources")),
            QDir(app).filePath(QStringLiteral("../share/dirkwell/resources")),
            QStringLiteral(DW_SOURCE_RESOURCES),
        };
        for (const QString &c : candidates) {
            if (QFileInfo::exists(QDir(c).filePath(QStringLiteral("app_emblem_100.png"))))
                return QDir(c).absolutePath();
        }
        return QStringLiteral(DW_SOURCE_RESOURCES);
    }();
    return folder;
}

namespace {

QPixmap loaded(const QString &file)
{
    static QHash<QString, QPixmap> cache;
    auto it = cache.find(file);
    if (it == cache.end())
        it = cache.insert(file, QPixmap(QDir(picturesFolder()).filePath(file)));
    return it.value();
}

} // namespace

QPixmap Picture(const QString &name)
{
    return loaded(name + QStringLiteral(".png"));
}

QPixmap Picture(const QString &name, qreal ratio)
{
    if (ratio > 1) {
        QPixmap sharp = loaded(name + QStringLiteral("@2x.png"));
        if (!sharp.isNull()) {
            sharp.setDevicePixelRatio(2);
            return sharp;
        }
    }
    return Picture(name);
}

QPixmap tintedPixmap(const QPixmap &picture, const QColor &colour)
{
    if (picture.isNull())
        return picture;
    QPixmap tinted(picture.size());
    tinted.fill(Qt::transparent);
    // Painted pixel for pixel, then marked with the picture's scale: a
    // painter on a pixmap of ratio 2 would halve the picture and the fill.
    QPainter p(&tinted);
    QPixmap source = picture;
    source.setDevicePixelRatio(1);
    p.drawPixmap(0, 0, source);
    // Keep the shape (the alpha), take the colour.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(QRect(QPoint(0, 0), picture.size()), colour);
    p.end();
    tinted.setDevicePixelRatio(picture.devicePixelRatio());
    return tinted;
}

QIcon PictureIcon(const QString &name)
{
    const QPalette palette = QGuiApplication::palette();
    // Black pictures vanish on a dark button.
    const bool themed = followsPaletteColours(palette);
    const QColor ink = palette.color(QPalette::Active, QPalette::ButtonText);
    // The style's own greying of a black picture stays far darker than the
    // disabled caption beside it, and a greyed button then looks live.
    // Made here, every icon set later carries it too.
    const QColor greyed = palette.color(QPalette::Disabled, QPalette::ButtonText);
    QIcon icon;
    for (const qreal ratio : {1.0, 2.0}) {
        const QPixmap picture = Picture(name, ratio);
        // Without a drawing for scale 2 the plain one serves every scale.
        if (picture.isNull() || (ratio > 1 && picture.devicePixelRatio() < ratio))
            continue;
        icon.addPixmap(themed ? tintedPixmap(picture, ink) : picture, QIcon::Normal);
        icon.addPixmap(tintedPixmap(picture, greyed), QIcon::Disabled);
    }
    return icon;
}

} // namespace dw
