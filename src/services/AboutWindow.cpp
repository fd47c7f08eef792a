#include "services/AboutWindow.h"

#include <QPointer>

namespace {
QPointer<AboutWindow> g_about;
}

// Placeholder until the About window lands.
AboutWindow::AboutWindow(QWidget *parent) : QWidget(parent)
{
    setWindowTitle(QStringLiteral("About"));
    setAttribute(Qt::WA_DeleteOnClose);
}

AboutWindow *AboutWindow::showSingle()
{
    if (!g_about)
        g_about = new AboutWindow();
    g_about->show();
    g_about->raise();
    g_about->activateWindow();
    return g_about;
}

AboutWindow *AboutWindow::instance()
{
    return g_about;
}
