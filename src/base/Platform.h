#pragma once

#include <QDateTime>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QUrl>

class QWidget;

namespace dw {

// A choice with an icon, title, message, explanation and named buttons.
struct DialogSpec {
    enum class Icon { Note, Caution, Stop };
    Icon icon = Icon::Note;
    QString title;
    QString message;
    QString explanation;
    QStringList buttons;   // first is the default
    int cancelButton = -1; // index answered by Escape, or -1
};

// Every effect that leaves the process or waits on the user goes through
// here, so tests can replace it and never block on a dialog.
class Platform {
public:
    virtual ~Platform() = default;

    virtual void showMessage(const QString &text) = 0;
    // Index of the button pressed.
    virtual int showDialog(const DialogSpec &dialog) = 0;
    virtual bool openUrl(const QUrl &url) = 0;
    virtual void setClipboardText(const QString &text) = 0;
    virtual QString clipboardText() = 0;
    // Whether Escape was pressed since the last reset.
    virtual bool escapePressed() = 0;
    // The window whose Escape counts: only a press in it, with no pop-up or
    // menu open, is noted, and closing it counts as Escape too, so a task it
    // started can always be stopped. nullptr: no window's Escape counts.
    virtual void setEscapeWindow(QWidget * /*window*/) {}
    virtual void resetEscape() = 0;
    // Polled many times a second while a request or a pause waits, so that
    // Escape ends the wait at once; the same key press as escapePressed().
    virtual bool escapePressedWhileWaiting() { return escapePressed(); }
    virtual QDateTime now() = 0;
    // Milliseconds on a clock that never jumps (and stands still while the
    // machine sleeps): how long the user has been idle, not when a refresh
    // is due.
    virtual qint64 monotonicMs();
    virtual QRect screenGeometry() = 0;
    virtual void debugLog(const QString &text) = 0;
    virtual QString osVersion() = 0;
};

Platform &platform();
// Installs a replacement (not owned); nullptr restores the default.
void setPlatform(Platform *p);
// The default one, set by the application at start.
void setDefaultPlatform(Platform *p);

} // namespace dw
