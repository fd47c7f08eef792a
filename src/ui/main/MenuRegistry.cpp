/*
 * Keeps one process-wide table from an item name to its QAction, held by QPointer so a destroyed
 * action reads back as null; a lookup that finds nothing there searches every top-level widget's
 * children by object name.
 */
#include "ui/main/MenuRegistry.h"

#include <QAction>
#include <QApplication>
#include <QHash>
#include <QPointer>
#include <QWidget>

namespace dw {

namespace {
QHash<QString, QPointer<QAction>> &registry()
{
    static QHash<QString, QPointer<QAction>> actions;
    return actions;
}
} // namespace

void registerMenuAction(const QString &name, QAction *action)
{
    // A second registration under the same name replaces the first.
    registry().insert(name, action);
}

QAction *findMenuAction(const QString &name)
{
    // A destroyed registered action reads as null here, so the lookup falls through to the widget
    // search.
    if (QAction *a = registry().value(name))
        return a;
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (auto *a = top->findChild<QAction *>(name))
            return a;
    }
    return nullptr;
}

} // namespace dw
