#include "ReliabilityFixture.h"
#include "sync/FakeVeracross.h"

#include "app/App.h"
#include "services/ErrorReportWindow.h"
#include "support/FakePlatform.h"
#include "support/TestUtil.h"
#include "sync/APIContainerControl.h"
#include "sync/BusyWheel.h"
#include "sync/CacheRefresh.h"
#include "ui/main/ResultsModel.h"
#include "ui/main/Window1.h"
#include "ui/setup/EULAWindow.h"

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
const QStringList kSchool = {"--people", "200", "--courses", "2100", "--classes", "30", "--stall-seconds", "4"};

// Where a row's requests go.
enum class Target { School, ClosedPort, Impostor };

// What the user is told.
enum class Told { Nothing, Network, Refused };

} // namespace

Q_DECLARE_METATYPE(Target)
Q_DECLARE_METATYPE(Told)
Q_DECLARE_METATYPE(Outcome)

// Every failure a directory server or the network can throw at a refresh,
// one row each, with the same checks of what is left afterwards: the old
// cache (or, for a refusal or a cancel, an empty one), an idle panel, a
// running application and exactly one error report where one is due.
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
    int searchHits()
    {
        main().SearchComboBox->setText(QStringLiteral("Smith"));
        const int n = main().Listbox1Model->size();
        main().SearchComboBox->clear();
        return n;
    }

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
        refresh().setTransferTimeoutForTesting(30000);
        fake_.escapeAtPoll = 0;
        fake_.escapePolls = 0;
        fake_.messages.clear();
        fake_.logs.clear();
        panel_ = new APIContainerControl();
        main().SearchComboBox->setEnabled(true);
    }

    void cleanup()
    {
        delete panel_.data();
        fake_.escapeAtPoll = 0;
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
        QTest::addColumn<int>("escapeAtPoll"); // 0: Escape is never pressed
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<QString>("kind");   // of the one report; empty: no report
        QTest::addColumn<QString>("entity"); // whose address the report names
        QTest::addColumn<Told>("told");

        const int normal = 30000;
        // No answer at all.
        QTest::newRow("connection refused")
            << Target::ClosedPort << "" << normal << 0 << Outcome::Failed << "NetworkException"
            << "facstaff" << Told::Network;
        QTest::newRow("certificate not trusted")
            << Target::Impostor << "" << normal << 0 << Outcome::Failed << "NetworkException"
            << "facstaff" << Told::Network;
        // Headers and half a body, then silence past the transfer time-out.
        QTest::newRow("server stops answering mid-body")
            << Target::School << "stall@courses#2" << 2000 << 0 << Outcome::Failed << "NetworkException"
            << "courses" << Told::Network;
        // Answers that are not a page of records.
        QTest::newRow("500 with an HTML page")
            << Target::School << "html500@students#1" << normal << 0 << Outcome::Failed << "JSONException"
            << "students" << Told::Nothing;
        QTest::newRow("200 with invalid JSON")
            << Target::School << "badjson@parents#1" << normal << 0 << Outcome::Failed << "JSONException"
            << "parents" << Told::Nothing;
        QTest::newRow("a JSON object") << Target::School << "object@courses#2" << normal << 0 << Outcome::Failed
                                       << "JSONException"
                                       << "courses" << Told::Nothing;
        QTest::newRow("an array of non-objects")
            << Target::School << "nonobjects@alumni#1" << normal << 0 << Outcome::Failed << "JSONException"
            << "alumni" << Told::Nothing;
        QTest::newRow("records missing required members")
            << Target::School << "missing@classes#1" << normal << 0 << Outcome::Failed << "KeyNotFoundException"
            << "classes" << Told::Nothing;
        QTest::newRow("members of wrong types")
            << Target::School << "wrongtypes@facstaff#1" << normal << 0 << Outcome::Failed << "TypeMismatchException"
            << "facstaff" << Told::Nothing;
        QTest::newRow("a 10 MB string") << Target::School << "hugestring@students#1" << normal << 0 << Outcome::Failed
                                        << "OutOfBoundsException"
                                        << "students" << Told::Nothing;
        QTest::newRow("arrays nested 100000 deep")
            << Target::School << "deepnest@courses#1" << normal << 0 << Outcome::Failed << "JSONException"
            << "courses" << Told::Nothing;
        // A total of five million: thousands of empty pages.
        QTest::newRow("a total asking for 5000 empty pages")
            << Target::School << "manypages@facstaff" << normal << 0 << Outcome::Failed << "OutOfBoundsException"
            << "facstaff" << Told::Nothing;
        // Status texts.
        QTest::newRow("401 on page 1") << Target::School << "401@parents#1" << normal << 0 << Outcome::Refused << ""
                                       << "" << Told::Refused;
        // Only a first page's status is read; the error body is no page.
        QTest::newRow("401 on page 3") << Target::School << "401@courses#3" << normal << 0 << Outcome::Failed
                                       << "JSONException"
                                       << "courses" << Told::Nothing;
        QTest::newRow("429 rate limit") << Target::School << "429@courses#2" << normal << 0 << Outcome::Failed
                                        << "JSONException"
                                        << "courses" << Told::Nothing;
        // Escape between the first and second page of courses: the user
        // asked for the cache to go.
        QTest::newRow("Escape while paging") << Target::School << "" << normal << 10 << Outcome::Cancelled << ""
                                             << "" << Told::Nothing;
    }
    void faultLeavesAKnownState()
    {
        QFETCH(Target, target);
        QFETCH(QString, fault);
        QFETCH(int, timeoutMs);
        QFETCH(int, escapeAtPoll);
        QFETCH(Outcome, outcome);
        QFETCH(QString, kind);
        QFETCH(QString, entity);
        QFETCH(Told, told);

        QVERIFY(school_.setFault(fault));
        qputenv("DIRKWELL_API_URL", addressOf(target).toUtf8());
        refresh().setTransferTimeoutForTesting(timeoutMs);
        fake_.escapeAtPoll = escapeAtPoll;
        fake_.clock = QDateTime(QDate(2025, 6, 7), QTime(8, 9, 10));

        panel_->CallAPItoCache();
        QCOMPARE(refresh().lastOutcome(), outcome);

        // The panel is idle whatever happened.
        QVERIFY(!refresh().running());
        QVERIFY(panel_->UpdateCacheButton->isEnabled());
        QVERIFY(panel_->ProgressBar2->isHidden());
        QVERIFY(panel_->ProgressWheel1->isHidden());
        QCOMPARE(panel_->ProgressBar2->value(), 0);
        QCOMPARE(panel_->CancelCacheLabel->text(), QString());
        QVERIFY(sqlite3_get_autocommit(App().DB.handle()));
        QCOMPARE(App().GetPref(QStringLiteral("last_data_cache_timestamp")), baselineStamp_);

        // The old cache, or none when the user (or the server) said so.
        const bool emptied = outcome == Outcome::Refused || outcome == Outcome::Cancelled;
        if (emptied) {
            for (const QString &table : kTables)
                QCOMPARE(rowCount(table), 0);
            QCOMPARE(panel_->DataCacheLabel->text(), QStringLiteral("Last data cached: Canceled"));
            QCOMPARE(panel_->RecordCountLabel->text(), QStringLiteral("Person Records: 0"));
            QCOMPARE(main().DataCacheLabel->text(), QStringLiteral("Last data cached: Canceled"));
            QCOMPARE(main().RecordCountLabel->text(), QStringLiteral("Person Records: 0"));
            QVERIFY(!main().SearchComboBox->isEnabled());
        } else {
            QCOMPARE(cacheDigest(), baseline_);
            QCOMPARE(panel_->DataCacheLabel->text(), "Last data cached: " + baselineStamp_);
            QCOMPARE(panel_->RecordCountLabel->text(), QStringLiteral("Person Records: %1").arg(baselinePeople_));
            QCOMPARE(main().DataCacheLabel->text(), "Last data cached: " + baselineStamp_);
        }

        // What the user is told.
        switch (told) {
        case Told::Nothing: QCOMPARE(fake_.messages, QStringList()); break;
        case Told::Network: QCOMPARE(fake_.messages, QStringList{kNetworkMessage}); break;
        case Told::Refused: QCOMPARE(fake_.messages, QStringList{kRefusedMessage}); break;
        }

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

        // Still running: events are delivered and the search answers from what is cached.
        QVERIFY(!QCoreApplication::closingDown());
        bool delivered = false;
        QTimer::singleShot(0, this, [&delivered] { delivered = true; });
        QTRY_VERIFY(delivered);
        QCOMPARE(searchHits(), emptied ? 0 : baselineHits_);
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
