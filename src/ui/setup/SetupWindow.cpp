#include "ui/setup/SetupWindow.h"

SetupWindow::SetupWindow(QWidget *parent) : QWidget(parent)
{
    setWindowTitle(QStringLiteral("Setup"));
}
