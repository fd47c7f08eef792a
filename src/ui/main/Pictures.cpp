#include "ui/main/Pictures.h"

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

QPixmap Picture(const QString &name)
{
    static QHash<QString, QPixmap> cache;
    auto it = cache.find(name);
    if (it == cache.end())
        it = cache.insert(name, QPixmap(QDir(picturesFolder()).filePath(name + QStringLiteral(".png"))));
    return it.value();
}

QPixmap tintedPixmap(const QPixmap &picture, const QColor &colour)
{
    if (picture.isNull())
        return picture;
    QPixmap tinted(picture.size());
    tinted.setDevicePixelRatio(picture.devicePixelRatio());
    tinted.fill(Qt::transparent);
    QPainter p(&tinted);
    p.drawPixmap(0, 0, picture);
    // Keep the shape (the alpha), take the colour.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(QRect(QPoint(0, 0), picture.size()), colour);
    p.end();
    return tinted;
}

QIcon PictureIcon(const QString &name)
{
    const QPixmap picture = Picture(name);
    QIcon icon(picture);
    // The style's own greying of a black picture stays far darker than the
    // disabled caption beside it, and a greyed button then looks live.
    // Made here, every icon set later carries it too.
    if (!picture.isNull())
        icon.addPixmap(
            tintedPixmap(picture, QGuiApplication::palette().color(QPalette::Disabled, QPalette::ButtonText)),
            QIcon::Disabled);
    return icon;
}

} // namespace dw
