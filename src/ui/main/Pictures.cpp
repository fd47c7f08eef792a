#include "ui/main/Pictures.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>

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

QIcon PictureIcon(const QString &name)
{
    return QIcon(Picture(name));
}

} // namespace dw
