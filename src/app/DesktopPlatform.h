/*
 * Implements Platform with Qt: boxes, browser, clipboard, screen and log go straight to Qt, while
 * Escape is noted by an application-wide event filter installed at construction and read through
 * escapePressed() until resetEscape().
 */
#pragma once

#include "base/Platform.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

namespace dw {

// The real desktop: message boxes, the browser, the clipboard, Escape.
class DesktopPlatform final : public QObject, public Platform {
    Q_OBJECT
public:
    DesktopPlatform();
    ~DesktopPlatform() override;

    void showMessage(const QString &text) override;
    int showDialog(const DialogSpec &dialog) override;
    bool openUrl(const QUrl &url) override;
    void setClipboardText(const QString &text) override;
    QString clipboardText() override;
    bool escapePressed() override;
    void setEscapeWindow(QWidget *window) override;
    void resetEscape() override;
    QDateTime now() override;
    QRect screenGeometry() override;
    void debugLog(const QString &text) override;
    QString osVersion() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Set by Escape in the watched window or by the program hiding it; stays set until
    // resetEscape().
    bool escape_ = false;
    QPointer<QWidget> escapeWindow_;
    bool watching_ = false; // a window was given; gone means closed
};

} // namespace dw
