#pragma once

#include <QWidget>

class QPushButton;
class QTextEdit;

// The licence agreement shown until it is accepted. Accepting stores the
// answer and says so (the application shows the next window); declining
// ends the program.
class EULAWindow : public QWidget {
    Q_OBJECT
public:
    explicit EULAWindow(QWidget *parent = nullptr);

    // The agreement shown in TextArea1, as styled (HTML) text.
    static QString AgreementText();

    QTextEdit *TextArea1 = nullptr;
    QPushButton *AcceptPushButton = nullptr;
    QPushButton *CancelPushButton = nullptr;

Q_SIGNALS:
    // The licence was accepted and the answer stored; this window is closed.
    void accepted();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void AcceptPushButton_Action();
    void CancelPushButton_Action();

    bool accepting_ = false;
};
