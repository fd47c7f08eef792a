#pragma once

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;

// The general switches, shared by the preferences window and the last setup
// page. Each control loads its preference when the panel is created and
// writes it back on every change; there is no OK or Cancel.
class GeneralPrefsContainerControl : public QWidget {
    Q_OBJECT
public:
    explicit GeneralPrefsContainerControl(QWidget *parent = nullptr);

    QCheckBox *CheckBox2 = nullptr; // send_usage_info
    QCheckBox *CheckBox3 = nullptr; // error_reporting
    QCheckBox *CheckBox4 = nullptr; // update_notifications
    QLabel *Label1 = nullptr;
    QComboBox *PopupMenu1 = nullptr; // username
    QCheckBox *CheckBox5 = nullptr;  // forgiving_search
    QLabel *AutoRefreshLabel = nullptr;
    QComboBox *AutoRefreshPopupMenu = nullptr; // auto_refresh_hours
    // Why the menu is disabled, while it is.
    QLabel *AutoRefreshHint = nullptr;

private:
    void CheckBox2_Open();
    void CheckBox3_Open();
    void CheckBox4_Open();
    void CheckBox5_Open();
    void PopupMenu1_Open();
    void PopupMenu1_Change(int index);
    void AutoRefreshPopupMenu_Open();
    void AutoRefreshPopupMenu_Change(int index);
    // Only a saved token lets a refresh start on its own.
    void followTokenSaved(const QString &saveApiToken);
};
