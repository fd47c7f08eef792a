#include "app/DesktopPlatform.h"

#include "app/App.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSysInfo>
#include <QtDebug>

namespace dw {

namespace {

// QMessageBox guesses whether its texts are markup; texts that hold
// directory data or a server's reply must be shown exactly as they are.
void showPlainText(QMessageBox &box)
{
    box.setTextFormat(Qt::PlainText);
    for (QLabel *label : box.findChildren<QLabel *>())
        label->setTextFormat(Qt::PlainText);
}

// A quit from outside asks nothing: a box that would come up meanwhile
// (after one dismissed, say) is answered as by its Cancel at once.
bool quittingFromOutside()
{
    const auto *app = qobject_cast<const class App *>(QCoreApplication::instance());
    return app && app->endingFromOutside();
}

} // namespace

DesktopPlatform::DesktopPlatform()
{
    qApp->installEventFilter(this);
}

DesktopPlatform::~DesktopPlatform()
{
    if (qApp)
        qApp->removeEventFilter(this);
}

bool DesktopPlatform::eventFilter(QObject *watched, QEvent *event)
{
    // Escape is only noted here; long tasks poll it at their own safe points.
    // A press elsewhere, or one that closes a pop-up or a menu, is meant for
    // that window or pop-up, not for the task.
    if (!escapeWindow_)
        return QObject::eventFilter(watched, event);
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
        const auto *target = qobject_cast<QWidget *>(watched);
        if (target && target->window() == escapeWindow_ && !QApplication::activePopupWidget())
            escape_ = true;
    } else if (event->type() == QEvent::Hide && watched == escapeWindow_ && !event->spontaneous()) {
        // Closed or hidden by the program; a minimised window is hidden
        // by the window system and still there.
        escape_ = true;
    }
    return QObject::eventFilter(watched, event);
}

void DesktopPlatform::showMessage(const QString &text)
{
    if (quittingFromOutside())
        return;
    QMessageBox box(QMessageBox::NoIcon, QString(), QString(), QMessageBox::Ok, QApplication::activeWindow());
    showPlainText(box);
    box.setText(text);
    box.exec();
}

int DesktopPlatform::showDialog(const DialogSpec &dialog)
{
    if (quittingFromOutside())
        return dialog.cancelButton >= 0 ? dialog.cancelButton : 0;
    QMessageBox box(QApplication::activeWindow());
    switch (dialog.icon) {
    case DialogSpec::Icon::Note: box.setIcon(QMessageBox::Information); break;
    case DialogSpec::Icon::Caution: box.setIcon(QMessageBox::Warning); break;
    case DialogSpec::Icon::Stop: box.setIcon(QMessageBox::Critical); break;
    }
    box.setWindowTitle(dialog.title);
    // The informative label exists only once it has text: made with a blank
    // first, switched to plain text, and only then given the real texts.
    box.setInformativeText(QStringLiteral(" "));
    showPlainText(box);
    box.setText(dialog.message);
    box.setInformativeText(dialog.explanation);
    QList<QPushButton *> buttons;
    for (int i = 0; i < dialog.buttons.size(); ++i) {
        auto *b = box.addButton(dialog.buttons.at(i), i == dialog.cancelButton ? QMessageBox::RejectRole
                                                                            : QMessageBox::AcceptRole);
        buttons << b;
        if (i == 0)
            box.setDefaultButton(b);
        if (i == dialog.cancelButton)
            box.setEscapeButton(b);
    }
    box.exec();
    const int idx = int(buttons.indexOf(static_cast<QPushButton *>(box.clickedButton())));
    return idx >= 0 ? idx : (dialog.cancelButton >= 0 ? dialog.cancelButton : 0);
}

bool DesktopPlatform::openUrl(const QUrl &url)
{
    return QDesktopServices::openUrl(url);
}

void DesktopPlatform::setClipboardText(const QString &text)
{
    QGuiApplication::clipboard()->setText(text);
}

QString DesktopPlatform::clipboardText()
{
    return QGuiApplication::clipboard()->text();
}

bool DesktopPlatform::escapePressed()
{
    // A destroyed window was closed, whether or not it was hidden first.
    return escape_ || (watching_ && !escapeWindow_);
}

void DesktopPlatform::setEscapeWindow(QWidget *window)
{
    escapeWindow_ = window ? window->window() : nullptr;
    watching_ = window != nullptr;
}

void DesktopPlatform::resetEscape()
{
    escape_ = false;
}

QDateTime DesktopPlatform::now()
{
    return QDateTime::currentDateTime();
}

QRect DesktopPlatform::screenGeometry()
{
    if (QScreen *s = QGuiApplication::primaryScreen())
        return s->availableGeometry();
    return QRect(0, 0, 1280, 800);
}

void DesktopPlatform::debugLog(const QString &text)
{
    qDebug().noquote() << text;
}

QString DesktopPlatform::osVersion()
{
    return QSysInfo::prettyProductName();
}

} // namespace dw
