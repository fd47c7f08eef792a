#pragma once

#include <QString>

class QAction;

namespace dw {

// Menu items by their item name ("ActionPersonRecord"), so windows can
// reach the one menu bar without knowing who built it.
void registerMenuAction(const QString &name, QAction *action);
// The registered item, else any application QAction with that object name;
// nullptr while no menu bar has been built.
QAction *findMenuAction(const QString &name);

} // namespace dw
