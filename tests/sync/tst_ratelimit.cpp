/*
 * Checks how the rate budget read from one HTTP answer becomes a decision about starting the next
 * request. Each data row turns its header lines into name/value pairs with headers(), builds a
 * budget with RateBudget::fromAnswer from an empty budget at kNow, then asks dw::rateLimitDecision
 * at kNow plus the elapsed time, with kMaxWait as the ceiling. The action and the wait are
 * compared together as one RateDecision. A second test chains three answers to show that a budget
 * carries over from one answer to the next.
 */
#include "sync/RateLimit.h"

#include <QtTest>

using dw::RateBudget;
using dw::RateDecision;
using Action = dw::RateDecision::Action;

namespace {

// 2026-01-01T00:00:00Z, as the clock the answers are read against.
constexpr qint64 kNow = 1767225600000;
// Ceiling passed to every decision: a 60 s wait still comes back as Wait, while 61 s comes back as
// TooLong with the full wait still reported.
constexpr qint64 kMaxWait = 60000;

// "Name: value" lines, one header each.
QList<QPair<QByteArray, QByteArray>> headers(const QStringList &lines)
{
    QList<QPair<QByteArray, QByteArray>> list;
    for (const QString &line : lines) {
        // Splits at the first colon only, so a value that holds colons of its own, such as the
        // Retry-After HTTP date, stays whole.
        const qsizetype colon = line.indexOf(u':');
        // The name and the trimmed value become Latin-1 bytes, which is the pair list that
        // fromAnswer takes.
        list.append({line.left(colon).toLatin1(), line.mid(colon + 1).trimmed().toLatin1()});
    }
    return list;
}

} // namespace

// Registers the enum with the meta-type system so it can serve as a test column and be read back
// with QFETCH.
Q_DECLARE_METATYPE(Action)

class TstRateLimit : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // One answer's headers, the requests still in flight and the time that
    // has passed since: whether the next request may start.
    void decision_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("headerLines");
        QTest::addColumn<int>("inFlight");
        QTest::addColumn<qint64>("laterMs"); // time passed since the answer
        QTest::addColumn<Action>("action");
        QTest::addColumn<qint64>("waitMs");

        QTest::newRow("no limit announced") << 200 << QStringList{} << 5 << qint64(0) << Action::Start << qint64(0);
        QTest::newRow("plenty left") << 200 << QStringList{"X-Rate-Limit-Remaining: 100", "X-Rate-Limit-Reset: 30"} << 5
                                     << qint64(0) << Action::Start << qint64(0);
        // The requests in flight may not be counted yet: they use up the rest.
        QTest::newRow("left only for those in flight")
            << 200 << QStringList{"X-Rate-Limit-Remaining: 3", "X-Rate-Limit-Reset: 30"} << 3 << qint64(0)
            << Action::Hold << qint64(0);
        // Four left against three in flight leaves one spare, so Start needs a remaining count
        // above the number of requests in flight.
        QTest::newRow("one more than in flight")
            << 200 << QStringList{"X-Rate-Limit-Remaining: 4", "X-Rate-Limit-Reset: 30"} << 3 << qint64(0)
            << Action::Start << qint64(0);
        QTest::newRow("none left, none in flight: wait for the reset in seconds")
            << 200 << QStringList{"X-Rate-Limit-Remaining: 0", "X-Rate-Limit-Reset: 30"} << 0 << qint64(0)
            << Action::Wait << qint64(30000);
        // Twelve seconds after the answer, the 30 s reset has 30000 - 12000 = 18000 ms left.
        QTest::newRow("the wait counts from the answer")
            << 200 << QStringList{"X-Rate-Limit-Remaining: 0", "X-Rate-Limit-Reset: 30"} << 0 << qint64(12000)
            << Action::Wait << qint64(18000);
        QTest::newRow("none left, answers still to come")
            << 200 << QStringList{"X-Rate-Limit-Remaining: 0", "X-Rate-Limit-Reset: 30"} << 2 << qint64(0)
            << Action::Hold << qint64(0);
        // The reset counts as passed at exactly 30000 ms, not only after it. With nothing in
        // flight, a single probe may start.
        QTest::newRow("reset passed: one request to learn the new count")
            << 200 << QStringList{"X-Rate-Limit-Remaining: 0", "X-Rate-Limit-Reset: 30"} << 0 << qint64(30000)
            << Action::Start << qint64(0);
        // With one request already out after the reset, every other request holds until its answer
        // brings the new count.
        QTest::newRow("reset passed, one already asking")
            << 200 << QStringList{"X-Rate-Limit-Remaining: 0", "X-Rate-Limit-Reset: 30"} << 1 << qint64(31000)
            << Action::Hold << qint64(0);
        QTest::newRow("none left, no reset named")
            << 200 << QStringList{"X-Rate-Limit-Remaining: 0"} << 0 << qint64(0) << Action::Start << qint64(0);
        // Reset as a Unix time: above 1,000,000,000.
        QTest::newRow("reset as a Unix time")
            << 200 << QStringList{"X-Rate-Limit-Remaining: 0", "X-Rate-Limit-Reset: 1767225645"} << 0 << qint64(0)
            << Action::Wait << qint64(45000);
        // Unix-time reading starts strictly above 1,000,000,000, so this value is taken as
        // seconds: 1e12 ms, far past kMaxWait.
        QTest::newRow("exactly 1,000,000,000 is seconds")
            << 200 << QStringList{"X-Rate-Limit-Remaining: 0", "X-Rate-Limit-Reset: 1000000000"} << 0 << qint64(0)
            << Action::TooLong << qint64(1000000000000);
        // 1767229200 - 1767225600 = 3600 s, which is reported as 3600000 ms and refused as too
        // long.
        QTest::newRow("a Unix time an hour off")
            << 200 << QStringList{"X-Rate-Limit-Remaining: 0", "X-Rate-Limit-Reset: 1767229200"} << 0 << qint64(0)
            << Action::TooLong << qint64(3600000);
        QTest::newRow("sixty seconds are waited")
            << 200 << QStringList{"X-Rate-Limit-Remaining: 0", "X-Rate-Limit-Reset: 60"} << 0 << qint64(0)
            << Action::Wait << qint64(60000);
        // Header names in lower case show that names are matched without regard to case.
        QTest::newRow("sixty-one are not") << 200 << QStringList{"x-rate-limit-remaining: 0", "x-rate-limit-reset: 61"}
                                           << 0 << qint64(0) << Action::TooLong << qint64(61000);
        // Both values arrive on one line joined by a comma. The 0 after the comma decides, which
        // gives a 10 s wait for the reset.
        QTest::newRow("repeated header: the last counts")
            << 200 << QStringList{"X-Rate-Limit-Remaining: 50, 0", "X-Rate-Limit-Reset: 10"} << 0 << qint64(0)
            << Action::Wait << qint64(10000);
        // A count that cannot be read is treated like an absent one, so no limit holds the request
        // back.
        QTest::newRow("a count that cannot be read is none")
            << 200 << QStringList{"X-Rate-Limit-Remaining: few", "X-Rate-Limit-Reset: 10"} << 0 << qint64(0)
            << Action::Start << qint64(0);
        // A 429 leaves nothing: Retry-After, else the reset, else 5 s.
        QTest::newRow("429 with Retry-After")
            << 429 << QStringList{"Retry-After: 2"} << 0 << qint64(0) << Action::Wait << qint64(2000);
        // The date lies 20 s after kNow, so the wait is 20000 ms.
        QTest::newRow("429 with an HTTP date") << 429 << QStringList{"Retry-After: Thu, 01 Jan 2026 00:00:20 GMT"} << 0
                                               << qint64(0) << Action::Wait << qint64(20000);
        QTest::newRow("429 with a reset only")
            << 429 << QStringList{"X-Rate-Limit-Reset: 7"} << 0 << qint64(0) << Action::Wait << qint64(7000);
        QTest::newRow("429 naming nothing") << 429 << QStringList{} << 0 << qint64(0) << Action::Wait << qint64(5000);
        // 120 s exceeds kMaxWait even on a 429, so the answer is TooLong rather than a wait.
        QTest::newRow("429 asking for two minutes")
            << 429 << QStringList{"Retry-After: 120"} << 0 << qint64(0) << Action::TooLong << qint64(120000);
    }
    void decision()
    {
        QFETCH(int, status);
        QFETCH(QStringList, headerLines);
        QFETCH(int, inFlight);
        QFETCH(qint64, laterMs);
        QFETCH(Action, action);
        QFETCH(qint64, waitMs);
        // Every row starts from an empty budget and reads its answer as received at kNow.
        const RateBudget budget = RateBudget::fromAnswer(RateBudget{}, status, headers(headerLines), kNow);
        QCOMPARE(dw::rateLimitDecision(budget, inFlight, kNow + laterMs, kMaxWait), (RateDecision{action, waitMs}));
    }

    // An answer without the headers (a server or a proxy that sends none on
    // some pages) keeps the budget of the one before.
    void answerWithoutHeadersKeepsTheBudget()
    {
        const RateBudget spent = RateBudget::fromAnswer(
            RateBudget{}, 200, headers({"X-Rate-Limit-Remaining: 0", "X-Rate-Limit-Reset: 20"}), kNow);
        // Headers with no rate member leave the first budget in place, so the 20 s reset still
        // counts from kNow: 20000 - 1000 = 19000 ms.
        const RateBudget after = RateBudget::fromAnswer(spent, 200, headers({"X-Total-Count: 5"}), kNow + 1000);
        QCOMPARE(dw::rateLimitDecision(after, 0, kNow + 1000, kMaxWait), (RateDecision{Action::Wait, 19000}));
        const RateBudget renewed = RateBudget::fromAnswer(
            after, 200, headers({"X-Rate-Limit-Remaining: 9", "X-Rate-Limit-Reset: 20"}), kNow + 2000);
        // The fresh answer replaces the spent budget: 9 remaining covers 8 in flight but not 9.
        QCOMPARE(dw::rateLimitDecision(renewed, 8, kNow + 2000, kMaxWait), (RateDecision{Action::Start, 0}));
        QCOMPARE(dw::rateLimitDecision(renewed, 9, kNow + 2000, kMaxWait), (RateDecision{Action::Hold, 0}));
    }
};

QTEST_GUILESS_MAIN(TstRateLimit)
#include "tst_ratelimit.moc"
