#include "services/ErrorReportWindow.h"

#include "app/App.h"
#include "base/Platform.h"
#include "services/SmtpSender.h"
#include "ui/main/LargeText.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>

namespace {
const QString kPref = QStringLiteral("error_reporting");
}

ErrorReportWindow::ErrorReportWindow(QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                          Qt::WindowCloseButtonHint)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("ErrorReportWindow"));
    setWindowTitle(tr("Error Report"));
    resize(600, 358);

    TextArea1 = new QPlainTextEdit(this);
    TextArea1->setObjectName(QStringLiteral("TextArea1"));
    TextArea1->setAccessibleName(tr("Error report"));
    TextArea1->setGeometry(20, 20, 560, 156);
    TextArea1->setReadOnly(true);
    // Not editable, but the keyboard can still read, select and copy it.
    TextArea1->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    TextArea1->setTabChangesFocus(true);
    TextArea1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    CheckBox3 = new QCheckBox(tr("Enable error reporting"), this);
    CheckBox3->setObjectName(QStringLiteral("CheckBox3"));
    CheckBox3->setGeometry(20, 188, 231, 20);

    PushButton2 = new QPushButton(tr("Cancel"), this);
    PushButton2->setObjectName(QStringLiteral("PushButton2"));
    PushButton2->setGeometry(408, 188, 80, 20);

    PushButton1 = new QPushButton(tr("Send"), this);
    PushButton1->setObjectName(QStringLiteral("PushButton1"));
    PushButton1->setGeometry(500, 188, 80, 20);
    PushButton1->setDefault(true);
    PushButton1->setFocus();

    MailSocket = &dw::SmtpSender::shared();

    connect(CheckBox3, &QCheckBox::toggled, this, &ErrorReportWindow::CheckBox3_Action);
    connect(PushButton2, &QPushButton::clicked, this, &ErrorReportWindow::close);
    connect(PushButton1, &QPushButton::clicked, this, &ErrorReportWindow::EmailError);
    dw::growForText(this);
}

void ErrorReportWindow::ReportError(const QString &errorText)
{
    // The report is read by the maker, whatever the user's language: its
    // lines are never translated.
    const QChar lf(u'\n');
    report_ = dw::platform().osVersion() + lf +
              QStringLiteral("Version %1.%2").arg(App::MajorVersion).arg(App::MinorVersion) + lf +
              QStringLiteral("App.StageCode: %1").arg(App::StageCode) + lf + errorText + lf;
    TextArea1->setPlainText(report_);
}

void ErrorReportWindow::EmailError()
{
    const dw::SmtpSettings smtp = MailSocket->settings();
    dw::MailMessage message;
    message.from = smtp.account;
    message.to = smtp.account;
    message.subject = QStringLiteral("Bug Report");
    message.body = report_;
    MailSocket->send(message);
    // The outcome is never shown; the sender logs it.
    dw::platform().showMessage(tr("Thanks"));
    close();
}

QString ErrorReportWindow::reportText() const
{
    return report_;
}

void ErrorReportWindow::showEvent(QShowEvent *event)
{
    // Hidden and shown again counts as opening again: the switch may have
    // changed in the preferences meanwhile.
    if (!event->spontaneous())
        CheckBox3_Open();
    QWidget::showEvent(event);
}

void ErrorReportWindow::keyPressEvent(QKeyEvent *event)
{
    // Without a dialog around them the buttons do not see these keys
    // unless they have the focus.
    switch (event->key()) {
    case Qt::Key_Escape: PushButton2->click(); return;
    case Qt::Key_Return:
    case Qt::Key_Enter: PushButton1->click(); return;
    default: QWidget::keyPressEvent(event);
    }
}

void ErrorReportWindow::CheckBox3_Open()
{
    // Only an explicit "False" shows the box unchecked; opening never
    // writes the preference.
    const bool off = App().GetPref(kPref).compare(QLatin1String("False"), Qt::CaseInsensitive) == 0;
    const QSignalBlocker quiet(CheckBox3);
    CheckBox3->setChecked(!off);
}

void ErrorReportWindow::CheckBox3_Action(bool checked)
{
    App().SetPref(kPref, checked ? QStringLiteral("True") : QStringLiteral("False"));
}
