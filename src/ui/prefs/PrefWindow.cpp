#include "ui/prefs/PrefWindow.h"

#include <QPointer>

namespace {
QPointer<PrefWindow> g_prefs;
}

// Placeholder until the preferences window lands.
PrefWindow::PrefWindow(QWidget *parent) : QWidget(parent)
{
    setWindowTitle(QStringLiteral("Preferences"));
    setAttribute(Qt::WA_DeleteOnClose);
}

PrefWindow *PrefWindow::showSingle()
{
    if (!g_prefs)
        g_prefs = new PrefWindow();
    g_prefs->show();
    g_prefs->raise();
    g_prefs->activateWindow();
    return g_prefs;
}

PrefWindow *PrefWindow::instance()
{
    return g_prefs;
}
