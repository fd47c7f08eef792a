#include "ui/setup/SetupWindow.h"

#include <QPushButton>

SetupWindow::SetupWindow(QWidget *parent) : QWidget(parent)
{
    setWindowTitle(QStringLiteral("Setup"));
    PushButton2 = new QPushButton(QStringLiteral("Next"), this);
    PushButton2->setEnabled(false);
}
