#include "ReliabilityFixture.h"
#include "support/Window1Probe.h"
#include "sync/FakeVeracross.h"

#include "app/App.h"
#include "services/ErrorReportWindow.h"
#include "support/FakePlatform.h"
#include "support/TestUtil.h"
#include "sync/CacheRefresh.h"
#include "sync/RefreshTime.h"
#include "ui/main/ResultsModel.h"
#include "ui/main/Window1.h"
#include "ui/refresh/APIContainerControl.h"
#include "ui/refresh/BusyWheel.h"
#include "ui/setup/EULAWindow.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <sqlite3.h>

using namespace reliability;
using dw::CacheRefresh;
using Outcome = dw::CacheRefresh::Outcome;

namespace {

// Courses take three pages so faults can hit a later page; the rest one each.
const QStringList kSchool = {"--people",        "200", "--courses",         "2100", "--classes",     "30",
                             "--stall-seconds", "4",   "--trickle-seconds", "0.3",  "--rate-budget", "6"};

// Where a row's requests go.
enum class Target { School, ClosedPort, Impostor };

// When the user presses Escape, besides the fixed test points.
enum class EscapeWhile { Never, Waiting, Pausing };

QString httpMessage(const char *status)
{
    return QStringLiteral("The Veracross API answered %1. The previous data was kept; try again later.")
        .arg(QLatin1String(status));
}

QString waitMessage(int seconds)
{
    return QStringLiteral("The Veracross API asks to wait %1 seconds before the next request. The previous data "
                          "was kept; try again later.")
        .arg(seconds);
}

QString countMessage(int announced, int sent)
{
    return QStringLiteral("The Veracross API announced %1 records for courses but sent %2. The previous data was "
                          "kept; try again later.")
        .arg(announced)
        .arg(sent);
}

QString repeatMessage(const char *key)
{
    return QStringLiteral("The Veracross API sent the record %1 of courses twice, so its pages cannot be trusted. "
                          "The previous data was kept; try again later.")
        .arg(QLatin1String(key));
}

const QString kTooLargeMessage =
    QStringLiteral("The Veracross API sent a page of courses larger than 32 MiB. The previous data was kept.");

} // namespace

Q_DECLARE_METATYPE(Target)
Q_DECLARE_METATYPE(EscapeWhile)
Q_DECLARE_METATYPE(Outcome)

// Every failure a directory server, a proxy or the network can throw at a
// refresh, one row each, with the same checks of what is left afterwards:
// the whole directory or the old cache, never a part; an idle panel; a
// running application; and exactly one visible failure: at most one
// message, one error report, and the failure marked beside the time.
class TstFaultTable : public QObject {
    Q_OBJECT
private:
    FakePlatform fake_;
    QTemporaryDir dir_;
    QTemporaryDir otherDir_;
    testutil::TestCert cert_;
    FakeVeracross school_;
    FakeVeracross impostor_; // same data, a certificate nobody trusts
    QString closedPortAddress_;
    QPointer<APIContainerControl> panel_;
    QByteArray baseline_;
    QString baselineStamp_;
    int baselinePeople_ = 0;
    int baselineHits_ = 0;

    Window1 &main() { return App().mainWindow(); }
    CacheRefresh &refresh() { return CacheRefresh::instance(); }

    // Result rows for a search the baseline answers.
    int searchHits() { return reliability::searchHits(main(), QStringLiteral("Smith")); }

    QString addressOf(Target target) const
    {
        switch (target) {
        case Target::School: return school_.address();
        case Target::ClosedPort: return closedPortAddress_;
        case Target::Impostor: return impostor_.address();
        }
        return {};
    }

    QList<ErrorReportWindow *> openReportWindows() const
    {
        QList<ErrorReportWindow *> found;
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (auto *r = qobject_cast<ErrorReportWindow *>(w); r && r->isVisible())
                found << r;
        }
        return found;
    }

private Q_SLOTS:
    void initTestCase()
    {
        cert_ = testutil::makeTestCert(dir_.path());
        QVERIFY(cert_.ok);
        trustCertificate(cert_.certPath);
        const testutil::TestCert stranger = testutil::makeTestCert(otherDir_.path());
        QVERIFY(stranger.ok);
        const QStringList credentials{"--user", kUser, "--token", kToken};
        QVERIFY(school_.start(credentials + kSchool, cert_.certPath, cert_.keyPath));
        QVERIFY(impostor_.start(credentials + kSchool, stranger.certPath, stranger.keyPath));
        {
            // A port that was free a moment ago: nothing listens there now.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            closedPortAddress_ = QStringLiteral("https://127.0.0.1:%1").arg(probe.serverPort());
        }

        App().setDataRoot(dir_.filePath(QStringLiteral("data")));
        App().Open();
        App().eulaWindow().hide();
        App().DB.execute(QStringLiteral("PRAGMA synchronous = OFF;"));
        setRefreshPrefs();
        qputenv("DIRKWELL_API_URL", school_.address().toUtf8());

        panel_ = new APIContainerControl();
        fake_.clock = QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5));
        panel_->CallAPItoCache();
        QCOMPARE(refresh().lastOutcome(), Outcome::Completed);
        QVERIFY(fake_.logs.isEmpty());
        delete panel_.data();
        keepCacheAside();
        baseline_ = cacheDigest();
        baselineStamp_ = App().GetPref(QStringLiteral("last_data_cache_timestamp"));
        baselinePeople_ = rowCount(QStringLiteral("people"));
        QCOMPARE(baselinePeople_, 200);
        QCOMPARE(rowCount(QStringLiteral("courses")), 2100);
        baselineHits_ = searchHits();
        QVERIFY(baselineHits_ > 0);
    }

    void init()
    {
        if (cacheDigest() != baseline_)
            restoreCache();
        QCOMPARE(cacheDigest(), baseline_);
        App().SetPref(QStringLiteral("last_data_cache_timestamp"), baselineStamp_);
        for (ErrorReportWindow *w : openReportWindows())
            delete w;
        QVERIFY(school_.setFault(QString()));
        school_.resetRequests();
        qputenv("DIRKWELL_API_URL", school_.address().toUtf8());
        refresh().setRequestTimeoutForTesting(30000);
        fake_.escapeAtPoll = 0;
        fake_.escapePolls = 0;
        fake_.onWaitPoll = nullptr;
        fake_.messages.clear();
        fake_.logs.clear();
        panel_ = new APIContainerControl();
        probe(main()).SearchComboBox->setEnabled(true);
    }

    void cleanup()
    {
        delete panel_.data();
        fake_.escapeAtPoll = 0;
        fake_.onWaitPoll = nullptr;
        qputenv("DIRKWELL_API_URL", school_.address().toUtf8());
    }

    void cleanupTestCase()
    {
        school_.stop();
        impostor_.stop();
    }

    void faultLeavesAKnownState_data()
    {
        QTest::addColumn<Target>("target");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<int>("escapeAtPoll"); // 0: not at a test point
        QTest::addColumn<EscapeWhile>("escapeWhile");
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<QString>("kind");      // of the one report; empty: no report
        QTest::addColumn<QString>("entity");    // whose address the report names
        QTest::addColumn<QString>("message");   // the one message box; empty: none
        QTest::addColumn<bool>("abandoned");    // the last request was given up unanswered
        QTest::addColumn<qint64>("maxRecords"); // the refresh's record budget; 0: as shipped
        QTest::addColumn<int>("answer");        // to the question before a much smaller directory; -1: none asked

        const int normal = 30000;
        const auto row = [&](const char *name, const QString &fault, Outcome outcome, const QString &kind,
                             const QString &entity, const QString &message) {
            QTest::newRow(name) << Target::School << fault << normal << 0 << EscapeWhile::Never << outcome << kind
                                << entity << message << false << qint64(0) << -1;
        };
        const auto completes = [&](const char *name, const QString &fault) {
            row(name, fault, Outcome::Completed, QString(), QString(), QString());
        };

        // No answer, or no whole one.
        QTest::newRow("connection refused")
            << Target::ClosedPort << "" << normal << 0 << EscapeWhile::Never << Outcome::Failed << "NetworkException"
            << "facstaff" << kNetworkMessage << false << qint64(0) << -1;
        QTest::newRow("certificate not trusted")
            << Target::Impostor << "" << normal << 0 << EscapeWhile::Never << Outcome::Failed << "NetworkException"
            << "facstaff" << kNetworkMessage << false << qint64(0) << -1;
        // Headers and half a body, then silence past the deadline.
        QTest::newRow("server stops answering mid-body") << Target::School << "stall@courses#2" << 2000 << 0
                                                         << EscapeWhile::Never << Outcome::Failed << "NetworkException"
                                                         << "courses" << kNetworkMessage << false << qint64(0) << -1;
        // A byte now and then: never idle, so only a deadline for the whole
        // request ends it.
        QTest::newRow("a byte every 0.3 s") << Target::School << "trickle@courses#1" << 2000 << 0 << EscapeWhile::Never
                                            << Outcome::Failed << "NetworkException"
                                            << "courses" << kNetworkMessage << true << qint64(0) << -1;
        row("body cut off half-way", "drop@students#1", Outcome::Failed, "NetworkException", "students",
            kNetworkMessage);
        row("body cut off on a later page", "drop@courses#3", Outcome::Failed, "NetworkException", "courses",
            kNetworkMessage);
        row("a page over 32 MiB", "oversize@courses#2", Outcome::Failed, "OutOfBoundsException", "courses",
            kTooLargeMessage);
        row("a gzip page over 32 MiB unpacked", "gzipoversize@courses#1", Outcome::Failed, "OutOfBoundsException",
            "courses", kTooLargeMessage);
        completes("a gzip page of 24 MB unpacked", "gzip@courses#1");

        // Refusals on a first page: with or without the legacy Status header.
        row("401 on page 1", "401@parents#1", Outcome::Refused, "", "", kRefusedMessage);
        row("401 without a Status header", "bare401@facstaff#1", Outcome::Refused, "", "", kRefusedMessage);
        row("404 from the alumni endpoint alone", "bare404@alumni#1", Outcome::Refused, "", "", kRefusedMessage);
        // Other statuses, and refusals past a first page, are failures.
        row("401 on page 3", "401@courses#3", Outcome::Failed, "HTTPException", "courses",
            httpMessage("401 Unauthorized"));
        row("403", "403@facstaff#1", Outcome::Failed, "HTTPException", "facstaff", httpMessage("403 Forbidden"));
        row("500 with an HTML page", "html500@students#1", Outcome::Failed, "HTTPException", "students",
            httpMessage("500 Internal Server Error"));
        row("500 with an empty array on page 2", "empty500@courses#2", Outcome::Failed, "HTTPException", "courses",
            httpMessage("500 Internal Server Error"));
        row("503", "503@classes#1", Outcome::Failed, "HTTPException", "classes",
            httpMessage("503 Service Unavailable"));
        row("redirect", "redirect@parents#1", Outcome::Failed, "HTTPException", "parents", httpMessage("302 Found"));

        // Pages in flight side by side: answered in any order, imported in order.
        completes("pages answered out of order", "late@courses#2");
        row("one page of a window failing", "503@courses#2", Outcome::Failed, "HTTPException", "courses",
            httpMessage("503 Service Unavailable"));

        // Rate limits: short waits are waited out, long ones fail at once.
        completes("429 once, then the page", "429@courses#2*1");
        completes("no requests left for a second", "ratelimit@facstaff#1");
        // Eight requests a second: the refresh waits for the reset mid-entity.
        completes("rate limit reached mid-entity", "budget");
        row("429 that does not let up", "429@courses#2", Outcome::Failed, "HTTPException", "courses",
            httpMessage("429 Too Many Requests"));
        row("429 asking for two minutes", "429long@students#1", Outcome::Failed, "HTTPException", "students",
            waitMessage(120));
        // Said on the first page of courses: the wait would hold its second
        // page. (Said on another entity's first page, it may come after
        // every other request has gone out side by side, and then nothing waits.)
        row("no requests left for an hour", "ratelimitlong@courses#1", Outcome::Failed, "HTTPException", "courses",
            waitMessage(3600));

        // Totals that cannot be read are not known: every page is fetched.
        completes("no X-Total-Count", "nototal@courses");
        completes("X-Total-Count not a number", "totaltext@courses");
        completes("X-Total-Count negative", "totalnegative@courses");
        completes("X-Total-Count 2,100", "totalcomma@courses");
        completes("X-Total-Count sent twice, the real one last", "totaltwice@courses");
        row("X-Total-Count below the real total", "totalshort@courses", Outcome::Failed, "PagingException", "courses",
            countMessage(1000, 2100));
        // A total of five million: thousands of empty pages.
        row("a total asking for 5000 empty pages", "manypages@facstaff", Outcome::Failed, "OutOfBoundsException",
            "facstaff", "");

        // Pages that do not add up.
        row("pages capped at half the count", "halfpages@courses", Outcome::Failed, "PagingException", "courses",
            countMessage(2100, 500));
        row("page number ignored", "samepage@courses", Outcome::Failed, "PagingException", "courses",
            repeatMessage("77"));
        row("page number ignored, no total", "loop@courses", Outcome::Failed, "PagingException", "courses",
            repeatMessage("77"));
        row("records shifted between pages", "shifted@courses", Outcome::Failed, "PagingException", "courses",
            repeatMessage("1975"));

        // Answers that are not a page of records.
        row("200 with invalid JSON", "badjson@parents#1", Outcome::Failed, "JSONException", "parents", "");
        row("a JSON object", "object@courses#2", Outcome::Failed, "JSONException", "courses", "");
        row("an array of non-objects", "nonobjects@alumni#1", Outcome::Failed, "JSONException", "alumni", "");
        row("records missing required members", "missing@classes#1", Outcome::Failed, "KeyNotFoundException", "classes",
            "");
        row("members of wrong types", "wrongtypes@facstaff#1", Outcome::Failed, "TypeMismatchException", "facstaff",
            "");
        row("a 10 MB string", "hugestring@students#1", Outcome::Failed, "OutOfBoundsException", "students", "");
        row("arrays nested 100000 deep", "deepnest@courses#1", Outcome::Failed, "JSONException", "courses", "");

        // One budget for the whole refresh: the old cache stays.
        QTest::newRow("budget of records exceeded")
            << Target::School << "" << normal << 0 << EscapeWhile::Never << Outcome::Failed << "OutOfBoundsException"
            << "courses"
            << "The Veracross API sent more than 1500 records or 1024 MiB in one update. The previous data was kept."
            << false << qint64(1500) << -1;
        // A directory a tenth of the cached one: asked first.
        QTest::newRow("much smaller directory, Replace")
            << Target::School << "shrink" << normal << 0 << EscapeWhile::Never << Outcome::Completed << ""
            << ""
            << "" << false << qint64(0) << 0;
        QTest::newRow("much smaller directory, Keep")
            << Target::School << "shrink" << normal << 0 << EscapeWhile::Never << Outcome::Kept << ""
            << ""
            << "" << false << qint64(0) << 1;

        // Escape: the old cache stays, whenever it comes.
        QTest::newRow("Escape between two pages")
            << Target::School << "" << normal << 11 << EscapeWhile::Never << Outcome::Cancelled << ""
            << ""
            << "" << false << qint64(0) << -1;
        QTest::newRow("Escape while a request waits")
            << Target::School << "delay@facstaff#1" << normal << 0 << EscapeWhile::Waiting << Outcome::Cancelled << ""
            << ""
            << "" << true << qint64(0) << -1;
        // Said on the first page of courses, so that the second waits.
        QTest::newRow("Escape while waiting out a rate limit") << Target::School << "ratelimit@courses#1" << normal << 0
                                                               << EscapeWhile::Pausing << Outcome::Cancelled << ""
                                                               << ""
                                                               << "" << false << qint64(0) << -1;
    }
    void faultLeavesAKnownState()
    {
        QFETCH(Target, target);
        QFETCH(QString, fault);
        QFETCH(int, timeoutMs);
        QFETCH(int, escapeAtPoll);
        QFETCH(EscapeWhile, escapeWhile);
        QFETCH(Outcome, outcome);
        QFETCH(QString, kind);
        QFETCH(QString, entity);
        QFETCH(QString, message);
        QFETCH(bool, abandoned);
        QFETCH(qint64, maxRecords);
        QFETCH(int, answer);

        QVERIFY(school_.setFault(fault));
        refresh().setBoundsForTesting(maxRecords > 0 ? maxRecords : CacheRefresh::kMaxRecords,
                                      CacheRefresh::kMaxBodyBytes);
        fake_.dialogs.clear();
        fake_.dialogAnswer = qMax(0, answer);
        qputenv("DIRKWELL_API_URL", addressOf(target).toUtf8());
        refresh().setRequestTimeoutForTesting(timeoutMs);
        fake_.escapeAtPoll = escapeAtPoll;
        bool pauseShown = false;
        int waitPolls = 0;
        fake_.onWaitPoll = [&] {
            // Escape "while a request waits": once it has surely gone out.
            if (escapeWhile == EscapeWhile::Waiting && ++waitPolls < 10)
                return;
            const bool pausing =
                refresh().view().recordCountText == QStringLiteral("Waiting for the API's rate limit\u2026");
            pauseShown = pauseShown || pausing;
            if (escapeWhile == EscapeWhile::Waiting || (escapeWhile == EscapeWhile::Pausing && pausing))
                fake_.escape = true;
        };
        fake_.clock = QDateTime(QDate(2025, 6, 7), QTime(8, 9, 10));

        panel_->CallAPItoCache();
        refresh().setBoundsForTesting(CacheRefresh::kMaxRecords, CacheRefresh::kMaxBodyBytes);
        QCOMPARE(refresh().lastOutcome(), outcome);
        const int people = answer == 0 ? baselinePeople_ / 10 : baselinePeople_;
        if (answer < 0) {
            QCOMPARE(fake_.dialogs.size(), 0);
        } else {
            QCOMPARE(fake_.dialogs.size(), 1);
            QCOMPARE(fake_.dialogs.first().message,
                     QStringLiteral("The directory now has %1 people, fewer than half of the %2 cached. Replace the "
                                    "cached directory?")
                         .arg(baselinePeople_ / 10)
                         .arg(baselinePeople_));
            QCOMPARE(fake_.dialogs.first().buttons, (QStringList{"Replace", "Keep"}));
        }
        if (escapeWhile == EscapeWhile::Pausing)
            QVERIFY(pauseShown);

        // The panel is idle whatever happened.
        QVERIFY(!refresh().running());
        QVERIFY(panel_->UpdateCacheButton->isEnabled());
        QVERIFY(panel_->ProgressBar2->isHidden());
        QVERIFY(panel_->ProgressWheel1->isHidden());
        QCOMPARE(panel_->ProgressBar2->value(), 0);
        QCOMPARE(panel_->CancelCacheLabel->text(),
                 outcome == Outcome::Kept ? QStringLiteral("Kept the cached directory of %1 people.").arg(people)
                                          : QString());
        QVERIFY(sqlite3_get_autocommit(App().DB.handle()));

        // The whole directory, or the old cache: never a part of either.
        if (answer == 0) {
            QCOMPARE(rowCount(QStringLiteral("people")), people);
            QCOMPARE(rowCount(QStringLiteral("courses")), 2100);
        } else {
            QCOMPARE(cacheDigest(), baseline_);
        }
        const QString peopleText = QStringLiteral("Person Records: %1").arg(people);
        QCOMPARE(panel_->RecordCountLabel->text(), peopleText);
        QCOMPARE(probe(main()).RecordCountLabel->text(), peopleText);
        const QString stamp = outcome == Outcome::Completed ? dw::formatRefreshTime(fake_.clock) : baselineStamp_;
        QCOMPARE(App().GetPref(QStringLiteral("last_data_cache_timestamp")), stamp);
        QString shown = QStringLiteral("Last data cached: ") + stamp;
        if (outcome == Outcome::Refused || outcome == Outcome::Cancelled)
            shown = QStringLiteral("Last data cached: Canceled");
        else if (outcome == Outcome::Failed)
            shown += QStringLiteral(" (update failed)");
        QCOMPARE(panel_->DataCacheLabel->text(), shown);
        QCOMPARE(probe(main()).DataCacheLabel->text(), shown);

        // What the user is told: one message at most.
        QCOMPARE(fake_.messages, message.isEmpty() ? QStringList() : QStringList{message});

        // Exactly one report for a failure, naming the entity's address; none otherwise.
        const QList<ErrorReportWindow *> windows = openReportWindows();
        if (kind.isEmpty()) {
            QCOMPARE(fake_.logs, QStringList());
            QVERIFY(windows.isEmpty());
        } else {
            QCOMPARE(fake_.logs.size(), 1);
            const QString base = addressOf(target) + QStringLiteral("/demo/v2/") + endpointOf(entity);
            const QString head = kind + u'\n' + kLocation + u'\n' + base + QStringLiteral("\nStack Trace\n");
            QVERIFY2(fake_.logs.first().startsWith(head), qPrintable(fake_.logs.first().left(400)));
            QCOMPARE(windows.size(), 1);
            QVERIFY(windows.first()->reportText().endsWith(fake_.logs.first() + u'\n'));
        }

        // A request given up on was left unanswered: the refresh did not
        // sit out the server's delay.
        // Requests go out side by side, so it is found by its page.
        const QJsonArray seen = school_.requests();
        if (abandoned && target == Target::School) {
            const QString path =
                QStringLiteral("/demo/v2/") + fault.section(u'@', 1).section(u'#', 0, 0) + QStringLiteral(".json");
            const QString page = QStringLiteral("page=") + fault.section(u'#', 1);
            bool unanswered = false;
            for (const QJsonValue &r : seen) {
                const QJsonObject o = r.toObject();
                const QString p = o.value(QStringLiteral("path")).toString();
                if (p.startsWith(path) && p.endsWith(page) && o.value(QStringLiteral("status")).isNull())
                    unanswered = true;
            }
            QVERIFY(unanswered);
        }
        // Within the API's rate limit: never a 429 the refresh brought on itself.
        if (!fault.startsWith(QLatin1String("429"))) {
            for (const QJsonValue &r : seen)
                QVERIFY2(r.toObject().value(QStringLiteral("status")).toInt() != 429,
                         qPrintable(r.toObject().value(QStringLiteral("path")).toString()));
        }

        // Still running: events are delivered and the search answers from what is cached.
        QVERIFY(!QCoreApplication::closingDown());
        bool delivered = false;
        QTimer::singleShot(0, this, [&delivered] { delivered = true; });
        QTRY_VERIFY(delivered);
        if (answer != 0)
            QCOMPARE(searchHits(), baselineHits_);
    }
};

int main(int argc, char **argv)
{
    reliability::keepNetworkLocal();
    App::Options options;
    options.openOnStart = false;
    class App app(argc, argv, options);
    TstFaultTable test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_faulttable.moc"
