// The automatic refresh as the user meets it: in the main window's status
// strip while typing goes on, and in Preferences, whose panel shows it and
// whose Escape stops it. Against the fake directory server.
#include "MainWindowFixture.h"

#include "support/FakePlatform.h"
#include "support/TestUtil.h"
#include "sync/AutoRefresh.h"
#include "sync/CacheRefresh.h"
#include "sync/FakeVeracross.h"
#include "sync/RefreshPlan.h"
#include "sync/RefreshTime.h"
#include "ui/prefs/PrefWindow.h"
#include "ui/refresh/APIContainerControl.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QTabWidget>

using dw::CacheRefresh;
using Outcome = dw::CacheRefresh::Outcome;

namespace {

const QString kToken = QStringLiteral("window-token-0123456789");
const int kPeople = 300;

QStringList visibleWindows()
{
    QStringList names;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowType() != Qt::ToolTip)
            names << w->objectName();
    names.sort();
    return names;
}

} // namespace

class TstAutoRefreshWindow : public QObject {
    Q_OBJECT
private:
    FakePlatform fake_;
    QTemporaryDir dir_;
    testutil::TestCert cert_;
    FakeVeracross server_;
    int n_ = 0;
    Window1 *w_ = nullptr;
    QPointer<QObject> guard_;

    CacheRefresh &refresh() { return CacheRefresh::instance(); }
    Window1Probe probe() { return Window1Probe(*w_); }

    // Runs `step` once, inside the refresh, when the panel line first reads `message`.
    void onceAt(const QString &message, std::function<void()> step)
    {
        delete guard_;
        auto *guard = new QObject(this);
        guard_ = guard;
        connect(&refresh(), &CacheRefresh::messageChanged, guard, [guard, message, step](const QString &text) {
            if (text != message)
                return;
            guard->deleteLater();
            QObject::disconnect(&CacheRefresh::instance(), nullptr, guard, nullptr);
            // From the event loop the refresh waits in, as a user's key would come.
            QTimer::singleShot(0, qApp, step);
        });
    }

    // The schedule's tick once the period has passed and the user has paused.
    void tickWhenDue()
    {
        App().SetPref(dw::AutoRefresh::kLastUtcKey, fake_.clock.toUTC().addSecs(-3700).toString(Qt::ISODate));
        fake_.monotonic += 60000;
        w_->autoRefresh().tick();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        cert_ = testutil::makeTestCert(dir_.path());
        QVERIFY(cert_.ok);
        testutil::trustCertificate(cert_.certPath);
        QVERIFY(server_.start(
            {"--user", "api_user", "--token", kToken, "--people", QString::number(kPeople), "--delay-seconds", "1"},
            cert_.certPath, cert_.keyPath));
        qputenv("DIRKWELL_API_URL", server_.address().toUtf8());
        qunsetenv(dw::AutoRefresh::kSecondsEnv);
    }

    void init()
    {
        QVERIFY(server_.setFault(QString()));
        fake_.clock = QDateTime(QDate(2026, 12, 14), QTime(9, 30));
        fake_.messages.clear();
        fake_.dialogs.clear();
        fixture::openApp(dir_.filePath(QStringLiteral("r%1").arg(++n_)));
        App().SetPref(QStringLiteral("short_code"), QStringLiteral("demo"));
        App().SetPref(QStringLiteral("api_username"), QStringLiteral("api_user"));
        App().SetPref(QStringLiteral("api_token"), kToken);
        App().SetPref(QStringLiteral("save_api_token"), QStringLiteral("True"));
        App().SetPref(dw::AutoRefresh::kHoursKey, QStringLiteral("1"));
        App().SetPref(QStringLiteral("alumni_options"), QStringLiteral("1"));
        // The copy the automatic refresh is to renew.
        refresh().run(dw::readRefreshSettings(App().prefs(), kToken));
        QCOMPARE(refresh().lastOutcome(), Outcome::Completed);
        App().SetPref(QStringLiteral("last_data_cache_timestamp"), QStringLiteral("earlier"));
        w_ = &fixture::freshWindow();
        w_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w_));
        QCOMPARE(w_->GetCachedRecordCount(), kPeople);
        // The first search load has finished: the schedule may start.
        QTRY_VERIFY(w_->autoRefresh().ready());
    }

    void cleanup()
    {
        delete guard_;
        if (PrefWindow *p = PrefWindow::instance())
            delete p;
    }

    void cleanupTestCase() { server_.stop(); }

    // A slow server (a page held back a second) while the user types and
    // moves into the list: the keys act on the old copy, the strip says a
    // refresh runs, and the end takes neither the keyboard nor the window.
    void typingGoesOnWhileItRuns()
    {
        QVERIFY(server_.setFault("delay@parents#1"));
        const QStringList windowsBefore = visibleWindows();
        QString during;
        int rowsWhileRunning = -1;
        onceAt(QStringLiteral("Loading: students"), [&] {
            during = probe().DataCacheLabel->text();
            QTest::keyClicks(probe().SearchComboBox, QStringLiteral("smi"));
            if (w_->isSearchPending())
                QVERIFY(QSignalSpy(w_, &Window1::searchFinished).wait(10000));
            rowsWhileRunning = probe().Listbox1Model->rowCount();
            QTest::keyClick(probe().SearchComboBox, Qt::Key_Down);
        });
        tickWhenDue();

        QCOMPARE(refresh().lastOutcome(), Outcome::Completed);
        QVERIFY(refresh().inBackground());
        QCOMPARE(during, QStringLiteral("Updating cached data\u2026"));
        QVERIFY(rowsWhileRunning > 0);
        QCOMPARE(probe().SearchComboBox->text(), QStringLiteral("smi"));
        // The keyboard stays in the list the user moved to.
        QCOMPARE(QApplication::focusWidget(), probe().Listbox1);
        QCOMPARE(QApplication::activeWindow(), w_);
        QCOMPARE(visibleWindows(), windowsBefore);
        QVERIFY(fake_.messages.isEmpty());
        QVERIFY(fake_.dialogs.isEmpty());
        QCOMPARE(probe().DataCacheLabel->text(), "Last data cached: " + dw::formatRefreshTime(fake_.clock));
        QCOMPARE(probe().DataCacheLabel->toolTip(), QString());
    }

    // Each ending in the strip: one line that fits beside the count, the
    // whole story (with the time) in its tooltip and accessible
    // description, no box, and the old copy where it must stay.
    void endingsInTheStrip_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("detail");
        QTest::newRow("network failure") << "drop@facstaff#1"
                                         << "Last data cached: earlier (update failed)"
                                         << "Next try at";
        QTest::newRow("401") << "401@facstaff#1"
                             << "Automatic refresh stopped: login refused"
                             << "refused the API username or token";
        QTest::newRow("rate limit") << "429long@students#1"
                                    << "Last data cached: earlier (update failed)"
                                    << "asks to wait 120 seconds";
    }
    void endingsInTheStrip()
    {
        QFETCH(QString, fault);
        QFETCH(QString, line);
        QFETCH(QString, detail);
        QVERIFY(server_.setFault(fault));
        const QStringList windowsBefore = visibleWindows();
        probe().SearchComboBox->setFocus();
        tickWhenDue();

        QLabel *label = probe().DataCacheLabel;
        QCOMPARE(label->text(), line);
        QVERIFY2(label->accessibleDescription().contains(detail), qPrintable(label->accessibleDescription()));
        QVERIFY(label->accessibleDescription().contains(dw::formatRefreshTime(fake_.clock)));
        // The same text in the tooltip, wrapped.
        QCOMPARE(label->toolTip(), "<p>" + label->accessibleDescription().toHtmlEscaped() + "</p>");
        // It fits: wholly shown, clear of the count on its left.
        QVERIFY(label->fontMetrics().horizontalAdvance(line) <= label->contentsRect().width());
        QVERIFY(label->geometry().left() > probe().RecordCountLabel->geometry().right());
        QVERIFY(probe().GroupBox1->rect().contains(label->geometry()));
        QVERIFY(fake_.messages.isEmpty());
        QVERIFY(fake_.dialogs.isEmpty());
        QCOMPARE(visibleWindows(), windowsBefore);
        QCOMPARE(w_->GetCachedRecordCount(), kPeople);
        QVERIFY(probe().SearchComboBox->isEnabled());
        // Showing the window again keeps the note.
        w_->hide();
        w_->show();
        QCOMPARE(label->text(), line);
    }

    // Preferences shows the refresh in its panel; closing and opening it
    // leaves the refresh running, Escape on another tab too; Escape in the
    // panel stops it, without the user's "Canceled".
    void preferencesShowsItAndEscapeThereStopsIt()
    {
        QVERIFY(server_.setFault("stall@students#1"));
        bool shown = false, stillRunning = false, otherTabKept = false;
        onceAt(QStringLiteral("Loading: students"), [&] {
            QPointer<PrefWindow> prefs = PrefWindow::showSingle();
            prefs->TabPanel1->setCurrentIndex(PrefWindow::TabAPI);
            APIContainerControl *panel = prefs->apiContainerControl;
            shown = panel->ProgressBar2->isVisible() && panel->UpdateCacheButton->isEnabled() == false &&
                    panel->DataCacheLabel->text() == QStringLiteral("Updating cached data\u2026") &&
                    panel->CancelCacheLabel->text() == QStringLiteral("Press Esc to cancel");
            prefs->close();
            delete prefs.data();
            stillRunning = refresh().running();
            prefs = PrefWindow::showSingle();
            prefs->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(prefs));
            prefs->TabPanel1->setCurrentIndex(PrefWindow::TabGeneral);
            QTest::keyClick(prefs->TabPanel1->currentWidget(), Qt::Key_Escape);
            otherTabKept = refresh().running();
            prefs->TabPanel1->setCurrentIndex(PrefWindow::TabAPI);
            QTest::keyClick(prefs->apiContainerControl->TextField1, Qt::Key_Escape);
        });
        tickWhenDue();

        QVERIFY(shown);
        QVERIFY(stillRunning);
        QVERIFY(otherTabKept);
        QCOMPARE(refresh().lastOutcome(), Outcome::Cancelled);
        QCOMPARE(probe().DataCacheLabel->text(), QStringLiteral("Last data cached: earlier"));
        QVERIFY(probe().DataCacheLabel->accessibleDescription().contains("canceled"));
        QCOMPARE(w_->GetCachedRecordCount(), kPeople);
        QVERIFY(probe().SearchComboBox->isEnabled());
        QVERIFY(fake_.messages.isEmpty());
        PrefWindow *prefs = PrefWindow::instance();
        QVERIFY(prefs);
        QVERIFY(!prefs->apiContainerControl->ProgressBar2->isVisible());
        QVERIFY(prefs->apiContainerControl->UpdateCacheButton->isEnabled());
    }
};

int main(int argc, char **argv)
{
    App::Options options;
    options.openOnStart = false;
    class App app(argc, argv, options);
    TstAutoRefreshWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_autorefreshwindow.moc"
