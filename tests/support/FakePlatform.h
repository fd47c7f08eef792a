/*
 * Installs itself as the process's platform while it lives, and records each platform effect in
 * public fields that tests read afterwards. Fields the test presets (dialogAnswer, escapeAtPoll,
 * clock, monotonic, screen) decide what calls return. The callbacks let a test act at the moment a
 * message, dialog, wait poll or log happens.
 */
#pragma once

#include "base/Platform.h"

#include <QList>
#include <QStringList>
#include <QUrl>
#include <functional>

// Records every platform effect instead of performing it.
class FakePlatform final : public dw::Platform {
public:
    FakePlatform() { dw::setPlatform(this); }
    // Resets the platform to null, not to whatever was installed before, so destroying one
    // instance leaves no platform even if another is still alive.
    ~FakePlatform() override { dw::setPlatform(nullptr); }

    void showMessage(const QString &text) override
    {
        // Recorded before onMessage runs, so the callback already finds the text in messages.
        messages << text;
        if (onMessage)
            onMessage(text);
    }
    int showDialog(const dw::DialogSpec &dialog) override
    {
        dialogs << dialog;
        if (onDialog)
            onDialog();
        // Every dialog gets the same preset answer (0 unless the test sets it), returned only
        // after onDialog has run.
        return dialogAnswer;
    }
    bool openUrl(const QUrl &url) override
    {
        // urls keeps the fully encoded text for string comparisons, while rawUrls keeps the QUrl
        // itself; opening always reports success.
        urls << url.toString(QUrl::FullyEncoded);
        rawUrls << url;
        return true;
    }
    void setClipboardText(const QString &text) override { clipboard = text; ++clipboardWrites; }
    QString clipboardText() override { return clipboard; }
    bool escapePressed() override
    {
        ++escapePolls;
        // With escapeAtPoll = 3, the first two polls return the current escape and the third sets
        // it; it then stays true until resetEscape or the test clears it.
        if (escapeAtPoll > 0 && escapePolls >= escapeAtPoll)
            escape = true;
        return escape;
    }
    void setEscapeWindow(QWidget *window) override { escapeWindow = window; }
    void resetEscape() override { escape = false; }
    // Counted apart from escapePressed(), whose calls mark fixed points.
    bool escapePressedWhileWaiting() override
    {
        ++waitPolls;
        // onWaitPoll runs before escape is read, so a callback that sets escape ends the wait on
        // this same poll.
        if (onWaitPoll)
            onWaitPoll();
        return escape;
    }
    // An invalid clock (the default) falls back to the real time, while monotonic never advances
    // by itself.
    QDateTime now() override { return clock.isValid() ? clock : QDateTime::currentDateTime(); }
    qint64 monotonicMs() override { return monotonic; }
    QRect screenGeometry() override { return screen; }
    void debugLog(const QString &text) override
    {
        logs << text;
        if (onLog)
            onLog(text);
    }
    QString osVersion() override { return QStringLiteral("TestOS 1.0"); }

    QStringList messages;
    QList<dw::DialogSpec> dialogs;
    int dialogAnswer = 0;
    std::function<void()> onDialog; // while the dialog would be up
    QStringList urls;
    QList<QUrl> rawUrls;
    QString clipboard;
    int clipboardWrites = 0;
    bool escape = false;
    QWidget *escapeWindow = nullptr;
    int escapePolls = 0;
    int escapeAtPoll = 0; // Escape "pressed" from this poll on; 0 = never
    int waitPolls = 0;
    std::function<void()> onWaitPoll; // may set `escape`
    QDateTime clock;
    qint64 monotonic = 0; // moved by the tests, as `clock` is
    QRect screen{0, 0, 1280, 800};
    QStringList logs;
    std::function<void(const QString &)> onMessage;
    std::function<void(const QString &)> onLog;
};
