#pragma once

#include <QLabel>
#include <QObject>

class QAbstractItemView;
class QLineEdit;
class QTimer;
class Window1;

namespace dw {

// Qt 6.4 has no announcement event. A screen reader reads a change of the
// focused control's description, so `text` becomes that description (and
// the change is sent even when the text is the one it already had).
void announce(const QString &text);
void setDescriptionAndSay(QWidget *widget, const QString &text);

// Once the search has settled (no change of the text or the rows for
// kSettleMs, the newest rows shown), the number of rows becomes the list's
// description and is said once; nothing is said while the user types.
class ResultCountAnnouncer : public QObject {
    Q_OBJECT
public:
    static constexpr int kSettleMs = 600;
    ResultCountAnnouncer(Window1 *window, QLineEdit *field, QAbstractItemView *list);
    static QString countText(int rows);

private:
    void settled();

    Window1 *window_;
    QLineEdit *field_;
    QAbstractItemView *list_;
    QTimer *timer_;
};

// The end of a refresh (done, failed, cancelled) is said wherever the
// keyboard is: the status strip's new text. Wired once however often called.
void announceRefreshEndings();

// A short-lived note (such as "Copied!") that a screen reader reads when
// it appears: its role is Notification, so showing it is what is read, and
// a hidden one is not read.
class NoticeLabel : public QLabel {
    Q_OBJECT
public:
    NoticeLabel(const QString &text, QWidget *parent);
};

} // namespace dw
