#pragma once

#include <QList>
#include <QMainWindow>
#include <QRect>

class APIContainerControl;
class GeneralPrefsContainerControl;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTabWidget;

// The preferences window. The domain fields and the alumni controls write
// through on every change; the check boxes and the portal list are held in
// the controls and stored when the window closes (or on OK).
class PrefWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit PrefWindow(QWidget *parent = nullptr);
    ~PrefWindow() override;

    // Shows the one preferences window, creating it when none is open.
    static PrefWindow *showSingle();
    // The open one, or nullptr.
    static PrefWindow *instance();

    // Tabs of TabPanel1, in order.
    enum Tab { TabAPI, TabGeneral, TabFacStaff, TabStudents, TabParents, TabAlumni, TabPortals };

    // Stores the role, student and parent boxes and the portal list, and
    // rebuilds the main window's portal menu.
    void SavePrefs();
    // The same without asking anything (a quit from outside, the desktop
    // session's save): with no role ticked the stored role list stays.
    void saveWithoutAsking();

    QTabWidget *TabPanel1 = nullptr;
    APIContainerControl *apiContainerControl = nullptr;
    GeneralPrefsContainerControl *generalPrefsContainerControl = nullptr;

    QList<QCheckBox *> CheckBox1;             // roles 0-7
    QList<QCheckBox *> StudentOptionCheckBox; // 0-2
    QList<QCheckBox *> ParentOptionCheckBox;  // 0-3
    QLabel *Label1 = nullptr;
    QLabel *Label2 = nullptr;
    QLabel *Label3 = nullptr;
    QLabel *Label4 = nullptr;
    QLineEdit *AppendDomainFacStaffTextField = nullptr;
    QLineEdit *AppendDomainStuTextField = nullptr;
    QLineEdit *AppendDomainParentsTextField = nullptr;
    QComboBox *AlumniPopupMenu = nullptr;
    QLineEdit *AlumniTextField = nullptr;
    QListWidget *PortalListbox = nullptr;
    QLineEdit *PortalTextField = nullptr;
    QPushButton *PushButton1 = nullptr; // OK
    QPushButton *PushButton2 = nullptr; // add portal
    QPushButton *PushButton3 = nullptr; // remove portal

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void TabPanel1_Open();
    void AlumniPopupMenu_Open();
    void AlumniPopupMenu_Change(int index);
    void AlumniTextField_Open();
    void Event_Open();
    bool Event_CancelClose();
    void PushButton1_Action();
    void PushButton2_Action();
    void PushButton3_Action();

    // Puts a control on a tab's page, in the page's coordinates.
    void placeOnTab(Tab tab, QWidget *control, const QRect &pageRect);
    void setTabOrderOfControls();

    QWidget *body_ = nullptr;
    bool withoutAsking_ = false;
};
