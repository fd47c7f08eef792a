/*
 * Drives the cache refresh end to end against a local HTTPS server process (server_). It checks
 * the requests the refresh sends, the rows it leaves in the people, courses and classes tables,
 * and what the panel and the main window show afterwards. Each case gets its preferences from
 * init(), usually restores a baseline cache with ensureBaseline(), sets an injected error on
 * server_ and calls runRefresh(). runRefresh() calls the panel's CallAPItoCache, which blocks
 * until the refresh ends, and then reads CacheRefresh's last outcome. fake_ records message boxes,
 * error logs, the clock and Escape polls, and its onWaitPoll and onDialog hooks let a case look at
 * windows and the database while the refresh waits part-way. All cases share one database and one
 * server, so useServer() and ensureBaseline() must put them back into a known state before each
 * run.
 */
#include "FakeVeracross.h"
#include "actions/RecordActions.h"
#include "support/Window1Probe.h"

#include "app/App.h"
#include "services/ErrorReportWindow.h"
#include "store/CacheGeneration.h"
#include "store/Database.h"
#include "store/PrefStore.h"
#include "support/FakePlatform.h"
#include "support/TestUtil.h"
#include "sync/CacheRefresh.h"
#include "sync/RecordImport.h"
#include "ui/main/ResultsModel.h"
#include "ui/main/Window1.h"
#include "ui/prefs/PrefWindow.h"
#include "ui/refresh/APIContainerControl.h"
#include "ui/refresh/BusyWheel.h"
#include "ui/setup/EULAWindow.h"
#include "ui/setup/SetupWindow.h"

#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QtTest>
#include <sqlite3.h>

using dw::CacheRefresh;
using Outcome = dw::CacheRefresh::Outcome;

namespace {

// The user name holds a non-ASCII character, so expectedAuthorization must UTF-8 encode the
// credentials before base64; a Latin-1 or ASCII encoding would give a different header.
const QString kUser = QString::fromUtf8("api_usér");
// Long enough that "user:token" passes 57 bytes, where MIME encoders wrap lines.
const QString kToken = QStringLiteral("Tk9-zq81-LONGSECRET-0123456789-abcdefghij-KLMNOPQRST-uvwxyz");
// The second line of every error log the refresh writes, right after the exception kind; the
// failure cases compare the start of each log against it.
const QString kFailed = QStringLiteral("APIContainerControl.CallAPItoCache");

// The school most cases use: students and parents take two pages, courses three.
const QStringList kSchool = {"--people",        "2600", "--courses",       "2100", "--classes", "60",
                             "--delay-seconds", "3",    "--stall-seconds", "3"};
// Must match the "--people" value in kSchool: the number of people rows after a completed refresh
// of that school, and the count the record labels must show.
const int kPeople = 2600;

// Everything printed through Qt's logging, to prove the token never is.
QStringList g_output;
// The handler that was active before captureOutput, so output can be passed on and the handler can
// be put back in cleanupTestCase.
QtMessageHandler g_previousHandler = nullptr;
// Keeps every logged text for the token check, then forwards it, so console output of the test run
// is unchanged.
void captureOutput(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    g_output << text;
    if (g_previousHandler)
        g_previousHandler(type, context, text);
}

// Counts through App().DB, the application's own connection. The table name goes straight into the
// SQL text, so callers pass only fixed table names.
int rowCount(const QString &table)
{
    dw::Statement st = App().DB.prepare(QStringLiteral("SELECT count(*) FROM ") + table);
    st.step();
    return st.text(0).toInt();
}

QString displayOf(const QString &table, const QString &keyColumn, const QString &key)
{
    dw::Statement st =
        App().DB.prepare(QStringLiteral("SELECT display_string FROM %1 WHERE %2 = ?").arg(table, keyColumn));
    st.bind(1, key);
    return st.step() ? st.text(0) : QStringLiteral("<none>");
}

// The header the server must receive: "Basic " plus base64 of UTF-8 "user:token".
// QByteArray::toBase64 never wraps lines, so the long credentials stay on one line.
QString expectedAuthorization()
{
    return QStringLiteral("Basic ") + QString::fromLatin1((kUser + u':' + kToken).toUtf8().toBase64());
}

// Keeps the server's request order; callers that expect parallel requests sort the result
// themselves.
QStringList pathsOf(const QJsonArray &requests)
{
    QStringList paths;
    for (const QJsonValue &r : requests)
        paths << r.toObject().value(QStringLiteral("path")).toString();
    return paths;
}

} // namespace

// Test cases for CacheRefresh and the panel that starts it. The private members carry state from
// case to case: the platform hooks, the data directory, the TLS certificate, the running server
// with its options, the panel, and the baseline snapshot.
class TstCacheRefresh : public QObject {
    Q_OBJECT
private:
    // Holds the clock, the Escape-poll counters, captured messages and logs, the dialog answer and
    // the wait hooks. runRefresh and individual cases reset the fields they depend on.
    FakePlatform fake_;
    // Holds both the certificate files and the app's data root, so everything the run writes is
    // removed when the test object goes away.
    QTemporaryDir dir_;
    // The certificate server_ presents. initTestCase makes it trusted, unlike the one created in
    // untrustedCertificateIsANetworkFailure.
    testutil::TestCert cert_;
    // Started on demand by useServer and kept running across cases for as long as the requested
    // options stay the same.
    FakeVeracross server_;
    // The options server_ was last started with; useServer compares against them to decide whether
    // a restart is needed.
    QStringList serverOptions_;
    // A QPointer, so cleanup and the checks see null rather than a dangling pointer if the panel
    // is destroyed elsewhere. init creates a fresh panel for every case.
    QPointer<APIContainerControl> panel_;
    // Stays empty until the first ensureBaseline fetch. Its emptiness is the only sign that the
    // base_ temp tables do not exist yet.
    QString baselineStamp_;
    // Course and class counts of the baseline; the checks of a kept cache compare against them.
    int baselineCourses_ = 0;
    int baselineClasses_ = 0;

    Window1 &main() { return App().mainWindow(); }
    CacheRefresh &refresh() { return CacheRefresh::instance(); }

    // Starts the fake server unless it already runs with these options.
    bool useServer(const QStringList &options)
    {
        // Restarts only when needed, because the large school takes time to fetch. QStringList
        // comparison is order-sensitive, so the same options given in another order also cause a
        // restart.
        if (!server_.running() || options != serverOptions_) {
            // The credentials always come first, so the server accepts kUser and kToken unless a
            // case changes the preferences.
            if (!server_.start(QStringList{"--user", kUser, "--token", kToken} + options, cert_.certPath,
                               cert_.keyPath))
                return false;
            serverOptions_ = options;
            // The refresh reads DIRKWELL_API_URL to find its server, so it is pointed at the
            // process just started.
            qputenv("DIRKWELL_API_URL", server_.address().toUtf8());
        }
        // Runs on every call, even without a restart, so an injected error or recorded request
        // from an earlier case never reaches the current one.
        server_.setFault(QString());
        server_.resetRequests();
        return true;
    }

    // The default clock fixes the saved timestamp. escapePolls, messages and logs are reset so
    // that each check counts only this run.
    Outcome runRefresh(const QDateTime &clock = QDateTime(QDate(2024, 3, 4), QTime(5, 6, 7)))
    {
        fake_.clock = clock;
        fake_.escapePolls = 0;
        fake_.messages.clear();
        fake_.logs.clear();
        // Blocks until the refresh has finished, while events and the fake_ hooks keep running
        // inside; lastOutcome is read only after it returns.
        panel_->CallAPItoCache();
        return refresh().lastOutcome();
    }

    // A cache from a completed refresh of the standard school. The first
    // one is kept aside in temporary tables and copied back for later cases,
    // which is much quicker than fetching it again.
    void ensureBaseline()
    {
        QVERIFY(useServer(kSchool));
        // The first call fetches the school once and snapshots it; every later call only copies
        // the snapshot back.
        if (baselineStamp_.isEmpty()) {
            // The clock is chosen so the formatted stamp can be checked exactly just below.
            QCOMPARE(runRefresh(QDateTime(QDate(2023, 12, 31), QTime(23, 59, 58))), Outcome::Completed);
            baselineStamp_ = App().GetPref("last_data_cache_timestamp");
            // The German default locale set in initTestCase gives this day.month.two-digit-year
            // layout, followed by the 24-hour time.
            QCOMPARE(baselineStamp_, QStringLiteral("31.12.23 23:59:58"));
            QCOMPARE(rowCount("people"), kPeople);
            baselineCourses_ = rowCount("courses");
            baselineClasses_ = rowCount("classes");
            // SQLite temp tables exist only on the connection that made them, and for that
            // connection's lifetime, so App().DB keeps the snapshot for the whole run.
            for (const char *table : {"people", "courses", "classes"})
                App().DB.execute(QStringLiteral("CREATE TEMP TABLE base_%1 AS SELECT * FROM %1").arg(table));
            // The baseline fetch's requests are dropped so the calling case sees only the requests
            // of its own refresh.
            server_.resetRequests();
            return;
        }
        for (const char *table : {"people", "courses", "classes"}) {
            // The delete and the copy must be in this order: inserting first would double the
            // rows. SELECT * into a table made by SELECT * keeps the same column order.
            App().DB.execute(QStringLiteral("DELETE FROM %1").arg(table));
            App().DB.execute(QStringLiteral("INSERT INTO %1 SELECT * FROM base_%1").arg(table));
        }
        // Called after every direct rewrite of the cached tables, as mainWindowDuringARefresh also
        // does.
        dw::bumpCacheGeneration();
        // A case may have changed the stamp, and the checks of a kept cache compare against this
        // value.
        App().SetPref("last_data_cache_timestamp", baselineStamp_);
    }

    // The previous cache and an idle panel, after a refresh that failed.
    void verifyBaselineAndIdle()
    {
        // After a failed refresh: the baseline rows and stamp are unchanged, both windows carry
        // the failure mark, and the record count still shows the old people.
        QCOMPARE(rowCount("people"), kPeople);
        QCOMPARE(rowCount("courses"), baselineCourses_);
        QCOMPARE(rowCount("classes"), baselineClasses_);
        QCOMPARE(displayOf("people", "person_pk", "101"),
                 QStringLiteral("Ann Smith (ann.smith@dirkwell-school.example) (Faculty)"));
        QCOMPARE(App().GetPref("last_data_cache_timestamp"), baselineStamp_);
        QCOMPARE(panel_->DataCacheLabel->text(), failedText());
        QCOMPARE(panel_->RecordCountLabel->text(), QStringLiteral("Person Records: %1").arg(kPeople));
        QCOMPARE(probe(main()).DataCacheLabel->text(), failedText());
        verifyPanelIdle();
    }

    // The kept time, marked as the last good one.
    QString failedText() const { return "Last data cached: " + baselineStamp_ + " (update failed)"; }

    // A right-aligned status text: its right edge where it was laid out,
    // room for all of it, clear of the text to its left.
    static void verifyShownWhole(const QLabel *label, const QLabel *neighbour, int right)
    {
        // QRect::right() is inclusive, so one is added to compare with the exclusive right edge
        // the layout assigned.
        QCOMPARE(label->geometry().right() + 1, right);
        // The label's inner width holds the full text width, so nothing is clipped however long
        // the stamp is.
        QVERIFY(label->contentsRect().width() >= label->fontMetrics().horizontalAdvance(label->text()));
        // The neighbour's end is measured from its text width, not its widget width, so a wide
        // widget with short text does not overlap.
        const int neighbourEnd = neighbour->x() + neighbour->fontMetrics().horizontalAdvance(neighbour->text());
        QVERIFY(label->x() > neighbourEnd);
    }

    // Hides every visible ErrorReportWindow so reportWindowShown reports only windows opened by
    // the current case.
    static void hideReportWindows()
    {
        // Looks through all top-level widgets, because the report window is not owned by the panel
        // or the main window.
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (qobject_cast<ErrorReportWindow *>(w))
                w->hide();
        }
    }

    static bool reportWindowShown()
    {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (qobject_cast<ErrorReportWindow *>(w) && w->isVisible())
                return true;
        }
        return false;
    }

    // The state every finished refresh must leave: no run active, Update usable, both progress
    // widgets hidden, the bar back at 0 and no cancel hint.
    void verifyPanelIdle()
    {
        QVERIFY(!refresh().running());
        QVERIFY(panel_->UpdateCacheButton->isEnabled());
        QVERIFY(panel_->ProgressBar2->isHidden());
        QVERIFY(panel_->ProgressWheel1->isHidden());
        QCOMPARE(panel_->ProgressBar2->value(), 0);
        QCOMPARE(panel_->CancelCacheLabel->text(), QString());
    }

    // What a cancelled or refused refresh leaves behind: the cache from
    // before, and the window's search and actions as they were.
    void verifyKeptAsCancelled(const QString &stampBefore)
    {
        // A cancelled or refused run differs from a failed one: the old data stays, but the label
        // reads "Canceled" rather than the old stamp marked as failed.
        QCOMPARE(rowCount("people"), kPeople);
        QCOMPARE(rowCount("courses"), baselineCourses_);
        QCOMPARE(rowCount("classes"), baselineClasses_);
        QCOMPARE(displayOf("people", "person_pk", "101"),
                 QStringLiteral("Ann Smith (ann.smith@dirkwell-school.example) (Faculty)"));
        QCOMPARE(App().GetPref("last_data_cache_timestamp"), stampBefore);
        QCOMPARE(panel_->DataCacheLabel->text(), QStringLiteral("Last data cached: Canceled"));
        QCOMPARE(panel_->RecordCountLabel->text(), QStringLiteral("Person Records: %1").arg(kPeople));
        QCOMPARE(probe(main()).DataCacheLabel->text(), QStringLiteral("Last data cached: Canceled"));
        QCOMPARE(probe(main()).RecordCountLabel->text(), QStringLiteral("Person Records: %1").arg(kPeople));
        QVERIFY(probe(main()).SearchComboBox->isEnabled());
        QCOMPARE(probe(main()).BevelButtonRecord->text(), QStringLiteral("Person Record  ^1"));
        for (QToolButton *b :
             {probe(main()).BevelButtonRecord, probe(main()).BevelButtonCopy, probe(main()).BevelButtonEmail,
              probe(main()).BevelButtonPortal, probe(main()).BevelButtonIAM})
            QVERIFY(b->isEnabled());
        verifyPanelIdle();
        // Cancellation and refusal write no error log, unlike the failures in
        // faultsKeepThePreviousCache.
        QVERIFY(fake_.logs.isEmpty());
        // Activation shows the kept cache's time again, with no failure mark.
        sendActivate(&main());
        QCOMPARE(probe(main()).DataCacheLabel->text(), "Last data cached: " + stampBefore);
    }

    // Delivers WindowActivate synchronously without showing or focusing the window, which is
    // enough to run its activation handling.
    static void sendActivate(QWidget *window)
    {
        QEvent activate(QEvent::WindowActivate);
        QCoreApplication::sendEvent(window, &activate);
    }

    // Puts the main window's actions into the state of a selected person.
    void enableActions()
    {
        // The same states a person selection produces, so the cancel checks can confirm the
        // refresh did not disable them.
        main().recordActions().showRecordKind(RecordActions::RecordKind::Person, false);
        probe(main()).SearchComboBox->setEnabled(true);
        for (QToolButton *b :
             {probe(main()).BevelButtonRecord, probe(main()).BevelButtonCopy, probe(main()).BevelButtonEmail,
              probe(main()).BevelButtonPortal, probe(main()).BevelButtonIAM})
            b->setEnabled(true);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Installed before anything else logs, so the token check sees all Qt output from the run.
        g_previousHandler = qInstallMessageHandler(captureOutput);
        // Sets the date layout of every stamp the cases compare.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        cert_ = testutil::makeTestCert(dir_.path());
        QVERIFY(cert_.ok);
        // Without this the TLS handshake with server_ fails, which is the case
        // untrustedCertificateIsANetworkFailure relies on.
        testutil::trustCertificate(cert_.certPath);

        // Must be set before Open() so the database and preferences are created inside the
        // temporary directory.
        App().setDataRoot(dir_.filePath("data"));
        App().Open();
        // Hidden here, and the acceptance stored below, so the agreement window plays no part in
        // the cases.
        App().eulaWindow().hide();
        // Many refreshes and preference writes; none of them needs to reach the disk.
        App().DB.execute(QStringLiteral("PRAGMA synchronous = OFF;"));
        App().SetPref("eula_accept", "True");
    }

    void init()
    {
        // Every case starts from the same preferences, because many cases change them.
        App().SetPref("setup_done", "True");
        App().SetPref("short_code", "demo");
        App().SetPref("api_username", kUser);
        App().SetPref("save_api_token", "True");
        App().SetPref("api_token", kToken);
        App().SetPref("fac_staff_api_roles", "1,2");
        App().SetPref("student_options", "2");
        App().SetPref("parent_options", "1");
        App().SetPref("alumni_options", "1");
        // An empty year adds no graduation_year to an alumni request; the paging and table cases
        // set their own.
        App().SetPref("alumni_grad_year", "");
        // The in-memory token is cleared, so the saved api_token preference supplies it unless a
        // case sets App().api_token itself.
        App().api_token.clear();
        // Cases that expect a time-out lower this; resetting it here keeps them from slowing or
        // failing later cases.
        refresh().setRequestTimeoutForTesting(30000);
        // 0 means the Escape key is never pressed; escapeKeepsTheCache sets a poll number.
        fake_.escapeAtPoll = 0;
        // A new panel for each case, so no label or progress state carries over.
        panel_ = new APIContainerControl();
    }

    void cleanup()
    {
        // Deleting the QPointer's data does nothing when the panel is already gone, as in cases
        // that destroy a panel on purpose.
        delete panel_.data();
        // No refresh may outlive a case, or the next case's run would be refused or confused with
        // it.
        QVERIFY(!refresh().running());
    }

    // Stops the shared server and restores the previous message handler.
    void cleanupTestCase()
    {
        server_.stop();
        qInstallMessageHandler(g_previousHandler);
    }

    // Each row sets alumni_options and alumni_grad_year and gives the alumni path expected, if
    // there is one.
    void requestsFollowTheTable_data()
    {
        QTest::addColumn<QString>("alumni");
        QTest::addColumn<QString>("year");
        QTest::addColumn<QString>("alumniPath"); // empty: no alumni request
        // Option "0" sends no alumni request even with a valid year.
        QTest::newRow("no alumni") << "0"
                                   << "2015"
                                   << "";
        // A non-numeric option also sends no alumni request.
        QTest::newRow("alumni not a number") << "all"
                                             << ""
                                             << "";
        // Worked example: alumni_options "3" with a four-digit year gives option=2 plus
        // graduation_year, both placed before count and page.
        QTest::newRow("alumni of 2015") << "3"
                                        << "2015"
                                        << "/demo/v2/alumni.json?graduation_year=2015&option=2&count=1000&page=1";
        // With a two-digit year the graduation_year parameter is left out, but the alumni request
        // itself is still sent.
        QTest::newRow("year of two digits is ignored") << "3"
                                                       << "15"
                                                       << "/demo/v2/alumni.json?option=2&count=1000&page=1";
    }
    void requestsFollowTheTable()
    {
        QFETCH(QString, alumni);
        QFETCH(QString, year);
        QFETCH(QString, alumniPath);
        // With 100 people every entity fits on one page, so each path appears exactly once.
        QVERIFY(useServer({"--people", "100"}));
        App().SetPref("alumni_options", alumni);
        App().SetPref("alumni_grad_year", year);

        QList<int> values;
        QList<int> maxima;
        // Samples the bar on every viewChanged signal, so the test sees each step the bar passes
        // through, not just the final state.
        auto probe = connect(&refresh(), &CacheRefresh::viewChanged, this, [&] {
            values << panel_->ProgressBar2->value();
            maxima << panel_->ProgressBar2->maximum();
        });
        QCOMPARE(runRefresh(), Outcome::Completed);
        disconnect(probe);

        // The facstaff roles come from fac_staff_api_roles "1,2", the students option from
        // student_options "2" and the parents option from parent_options "1", all set in init.
        QStringList expected = {"/demo/v2/facstaff.json?roles=1,2&count=1000&page=1",
                                "/demo/v2/students.json?option=2&count=1000&page=1",
                                "/demo/v2/parents.json?option=1&count=1000&page=1"};
        if (!alumniPath.isEmpty())
            expected << alumniPath;
        // Courses and classes take no filter, so their query begins with "?&" followed by count
        // and page.
        expected << "/demo/v2/courses.json?&count=1000&page=1"
                 << "/demo/v2/classes.json?&count=1000&page=1";
        // The first pages go out side by side, so the server sees them in
        // any order; each exactly once.
        const QJsonArray requests = server_.requests();
        QStringList paths = pathsOf(requests);
        paths.sort();
        expected.sort();
        QCOMPARE(paths, expected);
        // Every request is a GET, carries the same Basic header and was answered with 200.
        for (const QJsonValue &r : requests) {
            const QJsonObject headers = r.toObject().value("headers").toObject();
            QCOMPARE(r.toObject().value("method").toString(), QStringLiteral("GET"));
            QCOMPARE(headers.value("Authorization").toString(), expectedAuthorization());
            QCOMPARE(r.toObject().value("status").toInt(), 200);
        }

        // Two steps per entity: full exactly when the last entity is
        // imported, never before; then back to 0 when idle.
        const int steps = 2 * int(expected.size());
        QList<int> sequence;
        for (int v = 0; v <= steps; ++v)
            sequence << v;
        sequence << 0;
        QCOMPARE(values, sequence);
        // The maximum is set before the first sample and never changes while the bar advances.
        QCOMPARE(maxima, QList<int>(sequence.size(), steps));
        verifyPanelIdle();
    }

    void completedRefreshFindsRecords()
    {
        QVERIFY(useServer(kSchool));
        // Setup not done and its button disabled, so the checks below show that a completed
        // refresh with people enables it again.
        App().SetPref("setup_done", "False");
        SetupWindow &setup = App().setupWindow();
        setup.PushButton2->setEnabled(false);
        // Search disabled first, to prove the refresh enables it.
        probe(main()).SearchComboBox->setEnabled(false);

        QCOMPARE(runRefresh(), Outcome::Completed);
        QCOMPARE(rowCount("people"), kPeople);
        // The counts match the courses and classes options in kSchool.
        QCOMPARE(rowCount("courses"), 2100);
        QCOMPARE(rowCount("classes"), 60);
        // Display strings join the name, a nickname in quotes when there is one, an address when
        // present, and the role or grade in parentheses.
        QCOMPARE(displayOf("people", "person_pk", "101"),
                 QStringLiteral("Ann Smith (ann.smith@dirkwell-school.example) (Faculty)"));
        QCOMPARE(displayOf("people", "person_pk", "201"),
                 QStringLiteral("Robert \"Bob\" Jones (bob.jones@students.dirkwell-school.example) (Grade 9)"));
        QCOMPARE(displayOf("people", "person_pk", "202"), QString::fromUtf8("José \"Pepe\" Núñez (K)"));
        QCOMPARE(displayOf("people", "person_pk", "203"), QString::fromUtf8("Siobhán O'Neil (PK)"));
        QCOMPARE(displayOf("people", "person_pk", "402"), QStringLiteral("Tom \"Tommy\" O'Brien-Smith (Alumnus)"));
        QCOMPARE(displayOf("courses", "internal_course_id", "77"), QStringLiteral("Algebra"));
        QCOMPARE(displayOf("classes", "class_pk", "501"), QStringLiteral("Algebra - Section 1"));
        {
            // A facstaff row is stored with role "facstaff" and a NULL current_grade; the check
            // reads the IS NULL test as 1.
            dw::Statement st =
                App().DB.prepare("SELECT role, current_grade IS NULL FROM people WHERE person_pk = '101'");
            QVERIFY(st.step());
            QCOMPARE(st.text(0), QStringLiteral("facstaff"));
            QCOMPARE(st.text(1), QStringLiteral("1"));
        }

        // The stamp formats the default clock of runRefresh.
        QCOMPARE(App().GetPref("last_data_cache_timestamp"), QStringLiteral("04.03.24 05:06:07"));
        QCOMPARE(panel_->DataCacheLabel->text(), QStringLiteral("Last data cached: 04.03.24 05:06:07"));
        QCOMPARE(probe(main()).DataCacheLabel->text(), QStringLiteral("Last data cached: 04.03.24 05:06:07"));
        QCOMPARE(panel_->RecordCountLabel->text(), QStringLiteral("Person Records: 2600"));
        QCOMPARE(probe(main()).RecordCountLabel->text(), QStringLiteral("Person Records: 2600"));
        QVERIFY(setup.PushButton2->isEnabled());
        QVERIFY(probe(main()).SearchComboBox->isEnabled());
        // On completion, focus goes to the search field.
        QCOMPARE(main().focusWidget(), probe(main()).SearchComboBox);
        verifyPanelIdle();
        QVERIFY(fake_.messages.isEmpty());
        QVERIFY(fake_.logs.isEmpty());

        // The search finds what the refresh brought.
        probe(main()).SearchComboBox->setText(QStringLiteral("bob.jones@"));
        // The search runs on a worker, so the test polls for up to a minute before reading the
        // results model.
        QTRY_VERIFY_WITH_TIMEOUT(!main().isSearchPending(), 60000);
        ResultsModel *results = probe(main()).Listbox1Model;
        QCOMPARE(results->size(), 1);
        QCOMPARE(results->text(0, 3), QStringLiteral("201"));     // key
        QCOMPARE(results->text(0, 2), QStringLiteral("Grade 9")); // row role
        probe(main()).SearchComboBox->clear();
    }

    // Unsaved token: the Update button refreshes with what was typed and
    // keeps no copy in the database.
    void updateButtonRefreshesWithTheTypedToken()
    {
        QVERIFY(useServer(kSchool));
        App().SetPref("save_api_token", "False");
        App().SetPref("api_token", "");
        // Created after the token preferences are cleared, so its password field starts empty; the
        // shared panel_ was built before.
        auto panel = std::make_unique<APIContainerControl>();
        QCOMPARE(panel->PasswordTextField->text(), QString());
        panel->PasswordTextField->setText(kToken);
        fake_.messages.clear();
        // Clicking Update, rather than calling CallAPItoCache, takes the typed token from the
        // field.
        panel->UpdateCacheButton->click();
        QCOMPARE(refresh().lastOutcome(), Outcome::Completed);
        QVERIFY(fake_.messages.isEmpty());
        QCOMPARE(rowCount("people"), kPeople);
        // The typed token stays only in App().api_token and is never written to the preferences
        // table.
        QCOMPARE(App().GetPref("api_token"), QString());
        QCOMPARE(App().api_token, kToken);
        QCOMPARE(panel->RecordCountLabel->text(), QStringLiteral("Person Records: 2600"));
    }

    void refreshWithoutPeopleLeavesNextAlone()
    {
        // A completed refresh that brings no people must not enable the setup button or the
        // search.
        QVERIFY(useServer({"--people", "0", "--courses", "3", "--classes", "0"}));
        App().SetPref("setup_done", "False");
        App().setupWindow().PushButton2->setEnabled(false);
        probe(main()).SearchComboBox->setEnabled(false);
        QCOMPARE(runRefresh(), Outcome::Completed);
        QCOMPARE(rowCount("courses"), 3);
        QCOMPARE(panel_->RecordCountLabel->text(), QStringLiteral("Person Records: 0"));
        // Both stay disabled although the outcome is Completed, because the record count is 0.
        QVERIFY(!App().setupWindow().PushButton2->isEnabled());
        QVERIFY(!probe(main()).SearchComboBox->isEnabled());
    }

    void paging_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("entity");
        QTest::addColumn<QList<int>>("pages");
        QTest::addColumn<int>("rows");
        // With no people, only the course and class requests decide which pages are expected.
        const QStringList none{"--people", "0"};
        QTest::newRow("no records") << none + QStringList{"--courses", "0", "--classes", "0"} << ""
                                    << "courses" << QList<int>{1} << 0;
        // Fewer than 1000 rows on the first page ends the entity; no page 2 is requested.
        QTest::newRow("less than a page") << none + QStringList{"--courses", "999", "--classes", "0"} << ""
                                          << "courses" << QList<int>{1} << 999;
        // A full page may have more behind it; only an empty one says not.
        QTest::newRow("exactly one page") << none + QStringList{"--courses", "1000", "--classes", "0"} << ""
                                          << "courses" << QList<int>{1, 2} << 1000;
        // Worked example: 1001 rows give a full page 1 and a page 2 holding 1 row, which ends it.
        QTest::newRow("one more than a page") << none + QStringList{"--courses", "1001", "--classes", "0"} << ""
                                              << "courses" << QList<int>{1, 2} << 1001;
        // Worked example: 2000 rows give two full pages, so page 3 is asked for and comes back
        // empty.
        QTest::newRow("exactly two pages") << none + QStringList{"--courses", "2000", "--classes", "0"} << ""
                                           << "courses" << QList<int>{1, 2, 3} << 2000;
        // 2500 rows split as 1000, 1000 and 500; the short third page ends the entity.
        QTest::newRow("two and a half pages") << none + QStringList{"--courses", "2500", "--classes", "0"} << ""
                                              << "courses" << QList<int>{1, 2, 3} << 2500;
        // Without a total, pages still follow one another to the end...
        QTest::newRow("no total after a larger one")
            << none + QStringList{"--courses", "1500", "--classes", "3000"} << "nototal@classes"
            << "classes" << QList<int>{1, 2, 3, 4} << 3000;
        // ...also after an entity that announced none.
        QTest::newRow("no total after a zero total")
            << none + QStringList{"--courses", "2500", "--classes", "0"} << "nototal@courses"
            << "courses" << QList<int>{1, 2, 3} << 2500;
    }
    // Counts only the requests of the entity under test, and checks that all of its rows were
    // imported.
    void paging()
    {
        QFETCH(QStringList, options);
        QFETCH(QString, fault);
        QFETCH(QString, entity);
        QFETCH(QList<int>, pages);
        QFETCH(int, rows);
        QVERIFY(useServer(options));
        QVERIFY(server_.setFault(fault));
        // Alumni off, so no request outside the entity's own appears among the expected ones.
        App().SetPref("alumni_options", "0");
        QCOMPARE(runRefresh(), Outcome::Completed);

        QStringList expected;
        // Courses and classes carry no filter, so their paths differ only in the page number.
        for (int p : std::as_const(pages))
            expected << QStringLiteral("/demo/v2/%1.json?&count=1000&page=%2").arg(entity).arg(p);
        // Pages go out side by side: the server sees them in any order.
        QStringList seen;
        for (const QString &path : pathsOf(server_.requests())) {
            if (path.startsWith("/demo/v2/" + entity + ".json"))
                seen << path;
        }
        // Compares the number after the last '=' as an integer, so page 10 would sort after page
        // 2, unlike a string sort.
        const auto byPage = [](const QString &a, const QString &b) {
            return a.section(u'=', -1).toInt() < b.section(u'=', -1).toInt();
        };
        std::sort(seen.begin(), seen.end(), byPage);
        QCOMPARE(seen, expected);
        QCOMPARE(rowCount(entity), rows);
    }

    void refusedCredentialsKeepTheCache_data()
    {
        // statusCase changes the capitalisation of the status the server reports; refusal must be
        // recognised in any case.
        QTest::addColumn<QString>("statusCase");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("pref");
        QTest::addColumn<QString>("value");
        // A token the server does not accept.
        QTest::newRow("wrong token") << "as-is"
                                     << ""
                                     << "api_token"
                                     << "wrong";
        QTest::newRow("wrong token, status in capitals") << "upper"
                                                         << ""
                                                         << "api_token"
                                                         << "wrong";
        // A short code the server does not know.
        QTest::newRow("unknown short code") << "as-is"
                                            << ""
                                            << "short_code"
                                            << "nosuch";
        QTest::newRow("unknown short code, status in lower case") << "lower"
                                                                  << ""
                                                                  << "short_code"
                                                                  << "nosuch";
        // With no preference column, the refusal comes from the injected status on the first
        // parents page, after earlier entities succeeded.
        QTest::newRow("refused on a later entity's first page") << "as-is"
                                                                << "401@parents#1"
                                                                << ""
                                                                << "";
        QTest::newRow("404 on the first entity") << "as-is"
                                                 << "404@facstaff#1"
                                                 << ""
                                                 << "";
        // What a modern server or proxy sends: the status line alone.
        QTest::newRow("401 without a Status header") << "as-is"
                                                     << "bare401@facstaff#1"
                                                     << ""
                                                     << "";
        // A 404 on the alumni endpoint alone is still a refusal, not a failure.
        QTest::newRow("404 from the alumni endpoint alone") << "as-is"
                                                            << "bare404@alumni#1"
                                                            << ""
                                                            << "";
    }
    void refusedCredentialsKeepTheCache()
    {
        QFETCH(QString, statusCase);
        QFETCH(QString, fault);
        QFETCH(QString, pref);
        QFETCH(QString, value);
        ensureBaseline();
        // --status-case is added only for other cases, so the server restarts only when the
        // capitalisation differs.
        QVERIFY(useServer(statusCase == "as-is" ? kSchool : kSchool + QStringList{"--status-case", statusCase}));
        QVERIFY(server_.setFault(fault));
        if (!pref.isEmpty())
            App().SetPref(pref, value);
        // The actions are enabled before the run, so verifyKeptAsCancelled can show the refusal
        // left them enabled.
        enableActions();
        const QString stamp = App().GetPref("last_data_cache_timestamp");

        // A refusal shows exactly one message box and leaves the cache, the labels and the actions
        // as they were.
        QCOMPARE(runRefresh(), Outcome::Refused);
        QCOMPARE(fake_.messages, QStringList{"Invalid API username or token. Please confirm these values."});
        verifyKeptAsCancelled(stamp);
    }

    void faultsKeepThePreviousCache_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<QString>("kind");
        // The kind column gives the exception name on the first line of the single error log.
        QTest::addColumn<QString>("message"); // the one message box; empty: none

        // The message every network failure shows, whichever entity or page failed.
        const QString network = QStringLiteral("Error conecting to 127.0.0.1. Please contact Veracross support.");
        // Builds the message for a given status; the status text is inserted as given.
        const auto http = [](const char *status) {
            return QStringLiteral("The Veracross API answered %1. The previous data was kept; try again later.")
                .arg(QLatin1String(status));
        };
        QTest::newRow("html error page, first page")
            << "html500@students#1" << 30000 << "HTTPException" << http("500 Internal Server Error");
        QTest::newRow("html error page, later page")
            << "html500@parents#2" << 30000 << "HTTPException" << http("500 Internal Server Error");
        // Malformed data writes a log but shows no message box, so the message column is empty.
        QTest::newRow("not JSON") << "badjson@classes#1" << 30000 << "JSONException"
                                  << "";
        QTest::newRow("object instead of array") << "object@students#2" << 30000 << "JSONException"
                                                 << "";
        QTest::newRow("array of non-objects") << "nonobjects@alumni#1" << 30000 << "JSONException"
                                              << "";
        // Records lacking members or with wrong member types are reported by their own exception
        // kinds.
        QTest::newRow("records missing members") << "missing@parents#1" << 30000 << "KeyNotFoundException"
                                                 << "";
        QTest::newRow("members of wrong types") << "wrongtypes@facstaff#1" << 30000 << "TypeMismatchException"
                                                << "";
        // A 401 on a later page is a failure, not a refusal: only the first page of an entity can
        // be a refusal.
        QTest::newRow("401 on page 3") << "401@courses#3" << 30000 << "HTTPException" << http("401 Unauthorized");
        // A 429 asking for a long wait is reported with the requested wait in seconds.
        QTest::newRow("429 asking for two minutes")
            << "429long@courses#1" << 30000 << "HTTPException"
            << "The Veracross API asks to wait 120 seconds before the next request. The previous data was kept; try "
               "again later.";
        QTest::newRow("connection dropped, first page") << "drop@facstaff#1" << 30000 << "NetworkException" << network;
        QTest::newRow("connection dropped, page 3") << "drop@courses#3" << 30000 << "NetworkException" << network;
        // The 1500 ms time-out, shorter than the server's delay, turns a missing answer into a
        // network failure.
        QTest::newRow("no answer within the time-out") << "delay@parents#1" << 1500 << "NetworkException" << network;
        // A transfer that stalls part-way fails through the same time-out.
        QTest::newRow("transfer stalls on a later page") << "stall@students#2" << 1500 << "NetworkException" << network;
    }
    void faultsKeepThePreviousCache()
    {
        QFETCH(QString, fault);
        QFETCH(int, timeoutMs);
        QFETCH(QString, kind);
        QFETCH(QString, message);
        ensureBaseline();
        QVERIFY(server_.setFault(fault));
        // Set per row, so only the delay and stall rows wait for the shorter time-out.
        refresh().setRequestTimeoutForTesting(timeoutMs);

        QCOMPARE(runRefresh(), Outcome::Failed);
        verifyBaselineAndIdle();
        QCOMPARE(fake_.messages, message.isEmpty() ? QStringList() : QStringList{message});
        // Exactly one log per failed run, whatever the row.
        QCOMPARE(fake_.logs.size(), 1);
        // The log starts with the kind and the location line; on failure, the whole log is
        // printed.
        QVERIFY2(fake_.logs.first().startsWith(kind + "\n" + kFailed + "\n"), qPrintable(fake_.logs.first()));

        // Nothing is left half-done: no transaction stays open.
        QVERIFY(sqlite3_get_autocommit(App().DB.handle()));
    }

    // With error reporting off a failed refresh still says so, in the panel
    // and the main window, until a refresh completes.
    void failureStaysVisible_data()
    {
        // Each row fails in a different way; the failure mark must look the same in all of them.
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("message"); // empty: none
        QTest::newRow("a page that is not JSON") << "badjson@classes#1"
                                                 << "";
        QTest::newRow("a transfer cut off") << "drop@students#2"
                                            << "Error conecting to 127.0.0.1. Please contact Veracross support.";
        QTest::newRow("an HTTP status") << "503@courses#1"
                                        << "The Veracross API answered 503 Service Unavailable. The previous data "
                                           "was kept; try again later.";
        // A record key seen twice across an entity's pages fails the run, with a message that
        // names the record and the entity.
        QTest::newRow("pages that repeat") << "samepage@courses"
                                           << "The Veracross API sent the record 77 of courses twice, so its pages "
                                              "cannot be trusted. The previous data was kept; try again later.";
    }
    void failureStaysVisible()
    {
        QFETCH(QString, fault);
        QFETCH(QString, message);
        ensureBaseline();
        // Hidden first, so a report window left open by an earlier case does not count against
        // this one.
        hideReportWindows();
        QVERIFY(server_.setFault(fault));
        // Reporting is turned on again right after the run, before any comparison can end the case
        // early.
        App().SetPref("error_reporting", "False");
        const Outcome outcome = runRefresh();
        App().SetPref("error_reporting", "True");
        QCOMPARE(outcome, Outcome::Failed);
        verifyBaselineAndIdle();
        QCOMPARE(fake_.messages, message.isEmpty() ? QStringList() : QStringList{message});
        // With reporting off, no log is written and no report window opens, yet the failure mark
        // is still shown.
        QVERIFY(fake_.logs.isEmpty());
        QVERIFY(!reportWindowShown());

        // Activation of either window, and a panel opened later, keep it,
        // whole however long the date.
        sendActivate(&main());
        sendActivate(panel_);
        QCOMPARE(probe(main()).DataCacheLabel->text(), failedText());
        QCOMPARE(panel_->DataCacheLabel->text(), failedText());
        // The expected right edges come from each window's layout; both labels must be shown whole
        // and kept clear of the count text.
        verifyShownWhole(probe(main()).DataCacheLabel, probe(main()).RecordCountLabel, 582);
        verifyShownWhole(panel_->DataCacheLabel, panel_->RecordCountLabel, 571);
        QCOMPARE(probe(main()).RecordCountLabel->text(), QStringLiteral("Person Records: %1").arg(kPeople));
        {
            // A panel created after the failure shows the mark too, so the mark does not depend on
            // the panel that ran the refresh.
            APIContainerControl later;
            QCOMPARE(later.DataCacheLabel->text(), failedText());
        }

        // Once the error is cleared, a completed run replaces the mark with the new stamp.
        QVERIFY(server_.setFault(QString()));
        QCOMPARE(runRefresh(), Outcome::Completed);
        sendActivate(&main());
        QCOMPARE(probe(main()).DataCacheLabel->text(), QStringLiteral("Last data cached: 04.03.24 05:06:07"));
    }

    // While a refresh waits on the network, its own transaction holds the
    // rows imported so far on the same connection: activating the main
    // window shows the refresh's state, as the panel does, and nothing
    // counted from those rows.
    void mainWindowDuringARefresh()
    {
        QVERIFY(useServer(kSchool));
        // A first run: nothing cached yet.
        for (const char *table : {"people", "courses", "classes"})
            App().DB.execute(QStringLiteral("DELETE FROM %1").arg(table));
        dw::bumpCacheGeneration();
        probe(main()).SearchComboBox->setEnabled(false);
        // Sets the count the main window shows before the run, so its reading during the wait can
        // be checked against 0.
        probe(main()).RecordCountLabel->setText(QStringLiteral("Person Records: 0"));
        // The delayed second courses page gives a long wait after people and the first courses
        // page have been imported.
        QVERIFY(server_.setFault("delay@courses#2"));

        bool looked = false;
        QString mainCache, mainCount, panelCache, panelCount;
        bool searchEnabled = true;
        // Called on every wait poll; looked limits the inspection to the first poll made while
        // courses are loading.
        fake_.onWaitPoll = [&] {
            if (looked || refresh().view().recordCountText != QLatin1String("Loading: courses"))
                return;
            looked = true;
            sendActivate(&main());
            sendActivate(panel_);
            mainCache = probe(main()).DataCacheLabel->text();
            mainCount = probe(main()).RecordCountLabel->text();
            searchEnabled = probe(main()).SearchComboBox->isEnabled();
            panelCache = panel_->DataCacheLabel->text();
            panelCount = panel_->RecordCountLabel->text();
        };
        const Outcome outcome = runRefresh();
        fake_.onWaitPoll = nullptr;
        QCOMPARE(outcome, Outcome::Completed);
        QVERIFY(looked);
        // During the run both windows show "Sync in progress" instead of a stamp.
        QCOMPARE(mainCache, QStringLiteral("Last data cached: Sync in progress"));
        // The main window keeps its earlier zero count and search state instead of counting rows
        // the open transaction holds.
        QCOMPARE(mainCount, QStringLiteral("Person Records: 0"));
        QVERIFY(!searchEnabled);
        QCOMPARE(panelCache, QStringLiteral("Last data cached: Sync in progress"));
        QCOMPARE(panelCount, QStringLiteral("Loading: courses"));

        // Once it has ended, activation shows what it brought.
        sendActivate(&main());
        QCOMPARE(probe(main()).DataCacheLabel->text(), QStringLiteral("Last data cached: 04.03.24 05:06:07"));
        QCOMPARE(probe(main()).RecordCountLabel->text(), QStringLiteral("Person Records: %1").arg(kPeople));
        QVERIFY(probe(main()).SearchComboBox->isEnabled());
    }

    // Started from the preferences, the refresh is followed by every window
    // open: the main window's status strip, and each panel, the one it was
    // started from and another.
    void windowsFollowARefreshFromThePreferences()
    {
        ensureBaseline();
        // Activation first, so the main window's count is the baseline before the run starts.
        sendActivate(&main());
        QCOMPARE(probe(main()).RecordCountLabel->text(), QStringLiteral("Person Records: %1").arg(kPeople));
        QVERIFY(server_.setFault("delay@courses#2"));
        // The refresh is started from the panel inside the Preferences window, not from panel_.
        PrefWindow *prefs = PrefWindow::showSingle();
        QVERIFY(prefs);
        APIContainerControl *started = prefs->apiContainerControl;

        // What one window showed at the inspection point; both panels are checked against the same
        // expectations.
        struct Seen {
            QString mainCache, mainCount, cache, count, cancel;
            bool busy = false, updateEnabled = true;
        };
        bool looked = false;
        Seen seenMain, seenStarted, seenOther;
        fake_.onWaitPoll = [&] {
            if (looked || refresh().view().recordCountText != QLatin1String("Loading: courses"))
                return;
            looked = true;
            seenMain.cache = probe(main()).DataCacheLabel->text();
            seenMain.count = probe(main()).RecordCountLabel->text();
            // Reads the same fields from both panels, the one that started the run and panel_.
            for (auto [panel, seen] : {std::pair{started, &seenStarted}, std::pair{panel_.data(), &seenOther}}) {
                seen->cache = panel->DataCacheLabel->text();
                seen->count = panel->RecordCountLabel->text();
                seen->cancel = panel->CancelCacheLabel->text();
                // isVisibleTo(panel) checks visibility within the panel itself, so the result does
                // not depend on whether the panel is on screen.
                seen->busy = panel->ProgressBar2->isVisibleTo(panel) && panel->ProgressWheel1->isVisibleTo(panel);
                seen->updateEnabled = panel->UpdateCacheButton->isEnabled();
            }
        };
        // runRefresh is not used because the run starts from another panel, so its resets are made
        // by hand.
        fake_.clock = QDateTime(QDate(2024, 7, 8), QTime(9, 10, 11));
        fake_.escapePolls = 0;
        fake_.messages.clear();
        started->UpdateCacheButton->click();
        fake_.onWaitPoll = nullptr;
        QCOMPARE(refresh().lastOutcome(), Outcome::Completed);

        QVERIFY(looked);
        QCOMPARE(seenMain.cache, QStringLiteral("Last data cached: Sync in progress"));
        // The main window keeps the count it had: the panels show the progress.
        QCOMPARE(seenMain.count, QStringLiteral("Person Records: %1").arg(kPeople));
        for (const Seen *seen : {&seenStarted, &seenOther}) {
            QCOMPARE(seen->cache, QStringLiteral("Last data cached: Sync in progress"));
            QCOMPARE(seen->count, QStringLiteral("Loading: courses"));
            QCOMPARE(seen->cancel, QStringLiteral("Press Esc to cancel"));
            QVERIFY(seen->busy);
            QVERIFY(!seen->updateEnabled);
        }

        // After completion, every window shows the clock set above and the baseline count.
        const QString done = QStringLiteral("Last data cached: 08.07.24 09:10:11");
        QCOMPARE(probe(main()).DataCacheLabel->text(), done);
        QCOMPARE(probe(main()).RecordCountLabel->text(), QStringLiteral("Person Records: %1").arg(kPeople));
        QVERIFY(probe(main()).SearchComboBox->isEnabled());
        QCOMPARE(main().focusWidget(), probe(main()).SearchComboBox);
        for (APIContainerControl *panel : {started, panel_.data()}) {
            QCOMPARE(panel->DataCacheLabel->text(), done);
            QCOMPARE(panel->RecordCountLabel->text(), QStringLiteral("Person Records: %1").arg(kPeople));
            QCOMPARE(panel->CancelCacheLabel->text(), QString());
            QVERIFY(panel->ProgressBar2->isHidden());
            QVERIFY(panel->UpdateCacheButton->isEnabled());
        }
        QVERIFY(fake_.messages.isEmpty());
        // Closing may delete the window; deleting a null QPointer's data does nothing, so this
        // works either way.
        const QPointer<PrefWindow> closing(prefs);
        prefs->close();
        delete closing.data();
    }

    void databaseFailureRollsBack()
    {
        ensureBaseline();
        // The trigger aborts the insert of one students record, part-way through the people
        // import, inside the refresh's transaction.
        App().DB.execute("CREATE TRIGGER refuse_bob BEFORE INSERT ON people WHEN NEW.person_pk = '201' "
                         "BEGIN SELECT RAISE(ABORT, 'disk says no'); END;");
        const Outcome outcome = runRefresh();
        // Dropped before any check, so a failed comparison cannot leave the trigger behind for
        // later cases.
        App().DB.execute("DROP TRIGGER refuse_bob;");
        QCOMPARE(outcome, Outcome::Failed);
        verifyBaselineAndIdle();
        QVERIFY(fake_.messages.isEmpty());
        // A database failure writes one log and shows no message box.
        QCOMPARE(fake_.logs.size(), 1);
        // The report names the insert that failed.
        const QString insert = dw::RecordImport::insertStatement(QStringLiteral("students"));
        QVERIFY(insert.startsWith(QLatin1String("INSERT INTO people ")));
        QVERIFY2(fake_.logs.first().startsWith("DatabaseException\n" + kFailed + "\n" + insert + "\n"),
                 qPrintable(fake_.logs.first()));
    }

    // While a refresh waits on the network, the main window reads and
    // searches the cache from before, and so does a second connection.
    void cacheStaysReadableDuringARefresh()
    {
        ensureBaseline();
        QVERIFY(server_.setFault("delay@courses#2"));
        bool looked = false;
        QString mainCount;
        bool searchEnabled = false;
        int hits = -1, people = -1, peopleElsewhere = -1;
        fake_.onWaitPoll = [&] {
            if (looked || refresh().view().recordCountText != QLatin1String("Loading: courses"))
                return;
            looked = true;
            // Cleared, so the count read after activation must have come from the activation
            // itself.
            probe(main()).RecordCountLabel->clear();
            sendActivate(&main());
            // The count and the search answer from the search's worker.
            const auto settle = [this] {
                QElapsedTimer waited;
                waited.start();
                while ((main().isSearchPending() || main().searchEngine().isLoading()) && waited.elapsed() < 60000)
                    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
            };
            settle();
            mainCount = probe(main()).RecordCountLabel->text();
            searchEnabled = probe(main()).SearchComboBox->isEnabled();
            // A search run during the wait must find rows of the old cache.
            probe(main()).SearchComboBox->setText(QStringLiteral("Smith"));
            settle();
            hits = int(probe(main()).Listbox1Model->size());
            probe(main()).SearchComboBox->clear();
            people = rowCount("people");
            // A second connection to the same file with the same key sees the committed old cache,
            // not the refresh's rows.
            dw::Database other;
            other.setFile(App().databasePath());
            other.setKey(App().DB.key());
            other.connect();
            dw::Statement st = other.prepare(QStringLiteral("SELECT count(*) FROM people"));
            st.step();
            peopleElsewhere = st.text(0).toInt();
        };
        const Outcome outcome = runRefresh();
        fake_.onWaitPoll = nullptr;
        QCOMPARE(outcome, Outcome::Completed);
        QVERIFY(looked);
        QCOMPARE(mainCount, QStringLiteral("Person Records: %1").arg(kPeople));
        QVERIFY(searchEnabled);
        // Checked only after the run, so the hook itself never fails part-way through.
        QVERIFY(hits > 0);
        QCOMPARE(people, kPeople);
        QCOMPARE(peopleElsewhere, kPeople);
        QCOMPARE(rowCount("people"), kPeople);
        QCOMPARE(panel_->RecordCountLabel->text(), QStringLiteral("Person Records: %1").arg(kPeople));
    }

    // While the refresh's transaction is open (the old rows deleted in it,
    // the people of the new directory in, the courses on their way, or all
    // of it in and the shrink question up), the
    // window's connection reads the cache from before and its preferences
    // as they stand; a preference saved meanwhile is kept whatever becomes
    // of the refresh, and the old cache is whole after every way but the
    // commit.
    void windowReadsTheOldCacheWhileTheTransactionIsOpen_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<bool>("escape");
        QTest::addColumn<int>("dialogAnswer");
        QTest::addColumn<Outcome>("outcome");
        // The same wait on the second courses page, ended in three ways: committed, cancelled by
        // Escape, or failed through a short time-out.
        QTest::newRow("committed") << "delay@courses#2" << 30000 << false << 0 << Outcome::Completed;
        QTest::newRow("cancelled") << "delay@courses#2" << 30000 << true << 0 << Outcome::Cancelled;
        QTest::newRow("failed") << "delay@courses#2" << 1500 << false << 0 << Outcome::Failed;
        // Looked at while the question is up.
        QTest::newRow("much smaller, kept") << "shrink" << 30000 << false << 1 << Outcome::Kept;
    }
    void windowReadsTheOldCacheWhileTheTransactionIsOpen()
    {
        QFETCH(QString, fault);
        QFETCH(int, timeoutMs);
        QFETCH(bool, escape);
        QFETCH(int, dialogAnswer);
        QFETCH(Outcome, outcome);
        ensureBaseline();
        QVERIFY(server_.setFault(fault));
        refresh().setRequestTimeoutForTesting(timeoutMs);
        // Answer given to the question fake_ shows; reset after the run so later cases get 0.
        fake_.dialogAnswer = dialogAnswer;
        // A known value before the run, so the read during the transaction can be told apart from
        // the write made there.
        App().SetPref("portal_sufixes", "before");
        const QString file = App().databasePath();

        bool looked = false;
        int people = -1;
        QString ann, mode, suffixes, written;
        int walMode = -1, shmMode = -1;
        // Runs once, either at the courses wait or at the question: it reads the cache and
        // preferences, writes a preference, and records the file modes.
        const auto look = [&] {
            looked = true;
            people = rowCount("people");
            ann = displayOf("people", "person_pk", "101");
            dw::Statement journal = App().DB.prepare(QStringLiteral("PRAGMA journal_mode;"));
            journal.step();
            mode = journal.text(0);
            suffixes = App().GetPref("portal_sufixes");
            App().SetPref("portal_sufixes", "during");
            written = App().GetPref("portal_sufixes");
            // The WAL and shared-memory files next to the database; only the permission bits are
            // kept, for the comparison with owner.
            walMode = int(QFileInfo(file + "-wal").permissions() & 0x7777);
            shmMode = int(QFileInfo(file + "-shm").permissions() & 0x7777);
            // In the cancelled row this sets Escape only after the look, so the cancel happens
            // while the transaction is open.
            fake_.escape = escape;
        };
        fake_.onWaitPoll = [&] {
            if (!looked && refresh().view().recordCountText == QLatin1String("Loading: courses"))
                look();
        };
        // In the shrink row the refresh does not wait on the network at courses, so the look
        // happens at the question instead.
        fake_.onDialog = [&] {
            if (!looked)
                look();
        };
        const Outcome ended = runRefresh();
        fake_.onWaitPoll = nullptr;
        fake_.onDialog = nullptr;
        fake_.dialogAnswer = 0;
        // Rows that fail may open a report window; it is hidden so later cases start clear.
        hideReportWindows();
        QCOMPARE(ended, outcome);
        QVERIFY(looked);
        // The connection runs in WAL mode, which lets it read the old cache while the refresh's
        // transaction is open.
        QCOMPARE(mode, QStringLiteral("wal"));
        QCOMPARE(people, kPeople);
        QCOMPARE(ann, QStringLiteral("Ann Smith (ann.smith@dirkwell-school.example) (Faculty)"));
        // The read during the transaction returned the old preference, and the write made then was
        // readable at once.
        QCOMPARE(suffixes, QStringLiteral("before"));
        QCOMPARE(written, QStringLiteral("during"));
        // The log and its index are the user's alone, as the file is.
        const int owner = int(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                              QFileDevice::WriteUser);
        // Both files must allow only the owner to read and write.
        QCOMPARE(walMode, owner);
        QCOMPARE(shmMode, owner);

        // Read back from the file through another connection.
        dw::Database other;
        other.setFile(file);
        other.setKey(App().DB.key());
        other.connect();
        dw::Statement pref = other.prepare(dw::PrefStore::kSelect);
        pref.bind(1, QStringLiteral("portal_sufixes"));
        QVERIFY(pref.step());
        QCOMPARE(pref.text(QStringLiteral("Value")), QStringLiteral("during"));
        QCOMPARE(App().GetPref("portal_sufixes"), QStringLiteral("during"));
        // Only the committed row has new data; every other ending leaves the baseline whole.
        if (outcome == Outcome::Completed) {
            QCOMPARE(rowCount("people"), kPeople);
            QVERIFY(rowCount("courses") > 0);
        } else {
            QCOMPARE(rowCount("people"), kPeople);
            QCOMPARE(rowCount("courses"), baselineCourses_);
            QCOMPARE(rowCount("classes"), baselineClasses_);
            QCOMPARE(displayOf("people", "person_pk", "101"),
                     QStringLiteral("Ann Smith (ann.smith@dirkwell-school.example) (Faculty)"));
        }
        // Cleared so later cases start with no portal_sufixes value.
        App().SetPref("portal_sufixes", "");
    }

    void untrustedCertificateIsANetworkFailure()
    {
        ensureBaseline();
        // A certificate made in its own directory and never trusted.
        QTemporaryDir other;
        const testutil::TestCert stranger = testutil::makeTestCert(other.path());
        QVERIFY(stranger.ok);
        FakeVeracross impostor;
        QVERIFY(impostor.start({"--user", kUser, "--token", kToken}, stranger.certPath, stranger.keyPath));
        // The refresh is pointed at the second server; the variable is set back before any check,
        // so later cases still reach server_.
        qputenv("DIRKWELL_API_URL", impostor.address().toUtf8());
        const Outcome outcome = runRefresh();
        qputenv("DIRKWELL_API_URL", server_.address().toUtf8());
        QCOMPARE(outcome, Outcome::Failed);
        verifyBaselineAndIdle();
        // A certificate that is not trusted is reported as a connection failure, with one network
        // log.
        QCOMPARE(fake_.messages, QStringList{"Error conecting to 127.0.0.1. Please contact Veracross support."});
        QCOMPARE(fake_.logs.size(), 1);
        QVERIFY(fake_.logs.first().startsWith("NetworkException\n" + kFailed + "\n"));
    }

    // Test points: each entity's start and each page's import.
    void escapeKeepsTheCache_data()
    {
        // The poll number at which Escape is pressed; test points are counted from the start of
        // the run.
        QTest::addColumn<int>("atPoll");
        QTest::newRow("first test point") << 1;
        QTest::newRow("before the first page import") << 2;
        QTest::newRow("before the second entity") << 3;
        QTest::newRow("before a later page import") << 5;
        // Late in the run, when most pages have been imported but the refresh has not committed.
        QTest::newRow("near the end") << 14;
    }
    void escapeKeepsTheCache()
    {
        QFETCH(int, atPoll);
        ensureBaseline();
        // Setup not done and its button disabled, to show that a cancelled run does not enable it.
        App().SetPref("setup_done", "False");
        App().setupWindow().PushButton2->setEnabled(false);
        enableActions();
        const QString stamp = App().GetPref("last_data_cache_timestamp");
        // Escape is reported from this poll on, and the run must stop at it.
        fake_.escapeAtPoll = atPoll;

        QCOMPARE(runRefresh(), Outcome::Cancelled);
        fake_.escapeAtPoll = 0;
        // The number of polls equals atPoll, so the refresh stopped at the first Escape and polled
        // no more.
        QCOMPARE(fake_.escapePolls, atPoll);
        // Whatever was in flight was dropped: nothing more goes out.
        const qsizetype sent = server_.requests().size();
        // 300 ms gives any request still pending time to arrive; the count must not grow.
        QTest::qWait(300);
        QCOMPARE(server_.requests().size(), sent);
        QVERIFY(fake_.messages.isEmpty());
        verifyKeptAsCancelled(stamp);
        QVERIFY(!App().setupWindow().PushButton2->isEnabled());
    }

    void hostDestroyedWhileWaiting()
    {
        ensureBaseline();
        // A new delay changes the options, so the server restarts and the URL variable is set
        // again.
        QVERIFY(useServer(kSchool + QStringList{"--delay-seconds", "1"}));
        QVERIFY(server_.setFault("delay@students#1"));
        // The host owns the panel, so deleting the host destroys the panel whose call is still
        // running.
        auto *host = new QWidget;
        auto *panel = new APIContainerControl(host);
        host->show();
        QPointer<APIContainerControl> second;
        bool secondWasBlocked = false;
        // While the students' first page is delayed: close the host, open a
        // new panel, try a second refresh, type a search.
        QTimer::singleShot(300, this, [&] {
            QVERIFY(refresh().running());
            delete host;
            second = new APIContainerControl();
            second->show();
            // A panel opened during the run immediately shows the running state.
            secondWasBlocked = !second->UpdateCacheButton->isEnabled() && second->ProgressBar2->isVisible() &&
                               second->DataCacheLabel->text() == "Last data cached: Sync in progress";
            // Both ways of starting a second run must be ignored while the first runs; the request
            // counts below prove no second run was sent.
            second->UpdateCacheButton_Action();
            second->CallAPItoCache();
            probe(main()).SearchComboBox->setEnabled(true);
            probe(main()).SearchComboBox->setText(QStringLiteral("Ann"));
        });
        fake_.clock = QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9));
        fake_.escapePolls = 0;
        fake_.logs.clear();
        fake_.messages.clear();
        panel->CallAPItoCache(); // the panel is gone when this returns

        QVERIFY(secondWasBlocked);
        QCOMPARE(refresh().lastOutcome(), Outcome::Completed);
        QVERIFY(!refresh().running());
        QCOMPARE(rowCount("people"), kPeople);
        // One refresh only: every page requested once.
        const QStringList paths = pathsOf(server_.requests());
        QCOMPARE(paths.count("/demo/v2/facstaff.json?roles=1,2&count=1000&page=1"), 1);
        QCOMPARE(paths.count("/demo/v2/students.json?option=2&count=1000&page=1"), 1);
        // The second panel survives and, once the run ends, shows its result.
        QVERIFY(second);
        QCOMPARE(second->DataCacheLabel->text(), QStringLiteral("Last data cached: 06.05.24 07:08:09"));
        QCOMPARE(second->RecordCountLabel->text(), QStringLiteral("Person Records: 2600"));
        QVERIFY(second->UpdateCacheButton->isEnabled());
        QVERIFY(second->ProgressBar2->isHidden());
        QVERIFY(fake_.logs.isEmpty());
        delete second.data();
        probe(main()).SearchComboBox->clear();
    }

    void prefsWrittenWhileWaitingSurviveRollback()
    {
        ensureBaseline();
        QVERIFY(server_.setFault("delay@students#1"));
        // A 1 s time-out makes the run fail while the students page is delayed.
        refresh().setRequestTimeoutForTesting(1000);
        App().SetPref("portal_sufixes", "");
        // Written 200 ms in, during the refresh's transaction; it must survive that transaction's
        // rollback.
        QTimer::singleShot(200, this, [] { App().SetPref("portal_sufixes", "parents,students"); });
        QCOMPARE(runRefresh(), Outcome::Failed);
        QCOMPARE(App().GetPref("portal_sufixes"), QStringLiteral("parents,students"));
        verifyBaselineAndIdle();
    }

    // Preferences saved while a refresh runs (the Preferences window stays
    // usable) change nothing of it: one cache, one school.
    void preferencesAreReadOnceWhenTheRefreshStarts()
    {
        ensureBaseline();
        // A late answer on the second courses page gives the wait in which the preferences are
        // changed.
        QVERIFY(server_.setFault("late@courses#2"));
        bool changed = false;
        // Changes the short code, the user and the alumni option once, at the first wait poll.
        fake_.onWaitPoll = [&] {
            if (changed)
                return;
            changed = true;
            App().SetPref("short_code", "other");
            App().SetPref("api_username", "someone");
            App().SetPref("alumni_options", "0");
        };
        const Outcome outcome = runRefresh();
        fake_.onWaitPoll = nullptr;
        // Restored before any check, so a failure cannot leave these values to later cases.
        App().SetPref("short_code", "demo");
        App().SetPref("api_username", kUser);
        App().SetPref("alumni_options", "1");
        QVERIFY(changed);
        QCOMPARE(outcome, Outcome::Completed);
        QCOMPARE(rowCount("people"), kPeople);
        bool alumni = false;
        // Every request used the short code and credentials read at the start, and alumni were
        // fetched although the option was turned off mid-run.
        for (const QJsonValue &r : server_.requests()) {
            const QJsonObject o = r.toObject();
            QVERIFY2(o.value("path").toString().startsWith("/demo/v2/"), qPrintable(o.value("path").toString()));
            QCOMPARE(o.value("headers").toObject().value("Authorization").toString(), expectedAuthorization());
            alumni = alumni || o.value("path").toString().startsWith("/demo/v2/alumni.json");
        }
        QVERIFY(alumni);
    }

    void refreshNotStarted_data()
    {
        // apiUrl replaces DIRKWELL_API_URL when set; pref names a preference to empty; message is
        // a substring the single message box must contain.
        QTest::addColumn<QString>("apiUrl");
        QTest::addColumn<QString>("pref");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing user name") << ""
                                           << "api_username"
                                           << "Missing Required Prefs";
        QTest::newRow("missing short code") << ""
                                            << "short_code"
                                            << "Missing Required Prefs";
        // A plain http address is refused before any request is sent.
        QTest::newRow("plain http to another host") << "http://api.veracross.com"
                                                    << ""
                                                    << "plain http";
        // An https address on another host is refused as well, with a message that names the
        // variable.
        QTest::newRow("https to another host") << "https://collector.example.org"
                                               << ""
                                               << "DIRKWELL_API_URL";
        // A value that is not an address is refused too; the message repeats it.
        QTest::newRow("not an address") << "veracross"
                                        << ""
                                        << "veracross";
    }
    void refreshNotStarted()
    {
        QFETCH(QString, apiUrl);
        QFETCH(QString, pref);
        QFETCH(QString, message);
        ensureBaseline();
        if (!pref.isEmpty())
            App().SetPref(pref, "");
        if (!apiUrl.isEmpty())
            qputenv("DIRKWELL_API_URL", apiUrl.toUtf8());
        const Outcome outcome = runRefresh();
        // Set back before any check, so later cases reach server_ even when a comparison fails.
        qputenv("DIRKWELL_API_URL", server_.address().toUtf8());
        QCOMPARE(outcome, Outcome::NotStarted);
        QCOMPARE(fake_.messages.size(), 1);
        QVERIFY2(fake_.messages.first().contains(message), qPrintable(fake_.messages.first()));
        // Nothing reached the server and the baseline stayed, with no log written.
        QVERIFY(server_.requests().isEmpty());
        QCOMPARE(rowCount("people"), kPeople);
        QVERIFY(fake_.logs.isEmpty());
    }

    // The token, and the Authorization value made from it, appear in the
    // Authorization header and nowhere else.
    void tokenAppearsOnlyInTheHeader()
    {
        ensureBaseline();
        // Not saved: the token lives in memory only.
        App().SetPref("save_api_token", "False");
        App().SetPref("api_token", "");
        App().api_token = kToken;
        // Only output from the three runs below is searched.
        g_output.clear();

        // One completed run and two failing ones, so the success, network and HTTP paths, logs and
        // messages are all covered.
        QCOMPARE(runRefresh(), Outcome::Completed);
        QStringList logs = fake_.logs;
        QStringList messages = fake_.messages;
        QVERIFY(server_.setFault("drop@students#2"));
        QCOMPARE(runRefresh(), Outcome::Failed);
        logs << fake_.logs;
        messages << fake_.messages;
        QVERIFY(server_.setFault("html500@courses#1"));
        QCOMPARE(runRefresh(), Outcome::Failed);
        logs << fake_.logs;
        messages << fake_.messages;
        // Only the two failures write logs.
        QCOMPARE(logs.size(), 2);
        const QString report = App().errorReportWindow().reportText();
        QVERIFY(!report.isEmpty());

        const QString auth = expectedAuthorization();
        // The forms the token could leak in: raw, inside the Basic credentials (mid(6) drops
        // "Basic "), base64 on its own, and percent-encoded.
        const QStringList secrets = {kToken, auth.mid(6), QString::fromLatin1(kToken.toUtf8().toBase64()),
                                     QString::fromLatin1(QUrl::toPercentEncoding(kToken))};
        const auto leaks = [&](const QString &text) {
            for (const QString &s : secrets) {
                if (text.contains(s))
                    return true;
            }
            return false;
        };
        int withAuthorization = 0;
        for (const QJsonValue &r : server_.requests()) {
            const QJsonObject o = r.toObject();
            QVERIFY(!leaks(o.value("path").toString()));
            const QJsonObject headers = o.value("headers").toObject();
            for (auto it = headers.begin(); it != headers.end(); ++it) {
                // Header names are compared case-insensitively; only the Authorization header may
                // hold the credentials, and its value must be exact.
                if (it.key().compare("Authorization", Qt::CaseInsensitive) == 0) {
                    QCOMPARE(it.value().toString(), auth);
                    ++withAuthorization;
                } else {
                    QVERIFY2(!leaks(it.value().toString()), qPrintable(it.key()));
                }
            }
        }
        // At least one request carried the header, so the search above really looked at it.
        QVERIFY(withAuthorization > 0);
        for (const QString &text : logs + messages + g_output + QStringList{report})
            QVERIFY2(!leaks(text), qPrintable(text));
        // instr finds the token anywhere inside any stored preference value.
        dw::Statement st = App().DB.prepare("SELECT count(*) FROM preferences WHERE instr(value, ?) > 0");
        st.bind(1, kToken);
        QVERIFY(st.step());
        QCOMPARE(st.text(0), QStringLiteral("0"));
    }
};

// The App is built before the test object, so App() works in initTestCase; openOnStart is false
// because initTestCase opens it after setting the data root.
int main(int argc, char **argv)
{
    App::Options options;
    options.openOnStart = false;
    // The elaborated "class App" is needed because App also names the accessor function used
    // throughout this file.
    class App app(argc, argv, options);
    TstCacheRefresh test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_cacherefresh.moc"
