// The automatic refresh without a window: when the schedule starts one, on a
// fake wall clock, and how each ending against the fake directory server is
// shown, reported and retried.
#include "FakeVeracross.h"

#include "base/ErrorReporting.h"
#include "base/Errors.h"
#include "store/Database.h"
#include "store/DatabaseOpening.h"
#include "store/PrefStore.h"
#include "support/FakePlatform.h"
#include "support/TestUtil.h"
#include "sync/AutoRefresh.h"
#include "sync/CacheRefresh.h"
#include "sync/RefreshPlan.h"
#include "sync/RefreshTime.h"

#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QtTest>
#include <climits>

using dw::AutoRefresh;
using dw::CacheRefresh;
using Outcome = dw::CacheRefresh::Outcome;

namespace {

const QString kUser = QStringLiteral("api_user");
const QString kToken = QStringLiteral("auto-token-0123456789");
const QStringList kSchool = {"--people", "1200", "--courses", "300", "--classes", "40"};
const int kPeople = 1200;
const QDateTime kBase(QDate(2026, 12, 14), QTime(12, 0), Qt::UTC);
constexpr int kNever = INT_MIN;
constexpr qint64 kMinute = 60 * 1000;

struct Report {
    QString kind, context;
};

} // namespace

class TstAutoRefresh : public QObject {
    Q_OBJECT
private:
    FakePlatform fake_;
    QTemporaryDir dir_;
    testutil::TestCert cert_;
    FakeVeracross server_;
    dw::Database db_;
    dw::PrefStore prefs_{db_};
    QNetworkAccessManager network_;
    QList<Report> reports_;

    int rowCount(const QString &table)
    {
        dw::Statement st = db_.prepare(QStringLiteral("SELECT count(*) FROM ") + table);
        st.step();
        return st.text(0).toInt();
    }

    void setClock(const QDateTime &utc) { fake_.clock = utc.toLocalTime(); }
    QDateTime clock() const { return fake_.clock.toUTC(); }

    // The preferences of a user who chose an automatic refresh.
    void chooseAutomatic(const QString &hours, bool tokenSaved = true, bool setupDone = true)
    {
        prefs_.setPref("setup_done", setupDone ? "True" : "False");
        prefs_.setPref("save_api_token", tokenSaved ? "True" : "False");
        prefs_.setPref("api_token", kToken);
        prefs_.setPref("short_code", "demo");
        prefs_.setPref("api_username", kUser);
        prefs_.setPref(AutoRefresh::kHoursKey, hours);
    }

    void setLastRefresh(const QDateTime &utc)
    {
        prefs_.setPref(AutoRefresh::kLastUtcKey, utc.isValid() ? utc.toString(Qt::ISODate) : QString());
    }

    // A scheduler whose refreshes are only counted; `finish` completes each
    // at once, as a quick refresh would.
    struct Counted {
        std::unique_ptr<CacheRefresh> refresh = std::make_unique<CacheRefresh>();
        std::unique_ptr<AutoRefresh> autoRefresh;
        QList<QDateTime> starts;
    };
    std::unique_ptr<Counted> counted(bool finish, Outcome outcome = Outcome::Completed)
    {
        auto c = std::make_unique<Counted>();
        c->autoRefresh = std::make_unique<AutoRefresh>(*c->refresh, prefs_);
        c->autoRefresh->setStarterForTesting([this, c = c.get(), finish, outcome](const dw::RefreshSettings &) {
            c->starts << clock();
            if (!finish)
                return;
            if (outcome == Outcome::Completed)
                setLastRefresh(clock());
            c->autoRefresh->refreshFinished(outcome);
        });
        fake_.monotonic = 0;
        c->autoRefresh->setReady(true);
        // Past the moment of idleness the start-up waits for.
        fake_.monotonic = AutoRefresh::kIdleMs;
        return c;
    }

    void tickAt(Counted &c, const QDateTime &utc)
    {
        setClock(utc);
        fake_.monotonic += 30000;
        c.autoRefresh->tick();
    }

    // A real refresh in the background, with the application's file.
    struct Real {
        std::unique_ptr<CacheRefresh> refresh = std::make_unique<CacheRefresh>();
        std::unique_ptr<AutoRefresh> autoRefresh;
    };
    std::unique_ptr<Real> real()
    {
        auto r = std::make_unique<Real>();
        r->refresh->setContext({&db_, &prefs_, &network_});
        r->autoRefresh = std::make_unique<AutoRefresh>(*r->refresh, prefs_);
        fake_.monotonic = 0;
        r->autoRefresh->setReady(true);
        fake_.monotonic = AutoRefresh::kIdleMs;
        return r;
    }

    // The cache of a completed refresh an hour and a bit ago.
    void ensureBaseline()
    {
        QVERIFY(server_.setFault(QString()));
        if (rowCount("people") != kPeople) {
            CacheRefresh first;
            first.setContext({&db_, &prefs_, &network_});
            first.run(dw::readRefreshSettings(prefs_, kToken));
            QCOMPARE(first.lastOutcome(), Outcome::Completed);
        }
        setLastRefresh(kBase.addSecs(-3700));
        prefs_.setPref("last_data_cache_timestamp", "before");
        QCOMPARE(rowCount("people"), kPeople);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        cert_ = testutil::makeTestCert(dir_.path());
        QVERIFY(cert_.ok);
        testutil::trustCertificate(cert_.certPath);
        QVERIFY(
            server_.start(QStringList{"--user", kUser, "--token", kToken} + kSchool, cert_.certPath, cert_.keyPath));
        qputenv("DIRKWELL_API_URL", server_.address().toUtf8());
        qunsetenv(AutoRefresh::kSecondsEnv);

        db_.setFile(dir_.filePath(QStringLiteral("DirkwellV1.sqlite")));
        db_.setKey(QByteArrayLiteral("auto-refresh-test-key"));
        QVERIFY(db_.createFile());
        dw::setUpNewDatabase(db_);
        QVERIFY(dw::useWriteAheadLog(db_));
        db_.execute(QStringLiteral("PRAGMA synchronous = OFF;"));
        QCOMPARE(prefs_.getPref(AutoRefresh::kHoursKey), QStringLiteral("0"));
        // Every person the server has: alumni too.
        prefs_.setPref("alumni_options", "1");
        dw::setErrorHandler([this](const QString &kind, const QString &context, const QString &, const dw::Error *) {
            reports_ << Report{kind, context};
        });
    }

    void cleanupTestCase()
    {
        dw::setErrorHandler({});
        server_.stop();
    }

    void init()
    {
        qunsetenv(AutoRefresh::kSecondsEnv);
        fake_.messages.clear();
        fake_.dialogs.clear();
        fake_.escape = false;
        fake_.onWaitPoll = nullptr;
        reports_.clear();
        chooseAutomatic("1");
        setLastRefresh(kBase);
    }

    void period_data()
    {
        QTest::addColumn<QString>("hours");
        QTest::addColumn<QByteArray>("seconds");
        QTest::addColumn<qint64>("periodMs");
        QTest::newRow("never") << "0" << QByteArray() << qint64(0);
        QTest::newRow("every hour") << "1" << QByteArray() << 3600 * qint64(1000);
        QTest::newRow("every day") << "24" << QByteArray() << 24 * 3600 * qint64(1000);
        QTest::newRow("not a number") << "often" << QByteArray() << qint64(0);
        QTest::newRow("negative") << "-4" << QByteArray() << qint64(0);
        QTest::newRow("shortened for trying") << "4" << QByteArray("5") << qint64(5000);
        QTest::newRow("never turned on by it") << "0" << QByteArray("5") << qint64(0);
        QTest::newRow("not lengthened by it") << "1" << QByteArray("86400") << 3600 * qint64(1000);
        QTest::newRow("nonsense in it ignored") << "1" << QByteArray("soon") << 3600 * qint64(1000);
    }
    void period()
    {
        QFETCH(QString, hours);
        QFETCH(QByteArray, seconds);
        QFETCH(qint64, periodMs);
        QCOMPARE(AutoRefresh::periodMs(hours, seconds), periodMs);
    }

    // Each row: the last completed refresh (seconds from a base time), the
    // settings, then ticks at wall-clock times (seconds from the base) and
    // at which of them a refresh started. Started refreshes complete at
    // once unless the row keeps one running.
    void schedule_data()
    {
        QTest::addColumn<int>("last");
        QTest::addColumn<QString>("hours");
        QTest::addColumn<QByteArray>("seconds");
        QTest::addColumn<bool>("tokenSaved");
        QTest::addColumn<bool>("setupDone");
        QTest::addColumn<bool>("finishes");
        QTest::addColumn<QList<int>>("ticks");
        QTest::addColumn<QList<int>>("starts");
        const QByteArray none;
        QTest::newRow("not yet due") << 0 << "1" << none << true << true << true << QList<int>{60, 1800, 3599}
                                     << QList<int>{};
        QTest::newRow("due once, then a period later")
            << 0 << "1" << none << true << true << true << QList<int>{3599, 3600, 3630, 7199, 7200} << QList<int>{1, 4};
        QTest::newRow("overdue at start-up")
            << -90000 << "24" << none << true << true << true << QList<int>{0, 30} << QList<int>{0};
        QTest::newRow("never refreshed") << kNever << "4" << none << true << true << true << QList<int>{0, 30}
                                         << QList<int>{0};
        QTest::newRow("off by default") << -90000 << "0" << none << true << true << true << QList<int>{0, 90000}
                                        << QList<int>{};
        QTest::newRow("token not saved") << -90000 << "1" << none << false << true << true << QList<int>{0}
                                         << QList<int>{};
        QTest::newRow("setup not done") << kNever << "1" << none << true << false << true << QList<int>{0}
                                        << QList<int>{};
        // Ten hours asleep: the wall clock moved on, the ticks did not come.
        QTest::newRow("wake from sleep: one refresh, not ten")
            << 0 << "1" << none << true << true << true << QList<int>{1800, 36000, 36030, 36060, 39599, 39600}
            << QList<int>{1, 5};
        // Set back two hours after a refresh: none starts at once, and the
        // next comes a period after the jump, not two hours and a period.
        QTest::newRow("clock moved back: no burst, no long stop")
            << 0 << "1" << none << true << true << true << QList<int>{3600, -3600, -3570, -1, 0, 30}
            << QList<int>{0, 4};
        QTest::newRow("clock moved back before the last refresh")
            << 7200 << "1" << none << true << true << true << QList<int>{0, 3599, 3600} << QList<int>{2};
        QTest::newRow("a refresh running: no second one")
            << 0 << "1" << none << true << true << false << QList<int>{3600, 7200, 10800} << QList<int>{0};
        QTest::newRow("shortened through the environment")
            << 0 << "24" << QByteArray("5") << true << true << true << QList<int>{4, 5, 9, 10} << QList<int>{1, 3};
        QTest::newRow("environment alone turns nothing on")
            << 0 << "0" << QByteArray("5") << true << true << true << QList<int>{10, 100} << QList<int>{};
    }
    void schedule()
    {
        QFETCH(int, last);
        QFETCH(QString, hours);
        QFETCH(QByteArray, seconds);
        QFETCH(bool, tokenSaved);
        QFETCH(bool, setupDone);
        QFETCH(bool, finishes);
        QFETCH(QList<int>, ticks);
        QFETCH(QList<int>, starts);
        chooseAutomatic(hours, tokenSaved, setupDone);
        setLastRefresh(last == kNever ? QDateTime() : kBase.addSecs(last));
        if (!seconds.isEmpty())
            qputenv(AutoRefresh::kSecondsEnv, seconds);
        auto c = counted(finishes);

        QList<QDateTime> expected;
        for (int i = 0; i < ticks.size(); ++i) {
            tickAt(*c, kBase.addSecs(ticks.at(i)));
            if (starts.contains(i))
                expected << kBase.addSecs(ticks.at(i));
            QCOMPARE(c->starts, expected);
        }
        QVERIFY(fake_.messages.isEmpty());
    }

    // Nothing starts before the first search load has finished, nor while
    // the user is busy or a box is up.
    void waitsForTheWindow_data()
    {
        QTest::addColumn<bool>("ready");
        QTest::addColumn<qint64>("sinceActivityMs");
        QTest::addColumn<bool>("inTheWay");
        QTest::addColumn<bool>("starts");
        QTest::newRow("idle") << true << qint64(AutoRefresh::kIdleMs) << false << true;
        QTest::newRow("first load not finished") << false << qint64(60000) << false << false;
        QTest::newRow("typing a moment ago") << true << qint64(AutoRefresh::kIdleMs - 1) << false << false;
        QTest::newRow("a box is up") << true << qint64(60000) << true << false;
    }
    void waitsForTheWindow()
    {
        QFETCH(bool, ready);
        QFETCH(qint64, sinceActivityMs);
        QFETCH(bool, inTheWay);
        QFETCH(bool, starts);
        auto c = counted(true);
        c->autoRefresh->setReady(ready);
        c->autoRefresh->setInTheWay([inTheWay] { return inTheWay; });
        fake_.monotonic = 1000000;
        c->autoRefresh->noteActivity();
        fake_.monotonic += sinceActivityMs;
        setClock(kBase.addSecs(4000));
        c->autoRefresh->tick();
        QCOMPARE(c->starts.size(), starts ? 1 : 0);
    }

    // Failures are tried again after 5 minutes, then at doubling intervals
    // up to the period; a completed refresh puts the schedule back.
    void retriesBackOffUpToThePeriod()
    {
        auto c = counted(true, Outcome::Failed);
        QDateTime now = kBase.addSecs(3600);
        const QList<int> waits = {5, 10, 20, 40, 60, 60};
        for (int wait : waits) {
            tickAt(*c, now);
            QCOMPARE(c->starts.last(), now);
            QCOMPARE(c->autoRefresh->dueAt(), now.addMSecs(wait * kMinute));
            // Not a moment before.
            const int before = int(c->starts.size());
            tickAt(*c, now.addMSecs(wait * kMinute - 1000));
            QCOMPARE(c->starts.size(), before);
            now = now.addMSecs(wait * kMinute);
        }
        QCOMPARE(c->autoRefresh->failures(), waits.size());

        // A clock set back a day leaves a retry at most its interval away.
        tickAt(*c, now.addDays(-1));
        QCOMPARE(c->autoRefresh->dueAt(), now.addDays(-1).addMSecs(60 * kMinute));

        c->autoRefresh->setStarterForTesting([this, c = c.get()](const dw::RefreshSettings &) {
            c->starts << clock();
            setLastRefresh(clock());
            c->autoRefresh->refreshFinished(Outcome::Completed);
        });
        now = now.addDays(-1).addMSecs(60 * kMinute);
        tickAt(*c, now);
        QCOMPARE(c->starts.last(), now);
        QCOMPARE(c->autoRefresh->failures(), 0);
        QCOMPARE(c->autoRefresh->dueAt(), now.addSecs(3600));
    }

    // Refused credentials and a kept directory pause the schedule until the
    // credentials change or the user refreshes.
    void pausesUntilTheUserActs_data()
    {
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<QString>("resumeBy"); // a preference key written, or "user" for a user's refresh
        QTest::addColumn<bool>("resumes");
        QTest::newRow("refused, then a new token") << Outcome::Refused << "api_token" << true;
        QTest::newRow("refused, then a new user name") << Outcome::Refused << "api_username" << true;
        QTest::newRow("refused, then another setting") << Outcome::Refused << "portal_sufixes" << false;
        QTest::newRow("refused, then the user's refresh") << Outcome::Refused << "user" << true;
        QTest::newRow("kept, then new credentials") << Outcome::Kept << "api_token" << false;
        QTest::newRow("kept, then the user's refresh") << Outcome::Kept << "user" << true;
    }
    void pausesUntilTheUserActs()
    {
        QFETCH(Outcome, outcome);
        QFETCH(QString, resumeBy);
        QFETCH(bool, resumes);
        auto c = counted(true, outcome);
        tickAt(*c, kBase.addSecs(3600));
        QCOMPARE(c->starts.size(), 1);
        QVERIFY(c->autoRefresh->paused());
        tickAt(*c, kBase.addDays(2));
        QCOMPARE(c->starts.size(), 1);

        if (resumeBy == QLatin1String("user"))
            c->autoRefresh->refreshFinished(Outcome::Completed); // one it did not start
        else
            prefs_.setPref(resumeBy, prefs_.getPref(resumeBy) + "x");
        QCOMPARE(c->autoRefresh->paused(), !resumes);
        tickAt(*c, kBase.addDays(2).addSecs(30));
        QCOMPARE(c->starts.size(), resumes ? 2 : 1);
    }

    // The real refresh in the background against the server's faults: what
    // the status line says (and its detail), that nothing is asked or shown
    // in a box, the cache kept where it must be, what is reported and when
    // the next try comes.
    void outcomes_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("serverDown");
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<QString>("line");   // the "Last data cached" line afterwards
        QTest::addColumn<QString>("detail"); // part of its detail; empty: none
        QTest::addColumn<int>("people");
        QTest::addColumn<qint64>("nextTryMs"); // from the end; -1: paused
        const QString failed = QStringLiteral("Last data cached: before (update failed)");
        QTest::newRow("success") << "" << false << Outcome::Completed << "Last data cached: <now>"
                                 << "" << kPeople << 3600 * qint64(1000);
        QTest::newRow("network failure") << "drop@students#1" << false << Outcome::Failed << failed
                                         << "failed: Error conecting to 127.0.0.1" << kPeople << 5 * kMinute;
        QTest::newRow("server stopped") << "" << true << Outcome::Failed << failed
                                        << "failed: Error conecting to 127.0.0.1" << kPeople << 5 * kMinute;
        QTest::newRow("401") << "401@facstaff#1" << false << Outcome::Refused
                             << "Automatic refresh stopped: login refused"
                             << "refused the API username or token" << kPeople << qint64(-1);
        QTest::newRow("much smaller directory")
            << "shrink" << false << Outcome::Kept << "Automatic refresh kept the old data"
            << "far fewer people" << kPeople << qint64(-1);
        QTest::newRow("rate limit") << "429long@courses#1" << false << Outcome::Failed << failed
                                    << "asks to wait 120 seconds" << kPeople << 5 * kMinute;
    }
    void outcomes()
    {
        QFETCH(QString, fault);
        QFETCH(bool, serverDown);
        QFETCH(Outcome, outcome);
        QFETCH(QString, line);
        QFETCH(QString, detail);
        QFETCH(int, people);
        QFETCH(qint64, nextTryMs);
        line.replace(QStringLiteral("<now>"), dw::formatRefreshTime(kBase.toLocalTime()));
        ensureBaseline();
        QVERIFY(server_.setFault(fault));
        auto r = real();
        QList<Outcome> finished;
        connect(r->refresh.get(), &CacheRefresh::finished, this, [&finished](Outcome o) { finished << o; });
        QStringList lines;
        connect(r->refresh.get(), &CacheRefresh::dataCacheTextChanged, this,
                [&lines](const QString &text) { lines << text; });
        // The user presses Escape somewhere meanwhile: not for this refresh.
        fake_.escape = true;
        const QString address = server_.address();
        if (serverDown)
            qputenv("DIRKWELL_API_URL", "https://127.0.0.1:9");
        const auto restore = qScopeGuard([&] { qputenv("DIRKWELL_API_URL", address.toUtf8()); });

        setClock(kBase);
        r->autoRefresh->tick();

        QCOMPARE(finished, QList<Outcome>{outcome});
        QVERIFY(r->refresh->inBackground());
        QCOMPARE(lines.value(0), QStringLiteral("Updating cached data\u2026"));
        QCOMPARE(r->refresh->lastCachedText(), line);
        QCOMPARE(r->refresh->view().dataCacheText, line);
        if (detail.isEmpty()) {
            QCOMPARE(r->refresh->lastCachedDetail(), QString());
        } else {
            QVERIFY2(r->refresh->lastCachedDetail().contains(detail), qPrintable(r->refresh->lastCachedDetail()));
            // With the time it happened.
            QVERIFY2(r->refresh->lastCachedDetail().contains(dw::formatRefreshTime(fake_.clock)),
                     qPrintable(r->refresh->lastCachedDetail()));
        }
        QVERIFY2(fake_.messages.isEmpty(), qPrintable(fake_.messages.join('|')));
        QVERIFY(fake_.dialogs.isEmpty());
        QCOMPARE(reports_.size(), 0);
        QCOMPARE(rowCount("people"), people);
        QVERIFY(!r->refresh->running());
        QVERIFY(r->refresh->view().updateEnabled);
        if (nextTryMs < 0)
            QVERIFY(r->autoRefresh->paused());
        else
            QCOMPARE(r->autoRefresh->dueAt(), kBase.addMSecs(nextTryMs));
    }

    // A fault of the program (here, a page the import cannot read) is
    // reported as any other, still without a box.
    void programFaultIsReported()
    {
        ensureBaseline();
        QVERIFY(server_.setFault("badjson@classes#1"));
        auto r = real();
        setClock(kBase);
        r->autoRefresh->tick();
        QCOMPARE(r->refresh->lastOutcome(), Outcome::Failed);
        QCOMPARE(reports_.size(), 1);
        QCOMPARE(reports_.first().kind, QStringLiteral("JSONException"));
        QVERIFY(fake_.messages.isEmpty());
        QCOMPARE(rowCount("people"), kPeople);
        QCOMPARE(r->autoRefresh->dueAt(), kBase.addMSecs(5 * kMinute));
    }

    // Cancelled from the Preferences panel while it waits on the server: the
    // old cache, no "Canceled", and the next one a period later. A refresh
    // the user starts meanwhile is not the schedule's to start again.
    void cancelledInTheBackground()
    {
        ensureBaseline();
        QVERIFY(server_.setFault("stall@students#1"));
        auto r = real();
        bool ticked = false;
        fake_.onWaitPoll = [&] {
            if (r->refresh->view().recordCountText != QLatin1String("Loading: students"))
                return;
            if (!ticked) {
                // A second tick while it runs starts nothing.
                ticked = true;
                r->autoRefresh->tick();
            }
            r->refresh->cancelBackground();
        };
        setClock(kBase);
        r->autoRefresh->tick();
        QVERIFY(ticked);
        QCOMPARE(r->refresh->lastOutcome(), Outcome::Cancelled);
        QCOMPARE(r->refresh->lastCachedText(), QStringLiteral("Last data cached: before"));
        QVERIFY(r->refresh->lastCachedDetail().contains("canceled"));
        QCOMPARE(rowCount("people"), kPeople);
        QVERIFY(fake_.messages.isEmpty());
        QCOMPARE(reports_.size(), 0);
        QCOMPARE(r->autoRefresh->dueAt(), kBase.addSecs(3600));
    }
};

QTEST_GUILESS_MAIN(TstAutoRefresh)
#include "tst_autorefresh.moc"
