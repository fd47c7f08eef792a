#include "ui/main/Window1.h"

// Placeholder until the recents land.
void Window1::setupRecents() {}
void Window1::AddSelectedToRecentsMenu() {}
void Window1::ChooseRecent(const QString &) {}
