#pragma once

#include <QString>

class QAction;

namespace dw {

// The menu bar's shared actions by item name ("ActionPersonRecord", ...),
// so windows can reach an item without owning the menu bar.
void registerMenuAction(const QString &name, QAction *action);
// nullptr until the menu bar has registered the item.
QAction *findMenuAction(const QString &name);

} // namespace dw
