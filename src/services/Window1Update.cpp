#include "ui/main/Window1.h"

// Placeholder until the update check lands.
void Window1::setupUpdateCheck() {}
void Window1::CheckAppUpdate() {}
