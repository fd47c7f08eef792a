#include "app/App.h"

#include "BuildConfig.h"
#include "actions/RecordActions.h"
#include "actions/RecordLinks.h"
#include "app/DesktopPlatform.h"
#include "base/ErrorReporting.h"
#include "base/Errors.h"
#include "base/Platform.h"
#include "app/QuitSignals.h"
#include "base/SingleInstance.h"
#include "base/SystemKeyring.h"
#include "find/DesktopSearch.h"
#include "search/SearchEngine.h"
#include "search/SearchResults.h"
#include "services/ErrorReportWindow.h"
#include "store/DatabaseOpening.h"
#include "store/Names.h"
#include "store/PrivateFiles.h"
#include "sync/CacheRefresh.h"
#include "ui/main/MainMenuBar.h"
#include "ui/main/Window1.h"
#include "ui/setup/EULAWindow.h"
#include "ui/setup/SetupWindow.h"

#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QScopedValueRollback>
#include <QSessionManager>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

namespace {

App::Options programOptions()
{
    App::Options options;
    options.systemKeyring = true;
    return options;
}
} // namespace

class App &App()
{
    return *static_cast<class App *>(QCoreApplication::instance());
}

App::App(int &argc, char **argv) : App(argc, argv, programOptions()) {}

App::App(int &argc, char **argv, const Options &options) : QApplication(argc, argv)
{
    init(options);
}

App::~App()
{
    dw::setErrorHandler({});
    dw::setDefaultPlatform(nullptr);
    if (keyring_)
        dw::setDefaultKeyring(nullptr);
    // The windows go first: the main window's search threads read the file
    // through connections of their own.
    delete mainWindow_.data();
    delete eulaWindow_.data();
    delete setupWindow_.data();
    delete errorWindow_.data();
    // Closed here rather than left to the end of the process: the last
    // connection folds the log back into the file and removes it.
    DB.close();
    // The socket file goes with the server.
    delete instance_;
    instance_ = nullptr;
}

void App::init(const Options &options)
{
    options_ = options;
    setApplicationName(LongVersion());
    setApplicationVersion(GetCurrentVersion());
    setQuitOnLastWindowClosed(false);
    desktop_ = std::make_unique<dw::DesktopPlatform>();
    dw::setDefaultPlatform(desktop_.get());
    if (options_.systemKeyring) {
        keyring_ = std::make_unique<dw::SystemKeyring>(dw::kKeyringServiceName);
        dw::setDefaultKeyring(keyring_.get());
    }
    MainMenuBar::instance();
    dw::setErrorHandler([this](const QString &kind, const QString &context, const QString &location,
                               const dw::Error *error) { HandleError(kind, context, location, error); });
    if (options_.openOnStart)
        QTimer::singleShot(0, this, &App::Open);
    // Direct: the session manager waits for the answer inside this call.
    connect(
        this, &QGuiApplication::commitDataRequest, this, [this](QSessionManager &) { saveOpenWindows(); },
        Qt::DirectConnection);
    // Left when the event loop ends, which is where a quit from outside ends.
    connect(this, &QCoreApplication::aboutToQuit, this, [this] { endingFromOutside_ = false; });
}

QString App::LegalNotice()
{
    return tr("© 2026 The Dirkwell developers. All rights reserved.");
}

QString App::GetCurrentVersion() const
{
    return QStringLiteral("%1.%2.%3").arg(MajorVersion).arg(MinorVersion).arg(BugVersion);
}

QString App::GetOS()
{
#ifdef Q_OS_WIN
    return QStringLiteral("WIndows");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("macOS");
#else
    return QStringLiteral("Linux");
#endif
}

QString App::GetMenuModifierSymbol()
{
    return QStringLiteral("^");
}

QString App::GetFirebaseURL()
{
    return QString::fromUtf8(dw::config::kUpdateServiceUrl);
}

QString App::GetPref(const QString &key)
{
    return prefs_.getPref(key);
}

void App::SetPref(const QString &key, const QString &value)
{
    prefs_.setPref(key, value);
}

void App::CheckPref(const QString &key, const QString &defaultValue)
{
    prefs_.checkPref(key, defaultValue);
}

QString App::GetAPIToken()
{
    if (dw::isTrue(GetPref(QStringLiteral("save_api_token"))))
        return GetPref(QStringLiteral("api_token"));
    return api_token;
}

void App::HandleError(const QString &kind, const QString &context, const QString &location,
                      const dw::Error *error)
{
    // Reading the switch must not report its own failure, or a broken
    // database would report forever. An unreadable switch counts as on.
    if (handling_)
        return;
    // Cleared on every way out, a throw included, or every later report
    // would be swallowed for the rest of the run.
    const QScopedValueRollback<bool> reentryGuard(handling_, true);
    const std::optional<QString> on = prefs_.tryGet(QStringLiteral("error_reporting"));
    if (on && !dw::isTrue(*on))
        return;
    const QString text = dw::buildErrorText(kind, context, location, error);
    ErrorReportWindow &w = errorReportWindow();
    // Above a modal window (the first-run setup) the report must be modal
    // too, or it could be seen but not answered until setup ends.
    if (!w.isVisible())
        w.setWindowModality(QApplication::activeModalWidget() ? Qt::ApplicationModal : Qt::NonModal);
    w.show();
    w.raise();
    w.activateWindow();
    w.ReportError(text);
    dw::platform().debugLog(text);
}

QString App::dataFolder() const
{
    QString root = options_.dataRoot;
    if (root.isEmpty())
        root = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return dw::dataFolderIn(root);
}

QString App::databasePath() const
{
    return dw::databaseFileIn(dataFolder());
}

void App::Open()
{
    // 1-2: the folder, the user's alone.
    if (!dw::makePrivateFolder(dataFolder()))
        qWarning("the data folder is missing or not private to this user (0700)");

    // 3: the connection gets the file; the key is the keyring's, or the
    // built-in one where there is no keyring.
    DB.setFile(databasePath());
    const dw::DatabaseOpening opening =
        dw::openLocalDatabase(DB, QByteArray::fromBase64(QByteArray(dw::config::kDbKeyBase64)), dw::keyring());

    created_ = false;
    startStopped_ = false;
    switch (opening.outcome) {
    case dw::DatabaseOpening::Outcome::CreateFailed:
        // Not reported; no file is left behind.
        break;
    case dw::DatabaseOpening::Outcome::ConnectFailed:
        // The file is left as it is, and nothing runs over a closed database.
        stopUnopened(opening);
        return;
    case dw::DatabaseOpening::Outcome::Created: created_ = setUpNewFile(true); break;
    case dw::DatabaseOpening::Outcome::Opened:
        // A file a first start never got to write is set up as a new one.
        if (opening.empty) {
            created_ = setUpNewFile(false);
            break;
        }
        for (const auto &[key, value] : dw::PrefStore::defaults(false))
            CheckPref(key, value);
        break;
    }
    ChooseFirstWindow();
    if (!requestKind_.isEmpty())
        carryOutRequest(std::exchange(requestKind_, {}), std::exchange(requestValue_, {}));
}

void App::stopUnopened(const dw::DatabaseOpening &opening)
{
    startStopped_ = true;
    // For whoever looks into it later; the user is told once, below.
    dw::platform().debugLog(dw::buildErrorText(QStringLiteral("DatabaseException"), QStringLiteral("App.DB.Connect"),
                                               QStringLiteral("App.Open"), opening.error ? &*opening.error : nullptr));
    dw::DialogSpec dialog;
    dialog.icon = dw::DialogSpec::Icon::Stop;
    dialog.title = tr("Dirkwell cannot open its data");
    dialog.message = tr("Dirkwell cannot open its data file %1.").arg(QDir::toNativeSeparators(databasePath()));
    QString keyring = tr("The file is locked with a key kept in the system keyring, and no key Dirkwell could "
                         "find opens it. If the keyring is locked, unlock it (or sign in to the desktop again) "
                         "and start Dirkwell again.");
    if (!opening.keyringProblem.isEmpty())
        keyring += u'\n' + tr("The keyring answered: %1").arg(opening.keyringProblem);
    dialog.explanation = keyring + u'\n' + tr("The file has been left as it is.");
    dialog.buttons = {tr("Quit")};
    dialog.cancelButton = 0;
    dw::platform().showDialog(dialog);
    // Open runs as the event loop starts, so this ends the program. Outside
    // a loop (a caller of its own) there is nothing to end, and exit() would
    // only stop every loop started later.
    if (QThread::currentThread()->loopLevel() > 0)
        exit(1);
}

bool App::setUpNewFile(bool madeNow)
{
    try {
        dw::setUpNewDatabase(DB);
        return true;
    } catch (const dw::DatabaseException &e) {
        HandleError(e.className(), e.sql(), QStringLiteral("App.Open"), &e);
    }
    // A file this start made and could not set up is not left behind.
    if (madeNow) {
        DB.close();
        dw::removeDatabaseFiles(DB.file());
    }
    return false;
}

void App::ChooseFirstWindow()
{
    const bool eulaAccepted = dw::isTrue(GetPref(QStringLiteral("eula_accept")));
    const bool setupDone = eulaAccepted && dw::isTrue(GetPref(QStringLiteral("setup_done")));
    // The main window is the one shown: its search copy loads meanwhile.
    if (!mainWindow_)
        mainWindow_ = new Window1(nullptr, setupDone);
    Window1 &main = mainWindow();
    main.hide();
    if (!eulaAccepted) {
        eulaWindow().show();
    } else if (!setupDone) {
        setupWindow().show();
    } else {
        main.show();
        main.deselectSearch();
    }
}

bool App::claimSingleInstance()
{
    delete instance_;
    // Where there is no private runtime folder, the socket sits in the data
    // folder, which has to be there and the user's alone first.
    dw::makePrivateFolder(dataFolder());
    instance_ = new dw::SingleInstance(dataFolder(), this);
    if (!requestKind_.isEmpty())
        instance_->setRequest(requestKind_, requestValue_);
    switch (instance_->claim()) {
    case dw::SingleInstance::Claim::HandedOver: return false;
    case dw::SingleInstance::Claim::Alone:
        // Better a second program than none: start as before.
        dw::platform().debugLog(QStringLiteral("single-instance socket unavailable; starting anyway"));
        return true;
    case dw::SingleInstance::Claim::First: break;
    }
    connect(instance_, &dw::SingleInstance::activationRequested, this, &App::showCurrentWindow);
    // Queued: the later start is answered first and may go at once. A
    // request can open a message box, whose loop would otherwise run while
    // the connection it came on is still being handled, and delete it.
    connect(instance_, &dw::SingleInstance::requestReceived, this, &App::carryOutRequest, Qt::QueuedConnection);
    return true;
}

void App::setStartRequest(const QString &kind, const QString &value)
{
    requestKind_ = kind;
    requestValue_ = value;
}

void App::carryOutRequest(const QString &kind, const QString &value)
{
    // The licence and setup come first; their windows stay as they are.
    if (!mainWindow_ || !mainWindow_->isVisible() || !DB.isOpen())
        return;
    if (kind == QLatin1String("search")) {
        mainWindow_->chooseFromOutside(value, {}, {});
        return;
    }
    const std::optional<dw::find::RecordId> record = dw::find::parseRecordId(value);
    if (!record)
        return;
    if (kind == QLatin1String("copy-email")) {
        copyEmailOnRequest(record->role, record->key);
        return;
    }
    if (const std::optional<QString> text = dw::find::recordSearchText(DB, *record))
        mainWindow_->chooseFromOutside(*text, record->role, record->key);
}

void App::copyEmailOnRequest(const QString &role, const QString &key)
{
    const bool person = dw::search::isPersonRole(role);
    const std::optional<QString> email = person ? dw::links::findEmail(DB, key) : std::nullopt;
    if (email && dw::links::isSingleAddress(*email)) {
        dw::platform().setClipboardText(*email);
        return;
    }
    showCurrentWindow();
    dw::platform().showMessage(person && !email
                                   ? QCoreApplication::translate("Window1", "Error. User Email Not Found")
                                   : QCoreApplication::translate("Window1", "No email for this record type"));
}

void App::showCurrentWindow()
{
    QWidget *current = QApplication::activeModalWidget();
    for (QWidget *w : {static_cast<QWidget *>(eulaWindow_.data()), static_cast<QWidget *>(setupWindow_.data()),
                       static_cast<QWidget *>(mainWindow_.data())}) {
        if (!current && w && w->isVisible())
            current = w;
    }
    // Still starting: the first window is on its way.
    if (!current)
        return;
    current->setWindowState(current->windowState() & ~Qt::WindowMinimized);
    current->show();
    current->raise();
    current->activateWindow();
}

Window1 &App::mainWindow()
{
    if (!mainWindow_)
        mainWindow_ = new Window1();
    return *mainWindow_;
}

EULAWindow &App::eulaWindow()
{
    if (!eulaWindow_) {
        eulaWindow_ = new EULAWindow();
        connect(eulaWindow_, &EULAWindow::accepted, this, &App::licenceAccepted);
    }
    return *eulaWindow_;
}

SetupWindow &App::setupWindow()
{
    if (!setupWindow_) {
        setupWindow_ = new SetupWindow();
        connect(setupWindow_, &SetupWindow::done, this, &App::setupDone);
    }
    return *setupWindow_;
}

void App::licenceAccepted()
{
    // The main window's automatic update check waited for this.
    if (dw::isTrue(GetPref(QStringLiteral("update_notifications"))))
        mainWindow().CheckAppUpdate();
    if (!dw::isTrue(GetPref(QStringLiteral("setup_done")))) {
        setupWindow().show();
        return;
    }
    Window1 &main = mainWindow();
    main.show();
    main.raise();
    main.activateWindow();
}

void App::setupDone()
{
    Window1 &main = mainWindow();
    // A main window that was never shown has not taken its size yet.
    if (!main.testAttribute(Qt::WA_Resized))
        main.adjustSize();
    main.move(SetupWindow::centredOnScreen(main.size()));
    main.show();
    // The keyboard goes to the main window, not to the hidden setup window,
    // whose Return would otherwise still press "Done!".
    main.raise();
    main.activateWindow();
    main.enableSearch(false);
    main.deselectSearch();
}

ErrorReportWindow &App::errorReportWindow()
{
    if (!errorWindow_)
        errorWindow_ = new ErrorReportWindow();
    return *errorWindow_;
}

bool App::notify(QObject *receiver, QEvent *event)
{
    // An error that escapes an event handler is reported, never fatal.
    try {
        return QApplication::notify(receiver, event);
    } catch (const dw::Error &e) {
        HandleError(e.className(), QStringLiteral("Unhandled Excpetion"), QStringLiteral("App.UnhandledException"),
                    &e);
    } catch (const std::exception &e) {
        const dw::Error wrapped = dw::Error::fromStd(e);
        HandleError(wrapped.className(), QStringLiteral("Unhandled Excpetion"),
                    QStringLiteral("App.UnhandledException"), &wrapped);
    } catch (...) {
        const dw::Error unknown(QStringLiteral("UnknownException"), QStringLiteral("An unknown error was raised"));
        HandleError(unknown.className(), QStringLiteral("Unhandled Excpetion"),
                    QStringLiteral("App.UnhandledException"), &unknown);
    }
    return true;
}

void App::endOnSignals()
{
    if (quitSignals_)
        return;
    quitSignals_ = new dw::QuitSignals(this);
    connect(quitSignals_, &dw::QuitSignals::quitRequested, this, &App::quitFromOutside);
}

bool App::event(QEvent *event)
{
    // The desktop session's end reaches the program as a quit event; the
    // default would let a window refuse it.
    if (event->type() == QEvent::Quit) {
        quitFromOutside();
        return true;
    }
    return QApplication::event(event);
}

void App::saveOpenWindows()
{
    Q_EMIT saveRequested();
}

void App::quitFromOutside()
{
    if (endingFromOutside_)
        return;
    endingFromOutside_ = true;
    // Rolled back, and nothing said about it: the old cache stays.
    dw::CacheRefresh::instance().stopForQuit();

    // Open boxes are answered as by their Cancel (a box asked from here on
    // is answered so at once); their loops end as this returns.
    QList<QPointer<QWidget>> windows;
    for (QWidget *w : QApplication::topLevelWidgets())
        windows << w;
    for (const QPointer<QWidget> &w : std::as_const(windows)) {
        auto *dialog = qobject_cast<QDialog *>(w.data());
        if (!dialog || !dialog->isVisible())
            continue;
        // A message box's close is its Cancel button; one without such a
        // button refuses the close, and is rejected instead.
        dialog->close();
        if (w && dialog->isVisible())
            dialog->reject();
    }

    // Every other window closes as it would by its close box, storing what
    // it stores then; one that would refuse is hidden all the same. The main
    // window comes last, as its close asks the others first.
    for (const QPointer<QWidget> &w : std::as_const(windows)) {
        if (!w || w == mainWindow_ || !w->isVisible())
            continue;
        const Qt::WindowType type = w->windowType();
        if (type == Qt::Popup || type == Qt::ToolTip || type == Qt::Desktop)
            continue;
        if (!w->close() && w)
            w->hide();
    }
    if (mainWindow_ && mainWindow_->isVisible() && !mainWindow_->close() && mainWindow_)
        mainWindow_->hide();
    MainMenuBar::endProgram();
}

SetupWindow *App::setupWindowIfOpen() const
{
    return setupWindow_.data();
}
