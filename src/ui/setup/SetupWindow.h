#pragma once

#include <QMainWindow>

class APIContainerControl;
class GeneralPrefsContainerControl;
class QLabel;
class QPushButton;
class QStackedWidget;

// The first-run setup: credentials and a first refresh, then the switches.
// "Done!" stores that the setup is done, closes it for good and says so (the
// application shows the main window).
class SetupWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit SetupWindow(QWidget *parent = nullptr);

    enum Page { PageAPI, PageGeneral };

    QStackedWidget *PagePanel1 = nullptr;
    QLabel *Label5 = nullptr;
    QLabel *Label6 = nullptr;
    // The cache refresh panel on the first page.
    APIContainerControl *apiContainerControl = nullptr;
    GeneralPrefsContainerControl *generalPrefsContainerControl = nullptr;
    // "Next" on the credentials page; a refresh that cached people enables it.
    QPushButton *PushButton2 = nullptr;
    // "Done!" on the last page.
    QPushButton *PushButton1 = nullptr;

    // Left and top that centre a window of this size on the main screen.
    static QPoint centredOnScreen(const QSize &size);

Q_SIGNALS:
    // "Done!": the setup is stored as done, and this window is closed.
    void done();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void Event_Open();
    void PagePanel1_Open();
    void PushButton2_Action();
    void PushButton1_Action();
    void pressDefaultButton();
};
