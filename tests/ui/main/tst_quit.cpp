/*
 * Tests how the program ends: from the main window and its menus, from outside by a signal or a
 * session quit event, by a session save, and from the first-run licence and setup windows, and
 * which menu items those first-run windows enable. Each quitting case runs the real event loop
 * through runLoop or runUntilEnded and reads the exit code: 0 means the loop ended, and
 * kStillRunning means it went idle while still running. initTestCase replaces the menu's quit
 * function with one that counts its calls and exits the loop with 0, so the process goes on to the
 * next test. init resets the signals, the count, the open windows, the collected messages and the
 * first-run prefs before every test function. Results are read from prefs, from visible windows
 * and from the messages the fake platform collected.
 */
#include "MainWindowFixture.h"
#include "app/DesktopPlatform.h"
#include "app/QuitSignals.h"
#include "services/AboutWindow.h"
#include "support/FakePlatform.h"
#include "sync/CacheRefresh.h"
#include "sync/RefreshPlan.h"
#include "ui/main/MainMenuBar.h"
#include "ui/prefs/PrefWindow.h"
#include "ui/refresh/APIContainerControl.h"
#include "ui/setup/EULAWindow.h"
#include "ui/setup/SetupWindow.h"

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextEdit>
#include <QTimer>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

// Quitting runs inside the real event loop with the real quit: either the
// loop ends (the program would end), or it is still running afterwards
// with the main window on screen.
namespace {

// The exact text the tests expect in fake_.messages when the preferences refuse to close because
// no role is ticked.
const QString kNoRole = QStringLiteral("You must have atleast one Faculty / Staff role selected.");
// Exit code of runLoop's idle hook; it differs from both 0 (ended) and the guard's 99 (timed out),
// so each outcome can be told apart.
constexpr int kStillRunning = 7;

// Looks up a shared menu action by its object name through the menu bar singleton; the name is
// read as Latin-1.
QAction *item(const char *name)
{
    return MainMenuBar::instance().item(QString::fromLatin1(name));
}

// Key clicks and focus checks need an active window, so the result must be checked (nodiscard);
// callers wrap it in QVERIFY.
[[nodiscard]] bool activate(QWidget *w)
{
    w->show();
    w->raise();
    w->activateWindow();
    QApplication::setActiveWindow(w);
    return QTest::qWaitForWindowActive(w);
}

// Runs the event loop and does `action` in it. 0: the program ended;
// kStillRunning: the loop went on and, with everything the action queued
// done, waited for more.
int runLoop(const std::function<void()> &action)
{
    // A ceiling only, for a loop that would never end by itself.
    QTimer guard;
    guard.setSingleShot(true);
    // Exit code 99 marks only a guard timeout, never a quit or an idle loop.
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    guard.start(60000);
    QMetaObject::Connection idle;
    // Queued on a zero timer so the action runs inside exec once the loop has started; guard is
    // the context, so a pending call is dropped when guard goes out of scope. The idle hook is
    // connected only after the action, so the events it posted are handled before the loop can
    // count as idle.
    QTimer::singleShot(0, &guard, [&idle, action] {
        action();
        idle = QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
                                [] { QCoreApplication::exit(kStillRunning); });
    });
    // Returns the code given to QCoreApplication::exit: 0 from the replaced quit function,
    // kStillRunning from the idle hook, or 99 from the guard.
    const int code = App().exec();
    // Without this, the hook from one run would end the next run's loop the first time it idles;
    // on a connection that was never made, disconnect just returns false.
    QObject::disconnect(idle);
    return code;
}

void setRoles(PrefWindow *w, bool any)
{
    // Unticks every role box and ticks only box 1 when any is true. The tests then read the stored
    // roles as "1", or "1,3" once box 3 is ticked too. With any false every box is clear, which is
    // the state the preferences refuse.
    for (int i = 0; i < w->CheckBox1.size(); ++i)
        w->CheckBox1[i]->setChecked(any && i == 1);
}

// Runs the event loop until something ends it; 99 when nothing did.
int runUntilEnded(const std::function<void()> &action)
{
    // Same guard as runLoop but with no idle hook, so a loop that stays running ends only at 99;
    // used where the quit comes later, from a callback or a server connection.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    guard.start(60000);
    QTimer::singleShot(0, &guard, action);
    return App().exec();
}

// A quit from outside: one of the three signals, or the desktop session's
// end, which reaches the program as a quit event.
void endFromOutside(int signalNumber)
{
    // A positive number is sent to this process as a real signal, which endOnSignals is set up to
    // turn into a quit. 0 delivers a Quit event to the application object at once, as a session
    // end does.
    if (signalNumber > 0) {
        ::kill(::getpid(), signalNumber);
        return;
    }
    QEvent quit(QEvent::Quit);
    QCoreApplication::sendEvent(qApp, &quit);
}

QStringList openWindows()
{
    QStringList open;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        // Unnamed windows are listed by class name, so a failing comparison still shows what
        // stayed open.
        if (w->isVisible())
            open << (w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName());
    }
    return open;
}

int peopleCached()
{
    dw::Statement count = App().DB.prepare(QStringLiteral("SELECT count(*) FROM people"));
    // -1 when the count query yields no row; the refresh rows compare this before and after to
    // show an interrupted refresh cached no one.
    return count.step() ? count.text(0).toInt() : -1;
}

// An API server that takes every connection and never answers.
class SilentServer : public QTcpServer {
public:
    // Called once, on the first connection only.
    std::function<void()> onRequest;
    int connections = 0;

protected:
    void incomingConnection(qintptr handle) override
    {
        // The socket is parented to the server, so it stays open and unanswered until the server
        // is destroyed at the end of the test function; the client's request just waits.
        auto *socket = new QTcpSocket(this);
        socket->setSocketDescriptor(handle);
        // Post-increment: every connection is counted, but only the one seen while connections was
        // 0 calls onRequest, so the quit is sent once.
        if (connections++ == 0 && onRequest)
            onRequest();
    }
};

} // namespace

// Each private slot is a QTest test function run in declaration order, with init before and
// cleanup after each; a slot ending in _data supplies the rows for the slot of the same name.
class TstQuit : public QObject {
    Q_OBJECT
private:
    // Tests read its messages list and set its onMessage hook to act when a message appears.
    FakePlatform fake_;
    // Temporary root for the app's files, given to openApp and removed with the test object.
    QTemporaryDir root_;

    static void hideAll()
    {
        // A role is ticked first so the preferences' close is not refused and cannot leave a
        // message behind.
        if (PrefWindow *p = PrefWindow::instance()) {
            setRoles(p, true);
            p->close();
        }
        for (QWidget *w : QApplication::topLevelWidgets())
            w->hide();
        // Flushes deferred deletions so windows deleted on close are gone before the next test
        // looks for them.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Calls of the replaced quit function; reset in init.
    int quitCalls_ = 0;
    // Largest time from sending a quit from outside to the loop's end, over all quitFromOutside
    // rows; -1 when no quit was sent.
    qint64 slowestQuitMs_ = 0;

private Q_SLOTS:
    void initTestCase()
    {
        fixture::openApp(root_.path());
        // Needed for the signal rows of quitFromOutside: SIGTERM, SIGINT and SIGHUP must end the
        // loop like a quit.
        App().endOnSignals();
        // The replaced quit ends only the event loop, with 0, so exec returns to the test and the
        // next test can run.
        MainMenuBar::instance().setQuitFunction([this] {
            ++quitCalls_;
            QCoreApplication::exit(0);
        });
    }
    void cleanupTestCase()
    {
        // A figure for the notes; the time is not a condition of the test.
        qInfo("slowest quit from outside: %lld ms", slowestQuitMs_);
    }
    void init()
    {
        dw::QuitSignals::rearm();
        quitCalls_ = 0;
        hideAll();
        fake_.messages.clear();
        // Both first-run steps are marked done, so the main window opens unless a test sets them
        // back.
        App().SetPref(QStringLiteral("eula_accept"), QStringLiteral("True"));
        App().SetPref(QStringLiteral("setup_done"), QStringLiteral("True"));
    }
    void cleanup() { hideAll(); }

    void quitFromTheMainWindow_data()
    {
        QTest::addColumn<QString>("other"); // none, prefs, prefs refusing, about
        QTest::addColumn<QString>("how");   // close, exit, ctrl+q
        QTest::addColumn<QString>("front"); // main, other
        QTest::addColumn<bool>("ends");
        QTest::newRow("closing the main window alone") << "none"
                                                       << "close"
                                                       << "main" << true;
        QTest::newRow("closing it, preferences agree") << "prefs"
                                                       << "close"
                                                       << "main" << true;
        QTest::newRow("Ctrl+Q, About open") << "about"
                                            << "ctrl+q"
                                            << "main" << true;
        QTest::newRow("Exit in the preferences, which agree") << "prefs"
                                                              << "exit"
                                                              << "other" << true;
        // Rows whose ends is false leave every role unticked, so the preferences refuse the close
        // and the loop goes on.
        QTest::newRow("closing it, preferences refuse") << "prefs refusing"
                                                        << "close"
                                                        << "main" << false;
        QTest::newRow("Exit, preferences refuse") << "prefs refusing"
                                                  << "exit"
                                                  << "main" << false;
        QTest::newRow("Ctrl+Q in the preferences, which refuse") << "prefs refusing"
                                                                 << "ctrl+q"
                                                                 << "other" << false;
    }
    void quitFromTheMainWindow()
    {
        QFETCH(QString, other);
        QFETCH(QString, how);
        QFETCH(QString, front);
        QFETCH(bool, ends);
        Window1 &main = App().mainWindow();
        main.show();
        QWidget *second = nullptr;
        // "prefs" ticks a role; "prefs refusing" leaves none, and closing then shows kNoRole.
        if (other.startsWith(QLatin1String("prefs"))) {
            PrefWindow *p = PrefWindow::showSingle();
            setRoles(p, other == QLatin1String("prefs"));
            second = p;
        } else if (other == QLatin1String("about")) {
            second = AboutWindow::showSingle();
        }
        // Every row with front "other" also opens the preferences, so inFront is never null here.
        QWidget *inFront = front == QLatin1String("main") ? static_cast<QWidget *>(&main) : second;
        QVERIFY(activate(inFront));

        // Ctrl+Q goes to the window in front, so the shortcut reaches the menu through whichever
        // window is active.
        const int code = runLoop([&main, how, inFront] {
            if (how == QLatin1String("close"))
                main.close();
            else if (how == QLatin1String("exit"))
                item("FileQuit0")->trigger();
            else
                QTest::keyClick(inFront, Qt::Key_Q, Qt::ControlModifier);
        });

        if (ends) {
            QCOMPARE(code, 0);
            QVERIFY(!main.isVisible());
            QVERIFY(!PrefWindow::instance() || !PrefWindow::instance()->isVisible());
            QVERIFY(fake_.messages.isEmpty());
            return;
        }
        // Refused: asked once, and nothing else closed.
        QCOMPARE(code, kStillRunning);
        // Exactly one message: the refusal is shown once, and no other box appears.
        QCOMPARE(fake_.messages, QStringList{kNoRole});
        QVERIFY(main.isVisible());
        QVERIFY(PrefWindow::instance() && PrefWindow::instance()->isVisible());

        // Once the roles are fixed and the preferences closed, the program
        // goes on with its main window, and closing that ends it.
        setRoles(PrefWindow::instance(), true);
        // Closing the fixed preferences alone leaves the loop idle and running, not ended.
        QCOMPARE(runLoop([] { PrefWindow::instance()->close(); }), kStillRunning);
        QVERIFY(!PrefWindow::instance() || !PrefWindow::instance()->isVisible());
        QVERIFY(main.isVisible());
        QCOMPARE(runLoop([&main] { main.close(); }), 0);
        QVERIFY(!main.isVisible());
        // Still one message: the final close of the main window asked nothing.
        QCOMPARE(fake_.messages.size(), 1);
    }

    // A quit from outside asks nothing and nothing refuses it: whatever is
    // open, the windows store what they store on close, boxes are answered
    // as by Cancel, a refresh is dropped, and the loop ends with 0.
    void quitFromOutside_data()
    {
        QTest::addColumn<int>("signalNumber"); // 0: the desktop session ends
        QTest::addColumn<QString>("state");
        // Four ways times ten states give forty rows, named like "SIGTERM, idle".
        const QList<std::pair<int, const char *>> ways{
            {SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}, {0, "session end"}};
        const QStringList states{
            "idle",           "licence",          "setup",     "prefs changed", "prefs no role",
            "prefs refusing", "panel short code", "modal box", "refresh",       "background refresh"};
        for (const auto &[number, name] : ways) {
            for (const QString &state : states)
                QTest::addRow("%s, %s", name, qPrintable(state)) << number << state;
        }
    }
    void quitFromOutside()
    {
        QFETCH(int, signalNumber);
        QFETCH(QString, state);
        // Known starting values, so each expected pref differs from them only where the row's
        // state changes it.
        App().SetPref(QStringLiteral("fac_staff_api_roles"), QStringLiteral("1"));
        App().SetPref(QStringLiteral("short_code"), QStringLiteral("old"));
        Window1 &main = App().mainWindow();
        if (state == QLatin1String("licence") || state == QLatin1String("setup")) {
            const bool licence = state == QLatin1String("licence");
            // The licence row leaves the licence unaccepted; the setup row accepts it; setup_done
            // is false in both, so only the first-run window is shown.
            App().SetPref(QStringLiteral("eula_accept"), licence ? QStringLiteral("False") : QStringLiteral("True"));
            App().SetPref(QStringLiteral("setup_done"), QStringLiteral("False"));
            QVERIFY(activate(licence ? static_cast<QWidget *>(&App().eulaWindow()) : &App().setupWindow()));
            if (!licence)
                App().setupWindow().apiContainerControl->TextField1->setText(QStringLiteral("setupcode "));
        } else {
            main.show();
        }
        if (state.startsWith(QLatin1String("prefs")) || state == QLatin1String("panel short code")) {
            PrefWindow *p = PrefWindow::showSingle();
            setRoles(p, state != QLatin1String("prefs no role") && state != QLatin1String("prefs refusing"));
            if (state == QLatin1String("prefs changed"))
                p->CheckBox1[3]->setChecked(true);
            if (state == QLatin1String("panel short code"))
                p->apiContainerControl->TextField1->setText(QStringLiteral("  newcode "));
        }

        SilentServer server;
        const QByteArray apiBefore = qgetenv("DIRKWELL_API_URL");
        // Restores the API address at scope end, even when a QVERIFY returns early.
        const auto restoreApi = qScopeGuard([apiBefore] { qputenv("DIRKWELL_API_URL", apiBefore); });
        const int peopleBefore = peopleCached();
        int answer = -1;
        bool boxWasUp = false;
        QElapsedTimer clock;
        // The clock starts just before the quit, so the elapsed time measures only the quit
        // itself.
        const auto send = [&] {
            clock.start();
            endFromOutside(signalNumber);
        };
        std::function<void()> action = send;
        if (state == QLatin1String("modal box")) {
            action = [&] {
                // Queued before the box is shown; it fires from within the box's own wait, so
                // boxWasUp records that the quit came while the box was up.
                QTimer::singleShot(0, [&] {
                    boxWasUp = QApplication::activeModalWidget() != nullptr;
                    send();
                });
                dw::DialogSpec question;
                question.message = QStringLiteral("Replace the cache?");
                question.buttons = {QStringLiteral("Replace"), QStringLiteral("Keep")};
                // Index 1, Keep, is the cancel button; a quit from outside must answer with it, so
                // answer is expected to be 1.
                question.cancelButton = 1;
                answer = dw::DesktopPlatform().showDialog(question);
            };
        } else if (state == QLatin1String("prefs refusing")) {
            // OK with no role ticked: the quit comes while the refusal is up.
            fake_.onMessage = [&send](const QString &) { send(); };
            action = [] { PrefWindow::instance()->PushButton1->click(); };
        } else if (state.endsWith(QLatin1String("refresh"))) {
            // A free local port; the API URL is pointed there so the refresh's request reaches the
            // silent server.
            QVERIFY(server.listen(QHostAddress::LocalHost));
            qputenv("DIRKWELL_API_URL", QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort()).toUtf8());
            App().SetPref(QStringLiteral("api_username"), QStringLiteral("user"));
            App().SetPref(QStringLiteral("save_api_token"), QStringLiteral("True"));
            App().SetPref(QStringLiteral("api_token"), QStringLiteral("token"));
            // Held at the server: the quit comes while the request waits.
            server.onRequest = send;
            // Whether the refresh runs in the background is fixed when the lambda is made, from
            // the row's state.
            action = [background = state.startsWith(QLatin1String("background"))] {
                const dw::RefreshSettings settings = dw::readRefreshSettings(App().prefs(), App().GetAPIToken());
                if (background)
                    dw::CacheRefresh::instance().runInBackground(settings);
                else
                    dw::CacheRefresh::instance().run(settings);
            };
        }

        // runUntilEnded, not runLoop: the quit comes at a moment the test does not choose, and the
        // loop may go idle before then.
        const int code = runUntilEnded(action);
        // The hook captures send, a local of this function, by reference; clearing it keeps later
        // messages from calling it after it is gone.
        fake_.onMessage = nullptr;
        slowestQuitMs_ = std::max(slowestQuitMs_, clock.isValid() ? clock.elapsed() : qint64(-1));

        QCOMPARE(code, 0);
        // At least once, since more than one path may call the quit function during a single quit
        // from outside.
        QVERIFY(quitCalls_ >= 1);
        QCOMPARE(openWindows(), QStringList());
        // OK stores the boxes as they are before the check refuses the close.
        const bool refusing = state == QLatin1String("prefs refusing");
        QCOMPARE(fake_.messages, refusing ? QStringList{kNoRole} : QStringList());
        // prefs changed stores "1,3"; the refusing row stores the empty boxes, so an empty value;
        // every other row keeps "1".
        QCOMPARE(App().GetPref(QStringLiteral("fac_staff_api_roles")), state == QLatin1String("prefs changed")
                                                                           ? QStringLiteral("1,3")
                                                                       : refusing ? QString()
                                                                                  : QStringLiteral("1"));
        // Trimmed values: "  newcode " stores "newcode" and "setupcode " stores "setupcode";
        // otherwise the starting "old" stays.
        const QString shortCode = state == QLatin1String("panel short code") ? QStringLiteral("newcode")
                                  : state == QLatin1String("setup")          ? QStringLiteral("setupcode")
                                                                             : QStringLiteral("old");
        QCOMPARE(App().GetPref(QStringLiteral("short_code")), shortCode);
        // Quitting from a first-run window neither accepts the licence nor completes setup.
        if (state == QLatin1String("licence"))
            QCOMPARE(App().GetPref(QStringLiteral("eula_accept")), QStringLiteral("False"));
        if (state == QLatin1String("setup"))
            QCOMPARE(App().GetPref(QStringLiteral("setup_done")), QStringLiteral("False"));
        if (state == QLatin1String("modal box")) {
            QVERIFY(boxWasUp);
            QCOMPARE(answer, 1);
        }
        if (state.endsWith(QLatin1String("refresh"))) {
            // A connection shows the request was really made before the quit; the refresh then
            // counts as interrupted, not canceled, and caches no one.
            QVERIFY(server.connections > 0);
            const dw::CacheRefresh &refresh = dw::CacheRefresh::instance();
            QVERIFY(!refresh.running());
            QCOMPARE(refresh.lastOutcome(), dw::CacheRefresh::Outcome::Interrupted);
            QVERIFY2(!refresh.view().dataCacheText.contains(QLatin1String("Canceled")),
                     qPrintable(refresh.view().dataCacheText));
            QCOMPARE(peopleCached(), peopleBefore);
        }
    }

    // The desktop session's request to save: the open windows store what a
    // close would, and stay open; nothing is shown.
    void sessionSaveKeepsWindowsOpen_data()
    {
        QTest::addColumn<QString>("window");
        QTest::addColumn<bool>("anyRole");
        QTest::addColumn<QString>("roles");
        // With no role ticked the roles stay "1" rather than being emptied; the setup row leaves
        // them at "1" too.
        QTest::newRow("preferences, a role added") << "prefs" << true << "1,3";
        QTest::newRow("preferences, no role ticked") << "prefs" << false << "1";
        QTest::newRow("setup") << "setup" << true << "1";
    }
    void sessionSaveKeepsWindowsOpen()
    {
        QFETCH(QString, window);
        QFETCH(bool, anyRole);
        QFETCH(QString, roles);
        App().SetPref(QStringLiteral("fac_staff_api_roles"), QStringLiteral("1"));
        App().SetPref(QStringLiteral("short_code"), QStringLiteral("old"));
        APIContainerControl *panel = nullptr;
        QWidget *w = nullptr;
        if (window == QLatin1String("prefs")) {
            App().mainWindow().show();
            PrefWindow *p = PrefWindow::showSingle();
            setRoles(p, anyRole);
            if (anyRole)
                p->CheckBox1[3]->setChecked(true);
            panel = p->apiContainerControl;
            w = p;
        } else {
            App().SetPref(QStringLiteral("setup_done"), QStringLiteral("False"));
            QVERIFY(activate(&App().setupWindow()));
            panel = App().setupWindow().apiContainerControl;
            w = &App().setupWindow();
        }
        // The leading space is trimmed on store, giving "newcode".
        panel->TextField1->setText(QStringLiteral(" newcode"));

        // Stands in the test for the session's request to save.
        App().saveOpenWindows();

        QCOMPARE(App().GetPref(QStringLiteral("fac_staff_api_roles")), roles);
        QCOMPARE(App().GetPref(QStringLiteral("short_code")), QStringLiteral("newcode"));
        QVERIFY(w->isVisible());
        // No message, even for the row with no role ticked, where a close would have been refused.
        QCOMPARE(fake_.messages, QStringList());
    }

    // Before the main window is shown, Exit and Ctrl+Q end the program from
    // the licence and setup windows, and store nothing.
    void quitFromTheFirstRunWindows_data()
    {
        QTest::addColumn<QString>("window");
        QTest::addColumn<bool>("byKey");
        QTest::newRow("licence, Exit") << "EULAWindow" << false;
        QTest::newRow("licence, Ctrl+Q") << "EULAWindow" << true;
        QTest::newRow("setup, Exit") << "SetupWindow" << false;
        QTest::newRow("setup, Ctrl+Q") << "SetupWindow" << true;
    }
    void quitFromTheFirstRunWindows()
    {
        QFETCH(QString, window);
        QFETCH(bool, byKey);
        const bool licence = window == QLatin1String("EULAWindow");
        App().SetPref(QStringLiteral("eula_accept"), licence ? QStringLiteral("False") : QStringLiteral("True"));
        App().SetPref(QStringLiteral("setup_done"), QStringLiteral("False"));
        QWidget *w = licence ? static_cast<QWidget *>(&App().eulaWindow()) : &App().setupWindow();
        QVERIFY(activate(w));

        const int code = runLoop([w, byKey] {
            if (byKey)
                QTest::keyClick(w, Qt::Key_Q, Qt::ControlModifier);
            else
                item("FileQuit0")->trigger();
        });

        QCOMPARE(code, 0);
        QVERIFY(!w->isVisible());
        QVERIFY(!App().mainWindow().isVisible());
        QVERIFY(fake_.messages.isEmpty());
        // The first-run flags stay as set before the quit: nothing is accepted or completed.
        QCOMPARE(App().GetPref(QStringLiteral("eula_accept")),
                 licence ? QStringLiteral("False") : QStringLiteral("True"));
        QCOMPARE(App().GetPref(QStringLiteral("setup_done")), QStringLiteral("False"));
    }

    // On the licence and setup windows only Exit and the Edit items that
    // suit the focused field are enabled.
    void firstRunWindowsEnableWhatApplies_data()
    {
        QTest::addColumn<QString>("window");
        QTest::addColumn<QString>("focus");
        QTest::addColumn<QStringList>("enabled");
        // Listed in menu order; on is built in the same order, menu by menu, so the expected lists
        // follow it.
        const QStringList all{"FileQuit0", "EditUndo",  "EditCut",      "EditCopy",
                              "EditPaste", "EditClear", "EditSelectAll"};
        QTest::newRow("licence text") << "EULAWindow"
                                      << "TextArea1" << QStringList{"FileQuit0", "EditCopy", "EditSelectAll"};
        QTest::newRow("licence button") << "EULAWindow"
                                        << "AcceptPushButton" << QStringList{"FileQuit0"};
        QTest::newRow("setup text field") << "SetupWindow"
                                          << "TextField1" << all;
        QTest::newRow("setup password field")
            << "SetupWindow"
            << "PasswordTextField" << QStringList{"FileQuit0", "EditUndo", "EditPaste", "EditClear", "EditSelectAll"};
    }
    void firstRunWindowsEnableWhatApplies()
    {
        QFETCH(QString, window);
        QFETCH(QString, focus);
        QFETCH(QStringList, enabled);
        QWidget *w =
            window == QLatin1String("EULAWindow") ? static_cast<QWidget *>(&App().eulaWindow()) : &App().setupWindow();
        QVERIFY(activate(w));
        // Looks the focus field up by object name; the row's names must match the windows' child
        // names.
        auto *field = w->findChild<QWidget *>(focus);
        QVERIFY(field);
        field->setFocus();
        QCOMPARE(QApplication::focusWidget(), field);

        MainMenuBar::instance().refreshEnabling();
        QStringList on;
        for (const char *menu : {"FileMenu", "ActionMenu", "EditMenu"}) {
            for (const QString &name : MainMenuBar::instance().itemNames(QString::fromLatin1(menu))) {
                QAction *a = MainMenuBar::instance().item(name);
                // Separators are skipped since only real items are compared.
                if (!a->isSeparator() && a->isEnabled())
                    on << name;
            }
        }
        QCOMPARE(on, enabled);

        // The items are shared: the main window's menus get theirs back.
        MainMenuBar::instance().refreshEnabling(&App().mainWindow());
        for (const char *name : {"AboutMenu", "PreferenceMenu", "ActionSearch", "EditCopy", "EditPaste"})
            QVERIFY2(item(name)->isEnabled(), name);
    }

    // The Edit items work on the setup window's focused field.
    void editItemsWorkInTheSetupWindow()
    {
        SetupWindow &w = App().setupWindow();
        QVERIFY(activate(&w));
        QLineEdit *field = w.apiContainerControl->TextField1;
        field->setText(QStringLiteral("acme"));
        field->setFocus();
        // Enabling is refreshed before each trigger because Cut applies only once the text is
        // selected. Select All then Cut empties "acme" and leaves it on the clipboard; two pastes
        // then give "acmeacme".
        for (const char *name : {"EditSelectAll", "EditCut"}) {
            MainMenuBar::instance().refreshEnabling();
            item(name)->trigger();
        }
        QCOMPARE(field->text(), QString());
        for (const char *name : {"EditPaste", "EditPaste"}) {
            MainMenuBar::instance().refreshEnabling();
            item(name)->trigger();
        }
        QCOMPARE(field->text(), QStringLiteral("acmeacme"));
    }
};

int main(int argc, char **argv)
{
    App::Options options;
    // No window opens at start; every test opens the windows it needs.
    options.openOnStart = false;
    // The elaborated specifier names the class, since App is also called as a function throughout
    // the file.
    class App app(argc, argv, options);
    TstQuit test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_quit.moc"
