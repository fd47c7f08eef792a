#include "ui/setup/EULAWindow.h"

EULAWindow::EULAWindow(QWidget *parent) : QWidget(parent)
{
    setWindowTitle(QStringLiteral("License Agreement"));
}
