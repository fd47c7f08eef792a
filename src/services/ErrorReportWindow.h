#pragma once

#include <QString>
#include <QWidget>

class QCheckBox;
class QPlainTextEdit;
class QPushButton;

namespace dw {
class SmtpSender;
}

// Shows a failure report and lets the user mail it to the maker or switch
// error reporting off. Deleted when closed; the next report opens a new one.
class ErrorReportWindow : public QWidget {
    Q_OBJECT
public:
    explicit ErrorReportWindow(QWidget *parent = nullptr);

    // Replaces the shown report with one built around errorText.
    void ReportError(const QString &errorText);
    // Mails the shown report, thanks the user and closes the window.
    void EmailError();
    // The report exactly as it is mailed.
    QString reportText() const;

    QPlainTextEdit *TextArea1 = nullptr;
    QCheckBox *CheckBox3 = nullptr;
    QPushButton *PushButton2 = nullptr; // Cancel
    QPushButton *PushButton1 = nullptr; // Send
    // The application's mail sender, so a send outlives this window.
    dw::SmtpSender *MailSocket = nullptr;

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void CheckBox3_Open();
    void CheckBox3_Action(bool checked);

    QString report_;
};
