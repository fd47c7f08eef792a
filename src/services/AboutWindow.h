#pragma once

#include <QMainWindow>

class AboutContainerControl;
class QLabel;
class QPushButton;

// The About window: picture, name, version, credits, legal notice.
class AboutWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit AboutWindow(QWidget *parent = nullptr);

    // Shows the one About window, creating it when none is open.
    static AboutWindow *showSingle();
    // The open one, or nullptr.
    static AboutWindow *instance();

    static constexpr int kWidth = 600;
    static constexpr int kHeight = 400;

    // Where the credit lines lead.
    static QString IconsCreditURL();
    static QString AppIconCreditURL();

    AboutContainerControl *aboutContainerControl = nullptr;
    QPushButton *PushButton1 = nullptr; // OK
    // The credit lines are links, made of flat buttons.
    QPushButton *Label5 = nullptr; // icons credit
    QPushButton *Label4 = nullptr; // app icon credit
    QLabel *Label3 = nullptr;      // legal notice

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void Event_Open();
    void Label3_Open();
    void Label4_MouseUp();
    void Label5_MouseUp();
    void PushButton1_Action();

    QWidget *content_ = nullptr;
};
