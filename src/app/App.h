#pragma once

#include "store/Database.h"
#include "store/PrefStore.h"

#include <QApplication>
#include <QPointer>
#include <memory>

class Window1;
class EULAWindow;
class SetupWindow;
class ErrorReportWindow;
class PrefWindow;
class AboutWindow;

namespace dw {
class Error;
class DesktopPlatform;
class Keyring;
class SingleInstance;
class QuitSignals;
struct DatabaseOpening;
} // namespace dw

// The application object: start-up, the one database connection, the
// preferences and the central error handler. Reached through App().
class App : public QApplication {
    Q_OBJECT
public:
    struct Options {
        // The per-user application-data folder; empty means the platform's.
        QString dataRoot;
        // Run the start-up sequence when the event loop starts.
        bool openOnStart = true;
        // Keep the database key in the operating system's keyring. Off
        // unless asked for, so no test reaches the keyring of its user.
        bool systemKeyring = false;
    };

    App(int &argc, char **argv, const Options &options);
    // The program itself: opens on start, with the system keyring.
    App(int &argc, char **argv);
    ~App() override;

    // Version data, fixed for this build.
    static constexpr int MajorVersion = 1;
    static constexpr int MinorVersion = 0;
    static constexpr int BugVersion = 10;
    static constexpr int StageCode = 3;
    static constexpr int NonReleaseVersion = 2;
    static QString ShortVersion() { return QStringLiteral("1.0"); }
    static QString LongVersion() { return QStringLiteral("Dirkwell"); }
    static QString LegalNotice();

    QString GetCurrentVersion() const;
    static QString GetOS();
    static QString GetMenuModifierSymbol();
    static QString GetFirebaseURL();

    QString GetPref(const QString &key);
    void SetPref(const QString &key, const QString &value);
    void CheckPref(const QString &key, const QString &defaultValue);
    QString GetAPIToken();

    void HandleError(const QString &kind, const QString &context, const QString &location,
                     const dw::Error *error);

    // The start-up sequence: folder, database, preferences, first window.
    void Open();
    // The first run, routed here alone: the licence window, then the setup
    // window (each until it is answered), then the main window. The windows
    // only say when they are answered.
    void ChooseFirstWindow();

    // One program per user and data folder: false when a program already
    // runs on this data folder; it was asked to come to the front, and
    // this one should end without opening anything.
    bool claimSingleInstance();
    // Shows and raises the window the user works in: the licence or setup
    // window during the first run, else the main window.
    void showCurrentWindow();
    // A request of the command line (dirkwell --show, --search and the
    // desktop search's --copy-email): handed to a program already running
    // by claimSingleInstance(), else carried out once this one is open.
    void setStartRequest(const QString &kind, const QString &value);
    // Carries out a request in the main window; nothing during the first run.
    void carryOutRequest(const QString &kind, const QString &value);
    // Copies a record's e-mail when asked from outside (the desktop's
    // search), the window maybe out of sight: quietly when there is one
    // address to copy; otherwise nothing is copied, the clipboard keeps
    // what it holds and the window comes forward to say why.
    void copyEmailOnRequest(const QString &role, const QString &key);

    QString dataFolder() const;
    void setDataRoot(const QString &root) { options_.dataRoot = root; }
    QString databasePath() const;
    // Whether the last Open created the database file.
    bool createdDatabase() const { return created_; }
    // Whether the last Open found a file no key opens, told the user so and
    // ended the program without showing a window.
    bool startStopped() const { return startStopped_; }

    // Single instances; created on first request.
    Window1 &mainWindow();
    bool hasMainWindow() const { return !mainWindow_.isNull(); }
    EULAWindow &eulaWindow();
    SetupWindow &setupWindow();
    ErrorReportWindow &errorReportWindow();
    // The open instance, or nullptr; never creates one.
    SetupWindow *setupWindowIfOpen() const;

    dw::Database DB;
    QString api_token;
    bool update_action_from_menu = false;

    dw::PrefStore &prefs() { return prefs_; }

    bool notify(QObject *receiver, QEvent *event) override;

    // SIGTERM, SIGINT and SIGHUP end the program through quitFromOutside().
    // For the program's windows only, before its event loop starts.
    void endOnSignals();
    // A quit from outside (a signal, the desktop session's end): asks
    // nothing and no window can refuse it. Every window stores what it
    // stores on close, open boxes are answered as by Cancel, and a refresh
    // in flight is stopped and rolled back; the event loops end with 0.
    void quitFromOutside();
    // From quitFromOutside() until the event loop has ended.
    bool endingFromOutside() const { return endingFromOutside_; }
    // What the open windows would store on close, without closing any or
    // showing anything: the session manager's request to save.
    void saveOpenWindows();

Q_SIGNALS:
    // Emitted by saveOpenWindows(): each open window stores its fields.
    void saveRequested();

protected:
    bool event(QEvent *event) override;

private:
    void init(const Options &options);
    bool setUpNewFile(bool madeNow);
    void stopUnopened(const dw::DatabaseOpening &opening);
    // The next window of the first run, once the licence is accepted or
    // the setup done.
    void licenceAccepted();
    void setupDone();

    Options options_;
    dw::PrefStore prefs_{DB};
    std::unique_ptr<dw::DesktopPlatform> desktop_;
    std::unique_ptr<dw::Keyring> keyring_;
    bool created_ = false;
    bool startStopped_ = false;
    bool handling_ = false;
    bool endingFromOutside_ = false;
    dw::QuitSignals *quitSignals_ = nullptr;
    QPointer<Window1> mainWindow_;
    QPointer<EULAWindow> eulaWindow_;
    QPointer<SetupWindow> setupWindow_;
    QPointer<ErrorReportWindow> errorWindow_;
    dw::SingleInstance *instance_ = nullptr;
    QString requestKind_, requestValue_;
};

// The one application object.
App &App();
