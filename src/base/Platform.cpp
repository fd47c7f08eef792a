/*
 * Supplies the process-wide Platform through platform(): a replacement installed by setPlatform
 * wins, then the application's default, then a built-in headless one. The headless one logs
 * messages, answers every dialog without waiting and keeps the clipboard in this object's memory.
 * monotonicMs counts from its own first call.
 */
#include "base/Platform.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QSysInfo>

namespace dw {

namespace {

// Used only before the application installed the desktop one (core tests).
class HeadlessPlatform final : public Platform {
public:
    void showMessage(const QString &text) override { qWarning().noquote() << "message:" << text; }
    // Escape's button when the dialog has one, else the first button, which DialogSpec names the
    // default.
    int showDialog(const DialogSpec &dialog) override { return dialog.cancelButton >= 0 ? dialog.cancelButton : 0; }
    bool openUrl(const QUrl &) override { return false; }
    void setClipboardText(const QString &text) override { clip_ = text; }
    QString clipboardText() override { return clip_; }
    bool escapePressed() override { return false; }
    void resetEscape() override {}
    QDateTime now() override { return QDateTime::currentDateTime(); }
    QRect screenGeometry() override { return QRect(0, 0, 1280, 800); }
    void debugLog(const QString &text) override { qDebug().noquote() << text; }
    QString osVersion() override { return QSysInfo::prettyProductName(); }

private:
    QString clip_;
};

Platform *g_override = nullptr;
Platform *g_default = nullptr;

} // namespace

qint64 Platform::monotonicMs()
{
    // The static is initialised on the first call, so the milliseconds count from that call, not
    // from process start.
    static const QElapsedTimer started = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return started.elapsed();
}

Platform &platform()
{
    // The override is checked first, so a test's replacement hides the application's default;
    // passing nullptr to setPlatform falls back to it again.
    if (g_override)
        return *g_override;
    if (g_default)
        return *g_default;
    static HeadlessPlatform headless;
    return headless;
}

void setPlatform(Platform *p)
{
    g_override = p;
}

void setDefaultPlatform(Platform *p)
{
    g_default = p;
}

} // namespace dw
