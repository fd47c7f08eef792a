/*
 * Builds the fixed-size agreement window and turns its two answers into program flow. Accept
 * closes the window, stores eula_accept as "True" and emits accepted(). Cancel shows a message and
 * ends the program, and so does closing the window any other way. The accepting_ flag is set only
 * while Accept's own close() runs, which is how closeEvent tells the two kinds of close apart.
 */
#include "ui/setup/EULAWindow.h"

#include "app/App.h"
#include "app/Platform.h"
#include "ui/main/MainMenuBar.h"

#include <QCloseEvent>
#include <QKeySequence>
#include <QLayout>
#include <QPushButton>
#include <QShortcut>
#include <QTextEdit>
#include <QVBoxLayout>

EULAWindow::EULAWindow(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("EULAWindow"));
    setWindowTitle(tr("Software License Agreement "));
    // A dialog with a title and a close box only: no minimise or maximise buttons.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    // The 636 x 438 agreement area, with the menu bar (Exit, Edit) above it.
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // SetFixedSize pins the window to its layout's size hint, the 636 x 438 body plus whatever is
    // attached above it, so the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    auto *body = new QWidget(this);
    body->setFixedSize(636, 438);
    layout->addWidget(body);
    MainMenuBar::attachTo(this);

    TextArea1 = new QTextEdit(body);
    TextArea1->setObjectName(QStringLiteral("TextArea1"));
    TextArea1->setAccessibleName(tr("Software License Agreement"));
    TextArea1->setGeometry(0, 0, 634, 386);
    TextArea1->setReadOnly(true);
    // Read from the keyboard too: arrows and page keys scroll, Tab moves on.
    TextArea1->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    TextArea1->setTabChangesFocus(true);
    TextArea1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    TextArea1->setFrameShape(QFrame::StyledPanel);
    TextArea1->setHtml(AgreementText());

    AcceptPushButton = new QPushButton(tr("Accept"), body);
    AcceptPushButton->setObjectName(QStringLiteral("AcceptPushButton"));
    AcceptPushButton->setGeometry(536, 398, 80, 20);
    AcceptPushButton->setDefault(true);
    CancelPushButton = new QPushButton(tr("Cancel"), body);
    CancelPushButton->setObjectName(QStringLiteral("CancelPushButton"));
    CancelPushButton->setGeometry(444, 398, 80, 20);
    setTabOrder(TextArea1, AcceptPushButton);
    setTabOrder(AcceptPushButton, CancelPushButton);
    // Focus starts on the default button, so the agreement can be answered without moving focus
    // first.
    AcceptPushButton->setFocus();

    connect(AcceptPushButton, &QPushButton::clicked, this, &EULAWindow::AcceptPushButton_Action);
    connect(CancelPushButton, &QPushButton::clicked, this, &EULAWindow::CancelPushButton_Action);
    // Default and cancel buttons: Return accepts, Escape declines.
    for (const QKeySequence &key : {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)})
        connect(new QShortcut(key, this), &QShortcut::activated, AcceptPushButton, &QPushButton::click);
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, CancelPushButton,
            &QPushButton::click);
}

void EULAWindow::AcceptPushButton_Action()
{
    // closeEvent runs inside close(), so the flag must be set before the call and cleared after
    // it. A later close by any other route then still ends the program.
    accepting_ = true;
    close();
    accepting_ = false;
    // The answer is stored only after the window has closed and before accepted() is emitted. A
    // receiver that reads eula_accept in its slot therefore sees "True".
    App().SetPref(QStringLiteral("eula_accept"), QStringLiteral("True"));
    Q_EMIT accepted();
}

void EULAWindow::CancelPushButton_Action()
{
    dw::platform().showMessage(tr("You must accept the Software License Agreement to us this software"));
    // Declining stores nothing, so the agreement is shown again on the next start.
    MainMenuBar::endProgram();
}

void EULAWindow::closeEvent(QCloseEvent *event)
{
    QWidget::closeEvent(event);
    // Closed without an answer (close box): nothing is stored. It is the only
    // window at this point, so the program ends as it would by default.
    if (!accepting_)
        MainMenuBar::endProgram();
}
