#pragma once

#include <QPointer>
#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QShortcut;

namespace dw {
class BusyWheel;
class CacheRefresh;
} // namespace dw

// The credentials panel: short code, API user name and token, whether the
// token is saved, and the Update button with the refresh's progress. Each
// opening of a host window (preferences, setup) creates a fresh one; the
// refresh itself lives in dw::CacheRefresh, which the panel follows through
// its signals, so closing the host while a refresh waits on the network is
// harmless.
class APIContainerControl : public QWidget {
    Q_OBJECT
public:
    // Follows the application's refresh.
    explicit APIContainerControl(QWidget *parent = nullptr);
    APIContainerControl(dw::CacheRefresh &refresh, QWidget *parent);
    ~APIContainerControl() override;

    // True when the password field was edited since it was last filled from
    // the preferences or stored as a saved token.
    bool api_password_changed = false;

    QLabel *Label1 = nullptr;
    QLineEdit *TextField1 = nullptr;
    QLabel *Label2 = nullptr;
    QLineEdit *TextField2 = nullptr;
    QLabel *Label3 = nullptr;
    QLineEdit *PasswordTextField = nullptr;
    QCheckBox *SavePasswordCheckBox = nullptr;
    QPushButton *UpdateCacheButton = nullptr;
    dw::BusyWheel *ProgressWheel1 = nullptr;
    QLabel *CancelCacheLabel = nullptr;
    QLabel *RecordCountLabel = nullptr;
    QLabel *DataCacheLabel = nullptr;
    QProgressBar *ProgressBar2 = nullptr;

    void SavePrefs();
    // Runs the refresh; the panel may be destroyed before this returns.
    void CallAPItoCache();
    void UserCancels();

    void Event_Open();
    void Event_Activate();
    void Event_Close();
    void SavePasswordCheckBox_Open();
    void SavePasswordCheckBox_Action();
    void CancelCacheLabel_Open();
    void UpdateCacheButton_Action();
    void PasswordTextField_TextChange();

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void applyRefreshView();
    void showCacheFigures();
    void watchHostWindow();

    dw::CacheRefresh &refresh_;
    QPointer<QWidget> host_;
    // Escape here stops an automatic refresh (the user's own refresh has its
    // Escape noted by the platform).
    QShortcut *cancelBackground_ = nullptr;
    // The host was closed (and the fields stored) since it was last shown.
    bool savedAtClose_ = false;
};
