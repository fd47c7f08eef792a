/*
 * Runs the first start of the app against a fake directory server reached over TLS, whose
 * self-made certificate is trusted once for the whole run. Each row starts the server with fixed
 * credentials plus its own options and points the app at it through an environment variable. It
 * then opens a fresh data root, accepts the licence, fills the setup window's API panel and
 * presses the refresh button, with the fake platform told at which poll to report Escape. The
 * checks tie the Next button to whether records were cached, and a row that got records finishes
 * setup through the general page.
 */
#include "app/App.h"
#include "support/FakePlatform.h"
#include "support/TestUtil.h"
#include "sync/FakeVeracross.h"
#include "ui/main/Window1.h"
#include "ui/refresh/APIContainerControl.h"
#include "ui/setup/EULAWindow.h"
#include "ui/setup/SetupWindow.h"

#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QtTest>

// The first run against the fake directory server: "Next" follows what the
// refresh in the setup window's own panel really did.
class TstSetupRefresh : public QObject {
    Q_OBJECT
private:
    FakePlatform fake_;
    QTemporaryDir dir_;
    testutil::TestCert cert_;
    FakeVeracross server_;
    // Counts rows so each gets its own data root, r1 for the first and r2 for the second, and no
    // row reads another's cache or preferences.
    int n_ = 0;

private Q_SLOTS:
    void initTestCase()
    {
        cert_ = testutil::makeTestCert(dir_.path());
        QVERIFY(cert_.ok);
        testutil::trustCertificate(cert_.certPath);
    }

    void nextFollowsTheRefresh_data()
    {
        QTest::addColumn<QStringList>("server");
        QTest::addColumn<QString>("token");
        QTest::addColumn<int>("escapeAtPoll");
        QTest::addColumn<bool>("nextEnabled");
        QTest::newRow("people cached") << QStringList{"--people", "40"} << "secret" << 0 << true;
        QTest::newRow("no people") << QStringList{"--people", "0"} << "secret" << 0 << false;
        QTest::newRow("cancelled") << QStringList{"--people", "40"} << "secret" << 1 << false;
        // Differs from "people cached" only in the typed token: the server always expects
        // "secret", so "wrong" is turned away.
        QTest::newRow("refused") << QStringList{"--people", "40"} << "wrong" << 0 << false;
    }
    void nextFollowsTheRefresh()
    {
        QFETCH(QStringList, server);
        QFETCH(QString, token);
        QFETCH(int, escapeAtPoll);
        QFETCH(bool, nextEnabled);
        QVERIFY(server_.start(QStringList{"--user", "api_user", "--token", "secret"} + server, cert_.certPath,
                              cert_.keyPath));
        qputenv("DIRKWELL_API_URL", server_.address().toUtf8());

        // Drops any setup window left by an earlier row, so the one read after Open belongs to
        // this row.
        delete App().setupWindowIfOpen();
        App().setDataRoot(dir_.filePath(QStringLiteral("r%1").arg(++n_)));
        App().Open();
        App().eulaWindow().AcceptPushButton->click();
        SetupWindow *setup = App().setupWindowIfOpen();
        QVERIFY(setup && setup->isVisible());
        QVERIFY(!setup->PushButton2->isEnabled());

        APIContainerControl *panel = setup->apiContainerControl;
        QTest::keyClicks(panel->TextField1, QStringLiteral("demo"));
        QTest::keyClicks(panel->TextField2, QStringLiteral("api_user"));
        QTest::keyClicks(panel->PasswordTextField, token);
        // escapeAtPoll applies only while the refresh click runs; both fields are reset right
        // after it so later rows start without a pending Escape.
        fake_.escapeAtPoll = escapeAtPoll;
        fake_.escapePolls = 0;
        QTest::mouseClick(panel->UpdateCacheButton, Qt::LeftButton);
        fake_.escapeAtPoll = 0;
        fake_.escape = false;

        QCOMPARE(setup->PushButton2->isEnabled(), nextEnabled);
        // Next must be enabled exactly when the main window holds at least one cached record.
        QCOMPARE(App().mainWindow().GetCachedRecordCount() > 0, nextEnabled);
        if (!nextEnabled)
            return;
        setup->PushButton2->click();
        QCOMPARE(setup->PagePanel1->currentIndex(), int(SetupWindow::PageGeneral));
        // On the general page PushButton1 finishes setup: the pref is stored as the string "True",
        // the main window shows and the setup window hides.
        setup->PushButton1->click();
        QCOMPARE(App().GetPref(QStringLiteral("setup_done")), QStringLiteral("True"));
        QVERIFY(App().mainWindow().isVisible());
        QVERIFY(!setup->isVisible());
    }

    void cleanupTestCase()
    {
        server_.stop();
    }
};

int main(int argc, char **argv)
{
    // openOnStart false leaves opening to the tests; this suite calls App().Open() itself after
    // choosing a data root.
    App::Options options;
    options.openOnStart = false;
    class App app(argc, argv, options);
    TstSetupRefresh test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_setuprefresh.moc"
