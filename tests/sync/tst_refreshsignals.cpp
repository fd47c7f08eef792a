// A whole refresh with no window at all: the refresh is handed its file,
// preferences and network connection, and everything it has to say comes
// out of its signals and the error reporting.
#include "FakeVeracross.h"

#include "base/ErrorReporting.h"
#include "base/Errors.h"
#include "store/Database.h"
#include "store/DatabaseOpening.h"
#include "store/PrefStore.h"
#include "support/FakePlatform.h"
#include "support/TestUtil.h"
#include "sync/CacheRefresh.h"
#include "sync/RefreshPlan.h"
#include "sync/RefreshWriter.h"

#include <QGuiApplication>
#include <QNetworkAccessManager>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

using dw::CacheRefresh;
using Outcome = dw::CacheRefresh::Outcome;

namespace {

// The credentials the fake server is started with in initTestCase; settings() passes kToken unless
// a data row supplies another token.
const QString kUser = QStringLiteral("api_user");
const QString kToken = QStringLiteral("signal-token-0123456789");
// The location every error report from a failed page is expected to carry.
const QString kLocation = QStringLiteral("APIContainerControl.CallAPItoCache");
// Students and parents take two pages, courses three.
const QStringList kSchool = {"--people", "2600", "--courses", "2100", "--classes", "60"};
// Must equal the --people count in kSchool: the people table, the peopleCounted signal and the
// final message are all checked against it.
const int kPeople = 2600;
// The fake clock that run() sets, written in the German short date and medium time that
// initTestCase makes the default locale.
const QString kStamp = QStringLiteral("04.03.24 05:06:07");

// Everything the refresh said, in the order it said it.
struct Heard {
    QList<bool> states;
    QList<QPair<int, int>> progress;
    QStringList messages;
    QStringList dataCache;
    QList<int> counted;
    QList<QPair<int, bool>> completed;
    QList<Outcome> finished;

    // Each lambda writes into this object, with context as the receiver, so a signal is recorded
    // only while this Heard exists.
    explicit Heard(CacheRefresh &refresh)
    {
        QObject::connect(&refresh, &CacheRefresh::stateChanged, &context, [this](bool on) { states << on; });
        QObject::connect(&refresh, &CacheRefresh::progressChanged, &context,
                         [this](int value, int maximum) { progress << qMakePair(value, maximum); });
        QObject::connect(&refresh, &CacheRefresh::messageChanged, &context,
                         [this](const QString &text) { messages << text; });
        QObject::connect(&refresh, &CacheRefresh::dataCacheTextChanged, &context,
                         [this](const QString &text) { dataCache << text; });
        QObject::connect(&refresh, &CacheRefresh::peopleCounted, &context, [this](int people) { counted << people; });
        QObject::connect(&refresh, &CacheRefresh::completed, &context,
                         [this](int people, bool setupDone) { completed << qMakePair(people, setupDone); });
        QObject::connect(&refresh, &CacheRefresh::finished, &context, [this](Outcome o) { finished << o; });
    }
    // Declared after the lists and so destroyed before them: the connections are gone before any
    // list they write to.
    QObject context;
};

// One call to the error handler; the dw::Error pointer it is also given is not kept.
struct Report {
    QString kind, context, location;
};

} // namespace

class TstRefreshSignals : public QObject {
    Q_OBJECT
private:
    // Members are built in this order, so db_ exists before prefs_ is made from it, and both
    // outlive every refresh made by makeRefresh().
    FakePlatform fake_;
    QTemporaryDir dir_;
    testutil::TestCert cert_;
    FakeVeracross server_;
    dw::Database db_;
    dw::PrefStore prefs_{db_};
    QNetworkAccessManager network_;
    // Filled by the error handler installed in initTestCase and emptied at the start of each
    // run().
    QList<Report> reports_;

    // The table name is pasted into the SQL, so only fixed table names from this test are passed;
    // the count comes back as text and is turned into an int.
    int rowCount(const QString &table)
    {
        dw::Statement st = db_.prepare(QStringLiteral("SELECT count(*) FROM ") + table);
        st.step();
        return st.text(0).toInt();
    }

    // The token is passed separately from the other preferences, which lets a data row run with a
    // wrong or empty token.
    dw::RefreshSettings settings(const QString &token = kToken) { return dw::readRefreshSettings(prefs_, token); }

    // Resets the fake clock, the escape-key polling, the shown messages and the error reports
    // before each run, so every check sees only what this run did; the fixed clock is why a
    // completed run stores exactly kStamp. run() returns with the outcome already known, so
    // anything listening, such as a Heard, has to be connected before it is called.
    Outcome run(CacheRefresh &refresh, const dw::RefreshSettings &s)
    {
        fake_.clock = QDateTime(QDate(2024, 3, 4), QTime(5, 6, 7));
        fake_.escapePolls = 0;
        fake_.messages.clear();
        reports_.clear();
        refresh.run(s);
        return refresh.lastOutcome();
    }

    // A fresh refresh object, given what the application would give it.
    std::unique_ptr<CacheRefresh> makeRefresh()
    {
        // The refresh gets the test's database, preferences and network manager by pointer; it
        // owns none of them.
        auto refresh = std::make_unique<CacheRefresh>();
        refresh->setContext({&db_, &prefs_, &network_});
        return refresh;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Nothing here can show a window: the refresh must not need one.
        QVERIFY(!qobject_cast<QGuiApplication *>(QCoreApplication::instance()));
        // Fixes the date and time format, so the stored timestamp and the "Last data cached" texts
        // are the same on any machine.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        cert_ = testutil::makeTestCert(dir_.path());
        QVERIFY(cert_.ok);
        // The fake server speaks https with this certificate; trusting it lets the refresh's
        // requests get through.
        testutil::trustCertificate(cert_.certPath);
        QVERIFY(
            server_.start(QStringList{"--user", kUser, "--token", kToken} + kSchool, cert_.certPath, cert_.keyPath));
        // Points the refresh's API address at the fake server on this computer.
        qputenv("DIRKWELL_API_URL", server_.address().toUtf8());

        // A new encrypted file in the temporary directory, given its schema, write-ahead logging
        // and unsynchronised writes before any test runs.
        db_.setFile(dir_.filePath(QStringLiteral("DirkwellV1.sqlite")));
        db_.setKey(QByteArrayLiteral("signals-test-key"));
        QVERIFY(db_.createFile());
        dw::setUpNewDatabase(db_);
        QVERIFY(dw::useWriteAheadLog(db_));
        db_.execute(QStringLiteral("PRAGMA synchronous = OFF;"));
        // The preferences the refresh reads its requests from; with setup_done set, the completed
        // signal reports true.
        prefs_.setPref("setup_done", "True");
        prefs_.setPref("short_code", "demo");
        prefs_.setPref("api_username", kUser);
        prefs_.setPref("fac_staff_api_roles", "1,2");
        prefs_.setPref("student_options", "2");
        prefs_.setPref("parent_options", "1");
        prefs_.setPref("alumni_options", "1");

        dw::setErrorHandler(
            [this](const QString &kind, const QString &context, const QString &location, const dw::Error *) {
                reports_ << Report{kind, context, location};
            });
    }

    // Every test starts with no fault on the fake server, whatever the previous data row set.
    void init() { QVERIFY(server_.setFault(QString())); }
    // Stops a requested cancel from reaching the next test.
    void cleanup() { fake_.escapeAtPoll = 0; }

    void cleanupTestCase()
    {
        // The handler captures this test object, so it is removed before the object goes away.
        dw::setErrorHandler({});
        server_.stop();
    }

    void completesWithoutAWindow()
    {
        auto refresh = makeRefresh();
        Heard heard(*refresh);
        QCOMPARE(run(*refresh, settings()), Outcome::Completed);

        // The counts match the school the fake server was started with in kSchool.
        QCOMPARE(rowCount("people"), kPeople);
        QCOMPARE(rowCount("courses"), 2100);
        QCOMPARE(rowCount("classes"), 60);
        QCOMPARE(prefs_.getPref("last_data_cache_timestamp"), kStamp);
        QCOMPARE(heard.finished, QList<Outcome>{Outcome::Completed});
        QCOMPARE(heard.completed, (QList<QPair<int, bool>>{{kPeople, true}}));
        // The empty cache found when the file was opened, then the new one.
        QCOMPARE(heard.counted, (QList<int>{0, kPeople}));
        QCOMPARE(refresh->cachedPeople(), kPeople);
        QCOMPARE(heard.states, (QList<bool>{true, false}));
        // Six entities, two steps each: the bar is full exactly at the end,
        // then reset for the idle panel.
        QList<QPair<int, int>> progress;
        // Thirteen steps, 0 through 12 out of 12, followed by the reset to 0.
        for (int value = 0; value <= 12; ++value)
            progress << qMakePair(value, 12);
        progress << qMakePair(0, 12);
        QCOMPARE(heard.progress, progress);
        // One "Loading" message per entity, in request-table order, then the person count once the
        // refresh is idle.
        QCOMPARE(heard.messages,
                 (QStringList{"Loading: facstaff", "Loading: students", "Loading: parents", "Loading: alumni",
                              "Loading: courses", "Loading: classes", "Person Records: 2600"}));
        QCOMPARE(heard.dataCache, (QStringList{"Last data cached: Sync in progress", "Last data cached: " + kStamp}));
        QCOMPARE(refresh->lastCachedText(), "Last data cached: " + kStamp);
        // Idle again: the update action is enabled, nothing is busy and there is no cancel text.
        QVERIFY(refresh->view().updateEnabled);
        QVERIFY(!refresh->view().busy);
        QCOMPARE(refresh->view().cancelText, QString());
        QVERIFY(fake_.messages.isEmpty());
        QCOMPARE(reports_.size(), 0);
    }

    // The budget of page bytes counts what is held besides: pages that came
    // early and the rows kept for the search's snapshot.
    void heldRowsCountAgainstTheBudget_data()
    {
        QTest::addColumn<bool>("snapshotInRefresh");
        QTest::addColumn<Outcome>("outcome");
        QTest::newRow("rows kept for the snapshot") << true << Outcome::Failed;
        QTest::newRow("no rows kept") << false << Outcome::Completed;
    }
    // The first run measures how many page bytes a full refresh receives; the second is given
    // exactly that many as its budget. When rows are kept for the snapshot they count as well,
    // which pushes the total over the budget and fails the refresh with one OutOfBoundsException;
    // without them the same budget is enough. In both cases the people table still holds kPeople
    // rows.
    void heldRowsCountAgainstTheBudget()
    {
        QFETCH(bool, snapshotInRefresh);
        QFETCH(Outcome, outcome);
        auto first = makeRefresh();
        QCOMPARE(run(*first, settings()), Outcome::Completed);
        const qint64 bodies = first->lastBodyBytes();
        QVERIFY(bodies > 0);

        dw::RefreshWriter::setSnapshotInRefresh(snapshotInRefresh);
        // Puts the writer back to keeping snapshot rows even when a QCOMPARE returns early, so
        // later tests are not affected.
        const auto restore = qScopeGuard([] { dw::RefreshWriter::setSnapshotInRefresh(true); });
        auto refresh = makeRefresh();
        refresh->setBoundsForTesting(CacheRefresh::kMaxRecords, bodies);
        QCOMPARE(run(*refresh, settings()), outcome);
        QCOMPARE(rowCount("people"), kPeople);
        if (outcome == Outcome::Failed) {
            QCOMPARE(reports_.size(), 1);
            QCOMPARE(reports_[0].kind, QStringLiteral("OutOfBoundsException"));
        }
    }

    void endingsKeepTheCache_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("token");
        QTest::addColumn<int>("escapeAtPoll");
        QTest::addColumn<Outcome>("outcome");
        // Each row ends the refresh before it completes and expects the earlier cache and
        // timestamp to survive.
        QTest::addColumn<QStringList>("dataCache"); // the "Last data cached" texts, in order
        QTest::addColumn<QList<int>>("counted");
        QTest::addColumn<QString>("countText"); // the idle record-count text; empty: left to the windows
        QTest::addColumn<QString>("reportKind");
        QTest::addColumn<QStringList>("messages");

        const QString progress = QStringLiteral("Last data cached: Sync in progress");
        const QString canceled = QStringLiteral("Last data cached: Canceled");
        const QString people = QStringLiteral("Person Records: %1").arg(kPeople);
        // The fault string is handed to the fake server as it stands; the row's report is expected
        // to name the parents endpoint.
        QTest::newRow("server error on a later page")
            << "html500@parents#2" << kToken << 0 << Outcome::Failed
            << QStringList{progress, "Last data cached: " + kStamp + " (update failed)"} << QList<int>{kPeople}
            << people << "HTTPException"
            << QStringList{"The Veracross API answered 500 Internal Server Error. The previous data was kept; try "
                           "again later."};
        QTest::newRow("refused credentials")
            << ""
            << "wrong" << 0 << Outcome::Refused << QStringList{progress, canceled} << QList<int>{kPeople} << people
            << "" << QStringList{"Invalid API username or token. Please confirm these values."};
        // escapeAtPoll picks the poll at which the fake platform reports the escape key: 2 falls
        // at the first page, after the file has already reported its cached people.
        QTest::newRow("cancelled at the first page")
            << "" << kToken << 2 << Outcome::Cancelled << QStringList{progress, canceled} << QList<int>{kPeople}
            << people << "" << QStringList{};
        // Escape seen at the first entity, before the file answered: the
        // refresh never learnt how many people are cached.
        QTest::newRow("cancelled before the file was opened")
            << "" << kToken << 1 << Outcome::Cancelled << QStringList{progress, canceled} << QList<int>{} << ""
            << "" << QStringList{};
        // With no token the refresh never starts: no state changes, no requests, only the
        // missing-preferences message.
        QTest::newRow("no token") << ""
                                  << "" << 0 << Outcome::NotStarted << QStringList{} << QList<int>{} << ""
                                  << "" << QStringList{"Missing Required Prefs"};
    }
    void endingsKeepTheCache()
    {
        QFETCH(QString, fault);
        QFETCH(QString, token);
        QFETCH(int, escapeAtPoll);
        QFETCH(Outcome, outcome);
        QFETCH(QStringList, dataCache);
        QFETCH(QList<int>, counted);
        QFETCH(QString, countText);
        QFETCH(QString, reportKind);
        QFETCH(QStringList, messages);
        // Rows may run in any order, so a completed refresh first fills the cache when it is not
        // already full.
        if (rowCount("people") != kPeople) {
            auto first = makeRefresh();
            QCOMPARE(run(*first, settings()), Outcome::Completed);
        }
        // Set to a known value here so the end of the test can show that the failed or cancelled
        // run left it unchanged.
        prefs_.setPref("last_data_cache_timestamp", kStamp);
        QVERIFY(server_.setFault(fault));
        // Clears the server's request log, so the NotStarted check counts only this run's
        // requests.
        server_.resetRequests();
        fake_.escapeAtPoll = escapeAtPoll;

        auto refresh = makeRefresh();
        Heard heard(*refresh);
        QCOMPARE(run(*refresh, settings(token)), outcome);

        QCOMPARE(heard.finished, QList<Outcome>{outcome});
        QVERIFY(heard.completed.isEmpty());
        QCOMPARE(heard.dataCache, dataCache);
        QCOMPARE(heard.counted, counted);
        QCOMPARE(refresh->view().recordCountText, countText);
        // Every run that started reports being busy and then idle; a run that never started
        // reports neither.
        QCOMPARE(heard.states, outcome == Outcome::NotStarted ? QList<bool>{} : (QList<bool>{true, false}));
        QCOMPARE(fake_.messages, messages);
        QCOMPARE(reports_.size(), reportKind.isEmpty() ? 0 : 1);
        if (!reportKind.isEmpty()) {
            QCOMPARE(reports_[0].kind, reportKind);
            QCOMPARE(reports_[0].location, kLocation);
            // The only row with a report is the one whose fault falls on the parents pages, so the
            // request address in the context names that endpoint.
            QVERIFY2(reports_[0].context.contains("/demo/v2/parents.json"), qPrintable(reports_[0].context));
        }
        if (outcome == Outcome::NotStarted)
            QCOMPARE(server_.requests().size(), 0);
        // Idle again, and the cache and its time are the ones from before.
        QVERIFY(!refresh->running());
        QVERIFY(refresh->view().updateEnabled);
        QVERIFY(!refresh->view().busy);
        QCOMPARE(rowCount("people"), kPeople);
        QCOMPARE(rowCount("courses"), 2100);
        QCOMPARE(prefs_.getPref("last_data_cache_timestamp"), kStamp);
    }
};

QTEST_GUILESS_MAIN(TstRefreshSignals)
#include "tst_refreshsignals.moc"
