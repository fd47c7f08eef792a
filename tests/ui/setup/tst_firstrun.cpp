/*
 * Drives the first-run path from the licence window through setup to the main window, with App on
 * a fresh data root for each test. Each test checks which windows are visible after each answer
 * and which preferences were written. restart() imitates a new process on the same root by
 * deleting any setup window, hiding the others and calling App().Open() again, and startFresh()
 * first moves to a new numbered subdirectory. quitsAfter() runs App's event loop for the declines
 * that must end the program. A 30-second guard makes a missing quit fail the check instead of
 * hanging.
 */
#include "app/App.h"
#include "support/FakePlatform.h"
#include "support/Window1Probe.h"
#include "ui/main/Window1.h"
#include "ui/prefs/GeneralPrefsContainerControl.h"
#include "ui/prefs/PrefWindow.h"
#include "ui/refresh/APIContainerControl.h"
#include "ui/setup/EULAWindow.h"
#include "ui/setup/SetupWindow.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>
#include <QtTest>

namespace {

// The exact message the fake must have recorded after the licence is declined.
const QString kDeclined = QStringLiteral("You must accept the Software License Agreement to us this software");

QString pref(const char *key)
{
    return App().GetPref(QString::fromLatin1(key));
}

} // namespace

class TstFirstRun : public QObject {
    Q_OBJECT
private:
    FakePlatform fake_;
    QTemporaryDir root_;
    // Counts the data roots used so far, so each startFresh gets an unused subdirectory: "r1",
    // "r2" and so on.
    int n_ = 0;

    // Joins the visible windows with commas in the fixed order main, eula, setup. For example, it
    // returns "setup" alone, or an empty string when none is shown. setupWindowIfOpen may return
    // null.
    QString visibleWindows()
    {
        QStringList shown;
        if (App().mainWindow().isVisible())
            shown << QStringLiteral("main");
        if (App().eulaWindow().isVisible())
            shown << QStringLiteral("eula");
        if (SetupWindow *s = App().setupWindowIfOpen(); s && s->isVisible())
            shown << QStringLiteral("setup");
        return shown.join(u',');
    }

    // A new process on the same data root: no windows but a hidden main one.
    void restart()
    {
        // Deleting a null pointer does nothing, so this also works when no setup window is open.
        delete App().setupWindowIfOpen();
        App().eulaWindow().hide();
        App().mainWindow().hide();
        App().Open();
    }

    void startFresh()
    {
        App().setDataRoot(root_.filePath(QStringLiteral("r%1").arg(++n_)));
        restart();
    }

    // Runs the event loop until the application is asked to quit; false if
    // it never is.
    bool quitsAfter(const std::function<void()> &action)
    {
        // The action is posted with a zero delay, so it runs inside the loop that exec starts. The
        // guard ends that loop with 99 after 30 s, and only a quit with code 0 counts as true.
        QTimer::singleShot(0, this, action);
        QTimer guard;
        guard.setSingleShot(true);
        connect(&guard, &QTimer::timeout, this, [] { QCoreApplication::exit(99); });
        guard.start(30000);
        return App().exec() == 0;
    }

private Q_SLOTS:
    void init()
    {
        fake_.messages.clear();
        // This default screen is what the centring checks use unless a test sets another.
        fake_.screen = QRect(0, 0, 1280, 800);
    }

    void acceptLeadsToSetupOrMain_data()
    {
        QTest::addColumn<QString>("setupDone");
        QTest::addColumn<bool>("byKey");
        QTest::addColumn<QString>("shown");
        QTest::newRow("new installation") << "False" << false << "setup";
        QTest::newRow("new installation, Return") << "False" << true << "setup";
        QTest::newRow("already set up") << "True" << false << "main";
        QTest::newRow("set up, any case") << "true" << false << "main";
    }
    void acceptLeadsToSetupOrMain()
    {
        QFETCH(QString, setupDone);
        QFETCH(bool, byKey);
        QFETCH(QString, shown);
        startFresh();
        // The stored value keeps its case: accepting must leave "true" as "true", yet still lead
        // to the main window.
        App().SetPref(QStringLiteral("setup_done"), setupDone);
        EULAWindow &eula = App().eulaWindow();
        QCOMPARE(visibleWindows(), QStringLiteral("eula"));
        QCOMPARE(eula.windowTitle(), QStringLiteral("Software License Agreement "));
        QVERIFY(!eula.TextArea1->toPlainText().trimmed().isEmpty());
        QVERIFY(eula.TextArea1->isReadOnly());

        if (byKey) {
            // A key click reaches the licence window only once it is active, hence the wait before
            // Return.
            eula.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&eula));
            QTest::keyClick(&eula, Qt::Key_Return);
        } else {
            QTest::mouseClick(eula.AcceptPushButton, Qt::LeftButton);
        }
        QCOMPARE(pref("eula_accept"), QStringLiteral("True"));
        QCOMPARE(visibleWindows(), shown);
        QCOMPARE(pref("setup_done"), setupDone);
        QVERIFY(fake_.messages.isEmpty());

        // Accepted for good: the next start does not ask again.
        restart();
        // With the licence accepted, a restart on the same root shows no licence window.
        QVERIFY(!App().eulaWindow().isVisible());
    }

    // The licence and setup windows only say that they were answered; the
    // application alone decides what comes next. Windows it did not make
    // store their answer and lead nowhere.
    void firstRunIsRoutedByTheApplication()
    {
        startFresh();
        QCOMPARE(visibleWindows(), QStringLiteral("eula"));

        // A licence window that App did not make emits accepted and stores the answer, but the
        // visible windows do not change.
        EULAWindow lone;
        QSignalSpy accepted(&lone, &EULAWindow::accepted);
        lone.AcceptPushButton->click();
        QCOMPARE(accepted.count(), 1);
        QCOMPARE(pref("eula_accept"), QStringLiteral("True"));
        QCOMPARE(visibleWindows(), QStringLiteral("eula"));

        App().eulaWindow().AcceptPushButton->click();
        QCOMPARE(visibleWindows(), QStringLiteral("setup"));

        // QPointer becomes null once the window deletes itself. QTRY_VERIFY runs the event loop
        // until that deferred delete has happened.
        QPointer<SetupWindow> loneSetup = new SetupWindow;
        QSignalSpy done(loneSetup.data(), &SetupWindow::done);
        loneSetup->PushButton1->click();
        QCOMPARE(done.count(), 1);
        QCOMPARE(pref("setup_done"), QStringLiteral("True"));
        QCOMPARE(visibleWindows(), QStringLiteral("setup"));
        QTRY_VERIFY(!loneSetup);

        App().setupWindowIfOpen()->PushButton1->click();
        QCOMPARE(visibleWindows(), QStringLiteral("main"));
        QVERIFY(fake_.messages.isEmpty());
    }

    void declineEndsTheProgramAndAsksAgainNextTime_data()
    {
        QTest::addColumn<bool>("byKey");
        QTest::newRow("Cancel") << false;
        QTest::newRow("Escape") << true;
    }
    void declineEndsTheProgramAndAsksAgainNextTime()
    {
        QFETCH(bool, byKey);
        startFresh();
        EULAWindow &eula = App().eulaWindow();
        eula.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&eula));
        // Either a Cancel click or Escape must make the loop quit with code 0 before the guard
        // fires.
        QVERIFY(quitsAfter([&eula, byKey] {
            if (byKey)
                QTest::keyClick(&eula, Qt::Key_Escape);
            else
                eula.CancelPushButton->click();
        }));
        QCOMPARE(fake_.messages, QStringList{kDeclined});
        QCOMPARE(pref("eula_accept"), QStringLiteral("False"));
        // Declining stored "False", so the next start asks again.
        restart();
        QCOMPARE(visibleWindows(), QStringLiteral("eula"));
    }

    void setupRunsFromCredentialsToTheMainWindow()
    {
        // An odd screen size checks that centring uses integer division, as in (1365 - width) / 2.
        fake_.screen = QRect(0, 0, 1365, 767);
        startFresh();
        App().eulaWindow().AcceptPushButton->click();
        SetupWindow *setup = App().setupWindowIfOpen();
        QVERIFY(setup);
        QVERIFY(setup->isVisible());
        QCOMPARE(setup->windowTitle(), QStringLiteral("Setup"));
        QCOMPARE(setup->x(), (1365 - setup->width()) / 2);
        QCOMPARE(setup->y(), (767 - setup->height()) / 2);
        // The setup window has no close button, so it can only be left through its own buttons.
        QVERIFY(!(setup->windowFlags() & Qt::WindowCloseButtonHint));

        // Page 1: the refresh panel, and "Next" waiting for a refresh.
        QCOMPARE(setup->PagePanel1->currentIndex(), int(SetupWindow::PageAPI));
        QVERIFY(setup->apiContainerControl);
        QVERIFY(setup->PagePanel1->widget(SetupWindow::PageAPI)->isAncestorOf(setup->apiContainerControl));
        QCOMPARE(setup->apiContainerControl->x(), (851 - setup->apiContainerControl->width()) / 2);
        QCOMPARE(setup->apiContainerControl->y(), 20);
        QVERIFY(!setup->PushButton2->isEnabled());
        // "Next" is the default button, but a disabled one does not react.
        setup->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(setup));
        QTest::keyClick(setup, Qt::Key_Return);
        QCOMPARE(setup->PagePanel1->currentIndex(), int(SetupWindow::PageAPI));

        // What a refresh that cached people does.
        App().setupWindowIfOpen()->PushButton2->setEnabled(true);
        QTest::keyClick(setup, Qt::Key_Return);
        QCOMPARE(setup->PagePanel1->currentIndex(), int(SetupWindow::PageGeneral));
        QVERIFY(setup->generalPrefsContainerControl);
        QVERIFY(setup->PagePanel1->widget(SetupWindow::PageGeneral)->isAncestorOf(setup->generalPrefsContainerControl));
        // Page 2's switches write at once.
        setup->generalPrefsContainerControl->CheckBox2->click();
        QCOMPARE(pref("send_usage_info"), QStringLiteral("True"));
        // Page 2's switches write at once, while setup_done stays False until setup is finished.
        QCOMPARE(pref("setup_done"), QStringLiteral("False"));

        Window1 &main = App().mainWindow();
        // Leaves the main window's search box disabled and with text selected. Finishing setup
        // must leave it enabled with nothing selected.
        probe(main).SearchComboBox->setEnabled(false);
        probe(main).SearchComboBox->setText(QStringLiteral("smith"));
        probe(main).SearchComboBox->selectAll();
        // The screen changes before finishing, so the main window is centred on the new size, 1921
        // by 1081.
        fake_.screen = QRect(0, 0, 1921, 1081);
        QTest::mouseClick(setup->PushButton1, Qt::LeftButton);
        QCOMPARE(pref("setup_done"), QStringLiteral("True"));
        QCOMPARE(visibleWindows(), QStringLiteral("main"));
        // Closed for good: gone once the event loop has run.
        QTRY_VERIFY(!App().setupWindowIfOpen());
        QCOMPARE(main.x(), (1921 - main.width()) / 2);
        QCOMPARE(main.y(), (1081 - main.height()) / 2);
        QVERIFY(probe(main).SearchComboBox->isEnabled());
        QCOMPARE(probe(main).SearchComboBox->selectionLength(), 0);

        restart();
        QCOMPARE(visibleWindows(), QStringLiteral("main"));
    }

    // What setup stored and Preferences corrected afterwards: the correction
    // is what the next start finds.
    void correctionAfterSetupSurvivesQuitting_data()
    {
        QTest::addColumn<QString>("field");
        QTest::newRow("short code") << "TextField1";
        QTest::newRow("API user name") << "TextField2";
        QTest::newRow("saved token") << "PasswordTextField";
    }
    void correctionAfterSetupSurvivesQuitting()
    {
        QFETCH(QString, field);
        // Maps each line edit's objectName to the preference key it is saved under.
        const QMap<QString, const char *> keyOf{
            {"TextField1", "short_code"}, {"TextField2", "api_username"}, {"PasswordTextField", "api_token"}};
        startFresh();
        App().SetPref(QStringLiteral("save_api_token"), QStringLiteral("True"));
        App().eulaWindow().AcceptPushButton->click();
        SetupWindow *setup = App().setupWindowIfOpen();
        setup->apiContainerControl->findChild<QLineEdit *>(field)->setText(QStringLiteral("typed-in-setup"));
        setup->PushButton2->setEnabled(true);
        setup->PushButton2->click();
        setup->PushButton1->click();
        QCOMPARE(pref(keyOf.value(field)), QStringLiteral("typed-in-setup"));
        // Flushes deferred deletes so the finished setup window is really gone before Preferences
        // opens.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        PrefWindow *prefs = PrefWindow::showSingle();
        auto *panel = prefs->findChild<APIContainerControl *>();
        QVERIFY(panel);
        panel->findChild<QLineEdit *>(field)->setText(QStringLiteral("corrected"));
        prefs->close();
        // Closing Preferences and flushing its deletion is what stores the corrected field.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(pref(keyOf.value(field)), QStringLiteral("corrected"));

        // Quitting deletes whatever window is left.
        restart();
        QCOMPARE(pref(keyOf.value(field)), QStringLiteral("corrected"));
        QCOMPARE(visibleWindows(), QStringLiteral("main"));
    }

    // Worked examples: (1280 - 851) / 2 = 214.5 becomes 214, while (800 - 851) / 2 = -25.5 becomes
    // -25 rather than -26. Likewise (600 - 613) / 2 becomes -6.
    void centringTruncatesTowardZero_data()
    {
        QTest::addColumn<QRect>("screen");
        QTest::addColumn<QSize>("window");
        QTest::addColumn<QPoint>("expected");
        QTest::newRow("even") << QRect(0, 0, 1280, 800) << QSize(851, 450) << QPoint(214, 175);
        QTest::newRow("odd") << QRect(0, 0, 1281, 801) << QSize(850, 450) << QPoint(215, 175);
        QTest::newRow("window larger than screen") << QRect(0, 0, 800, 600) << QSize(851, 613) << QPoint(-25, -6);
    }
    void centringTruncatesTowardZero()
    {
        QFETCH(QRect, screen);
        QFETCH(QSize, window);
        fake_.screen = screen;
        // QTEST compares the centred point for this window size on the fake screen with the row's
        // expected column.
        QTEST(SetupWindow::centredOnScreen(window), "expected");
    }

    void quittingBeforeDoneShowsTheSetupAgain()
    {
        startFresh();
        App().eulaWindow().AcceptPushButton->click();
        SetupWindow *setup = App().setupWindowIfOpen();
        setup->PushButton2->setEnabled(true);
        setup->PushButton2->click();
        QCOMPARE(setup->PagePanel1->currentIndex(), int(SetupWindow::PageGeneral));
        QCOMPARE(pref("setup_done"), QStringLiteral("False"));

        // Quitting before setup is finished leaves setup_done False. The next start shows setup
        // again on its first page, with Next disabled.
        restart();
        QCOMPARE(visibleWindows(), QStringLiteral("setup"));
        SetupWindow *again = App().setupWindowIfOpen();
        QCOMPARE(again->PagePanel1->currentIndex(), int(SetupWindow::PageAPI));
        QVERIFY(!again->PushButton2->isEnabled());
    }
};

// As in the other test, the elaborated "class App" picks the class over the App() accessor. The
// application does not open on start, so each test decides when Open runs.
int main(int argc, char **argv)
{
    App::Options options;
    options.openOnStart = false;
    class App app(argc, argv, options);
    TstFirstRun test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_firstrun.moc"
