/*
 * Drives ApiClient::get against one fake server started with 2100 courses and slow-fault timings,
 * switching one fault per row and checking the failure kind, status and body size. Other tests
 * cover the stop poll, a cut-off body sent again and again, and the pause countdown. init clears
 * the fault list and the request log before each test, so requests() counts only the current
 * test's requests.
 */
#include "FakeVeracross.h"

#include "sync/ApiClient.h"
#include "sync/RequestTable.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QtTest>

using namespace dw;

// Lets QFETCH carry the two enums as data columns.
Q_DECLARE_METATYPE(ApiResponse::Failure)
Q_DECLARE_METATYPE(ApiClient::Pause)

// How single requests end against servers that misbehave on the wire.
class TstApiClient : public QObject {
    Q_OBJECT
private:
    FakeVeracross server_;

    QString pageAddress(int page) const
    {
        // With 2100 courses and count=1000, page 1 is a full page of 1000.
        return server_.address() + QStringLiteral("/demo/v2/courses.json?&count=1000&page=%1").arg(page);
    }

    static QByteArray authorization()
    {
        // Every request in this file sends the same credentials.
        return basicAuthorization(QStringLiteral("api_user"), QStringLiteral("api_token"));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The 60 second stall and delay far outlast the 1500 ms deadlines and the stop poll used
        // below, so those requests end on the client side.
        QVERIFY(server_.start({"--people", "0", "--courses", "2100", "--classes", "0", "--trickle-seconds", "0.3",
                               "--stall-seconds", "60", "--delay-seconds", "60"}));
    }

    void init()
    {
        // An empty list clears every fault; the test fails here if the server refuses.
        QVERIFY(server_.setFault(QString()));
        server_.resetRequests();
    }

    void answers_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<ApiResponse::Failure>("failure");
        QTest::addColumn<int>("status");
        QTest::addColumn<qint64>("minBytes"); // of the body handed back

        const int normal = 30000;
        // 1000 courses make a body of at least 50000 bytes.
        QTest::newRow("a page") << "" << normal << ApiResponse::Failure::None << 200 << qint64(50000);
        // Well compressed: Qt's own check would refuse it as a bomb.
        QTest::newRow("gzip page of 24 MB")
            << "gzip" << normal << ApiResponse::Failure::None << 200 << qint64(24000000);
        // Failing rows carry status 0 and minBytes 0, which the test never checks because it
        // returns after the failure checks.
        QTest::newRow("page over 32 MiB") << "oversize" << normal << ApiResponse::Failure::TooLarge << 0 << qint64(0);
        QTest::newRow("gzip page over 32 MiB")
            << "gzipoversize" << normal << ApiResponse::Failure::TooLarge << 0 << qint64(0);
        // Bytes keep coming, so only a deadline for the whole request ends it.
        QTest::newRow("a byte every 0.3 s") << "trickle" << 1500 << ApiResponse::Failure::Network << 0 << qint64(0);
        QTest::newRow("half a body, then silence")
            << "stall" << 1500 << ApiResponse::Failure::Network << 0 << qint64(0);
        QTest::newRow("half a body, then hang up")
            << "drop" << normal << ApiResponse::Failure::Network << 0 << qint64(0);
        // Answers with other statuses come back for the caller to judge.
        QTest::newRow("500 with an empty array")
            << "empty500" << normal << ApiResponse::Failure::None << 500 << qint64(2);
        QTest::newRow("401 without a Status header")
            << "bare401" << normal << ApiResponse::Failure::None << 401 << qint64(1);
        QTest::newRow("a redirect is not followed")
            << "redirect" << normal << ApiResponse::Failure::None << 302 << qint64(0);
    }
    void answers()
    {
        QFETCH(QString, fault);
        QFETCH(int, timeoutMs);
        QFETCH(ApiResponse::Failure, failure);
        QFETCH(int, status);
        QFETCH(qint64, minBytes);
        QVERIFY(server_.setFault(fault));
        QNetworkAccessManager connection;
        // The row's timeoutMs is the client's deadline for the whole request.
        ApiClient client(&connection, timeoutMs);

        const ApiResponse r = client.get(pageAddress(1), authorization());
        QCOMPARE(r.failure, failure);
        if (failure != ApiResponse::Failure::None) {
            // A failed response carries a message but neither body nor headers.
            QVERIFY(!r.errorMessage.isEmpty());
            QVERIFY(r.body.isEmpty());
            QVERIFY(r.headers.isEmpty());
            return;
        }
        QCOMPARE(r.httpStatus, status);
        QVERIFY2(r.body.size() >= minBytes, qPrintable(QString::number(r.body.size())));
        if (status == 200) {
            const QJsonDocument doc = QJsonDocument::fromJson(r.body);
            // The first page holds exactly 1000 courses, the first being MA101.
            QCOMPARE(doc.array().size(), 1000);
            QCOMPARE(doc.array().first().toObject().value("course_id").toString(), QStringLiteral("MA101"));
        }
        // Only the one request: nothing was followed or sent again.
        QCOMPARE(server_.requests().size(), 1);
    }

    // The stop poll ends the wait while the server still holds the answer.
    void stopEndsAWaitAtOnce()
    {
        QVERIFY(server_.setFault(QStringLiteral("delay")));
        QNetworkAccessManager connection;
        int polls = 0;
        // The poll says stop on its second call; polls == 2 below shows the client stopped polling
        // once it was told to.
        ApiClient client(&connection, 30000, [&polls] { return ++polls >= 2; });
        const ApiResponse r = client.get(pageAddress(1), authorization());
        QCOMPARE(r.failure, ApiResponse::Failure::Cancelled);
        QCOMPARE(polls, 2);
        const QJsonArray seen = server_.requests();
        QCOMPARE(seen.size(), 1);
        // A null status in the server's log means the server had not yet answered when the client
        // gave up.
        QVERIFY(seen.first().toObject().value("status").isNull());
    }

    // A body shorter than its Content-Length fails the same way every time.
    void cutOffBodyFailsEveryTime()
    {
        QVERIFY(server_.setFault(QStringLiteral("drop")));
        QNetworkAccessManager connection;
        ApiClient client(&connection);
        // Five requests through the same connection manager must each end as Network.
        for (int i = 0; i < 5; ++i)
            QCOMPARE(client.get(pageAddress(2), authorization()).failure, ApiResponse::Failure::Network);
    }

    void pause_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<int>("stopAtPoll"); // 0: never
        QTest::addColumn<ApiClient::Pause>("result");
        QTest::addColumn<int>("firstTick"); // seconds shown first; 0: nothing shown
        QTest::newRow("nothing to wait") << qint64(0) << 0 << ApiClient::Pause::Elapsed << 0;
        // 1500 ms first shows 2, so the seconds left are rounded up.
        QTest::newRow("counts down the seconds") << qint64(1500) << 0 << ApiClient::Pause::Elapsed << 2;
        // The wait is cancelled at the third poll, after showing 60 first.
        QTest::newRow("stopped") << qint64(60000) << 3 << ApiClient::Pause::Cancelled << 60;
    }
    void pause()
    {
        QFETCH(qint64, ms);
        QFETCH(int, stopAtPoll);
        QFETCH(ApiClient::Pause, result);
        QFETCH(int, firstTick);
        QNetworkAccessManager connection;
        int polls = 0;
        // With stopAtPoll 0, the && short-circuits, so polls is never counted and the pause runs
        // to its end.
        ApiClient client(&connection, 30000, [&] { return stopAtPoll > 0 && ++polls >= stopAtPoll; });
        QList<int> seen;
        QCOMPARE(client.pause(ms, [&seen](int left) { seen << left; }), result);
        if (stopAtPoll > 0)
            QCOMPARE(polls, stopAtPoll);
        if (firstTick == 0) {
            QVERIFY(seen.isEmpty());
            return;
        }
        // Whole seconds left, each shown once, down to no less than one.
        QCOMPARE(seen.value(0), firstTick);
        for (qsizetype i = 1; i < seen.size(); ++i)
            QVERIFY(seen.at(i) < seen.at(i - 1));
        QVERIFY(seen.last() >= 1);
    }
};

// Runs with a QCoreApplication and no GUI.
QTEST_GUILESS_MAIN(TstApiClient)

#include "tst_apiclient.moc"
