#include "ui/main/MenuRegistry.h"

#include <QAction>
#include <QHash>
#include <QPointer>

namespace dw {

namespace {
QHash<QString, QPointer<QAction>> &registry()
{
    static QHash<QString, QPointer<QAction>> r;
    return r;
}
} // namespace

void registerMenuAction(const QString &name, QAction *action)
{
    registry().insert(name, action);
}

QAction *findMenuAction(const QString &name)
{
    return registry().value(name).data();
}

} // namespace dw
