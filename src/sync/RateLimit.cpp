/*
 * Reads each answer's rate-limit headers into a RateBudget and decides from that budget whether
 * the next request may start, must hold, must wait, or would wait too long. fromAnswer folds one
 * answer's headers into the previous budget. rateLimitDecision is then asked with the number of
 * requests in flight and the current clock. The caller supplies the clock in milliseconds, so
 * reset times and decisions share one time base.
 */
#include "sync/RateLimit.h"

#include "sync/RequestTable.h"

#include <QDateTime>

namespace dw {

namespace {

constexpr qint64 kUnixTimeFrom = 1000000000;
constexpr qint64 kDefaultRetrySeconds = 5;

// Example: "10, 7" yields "7"; a value with no ", " in it comes back whole, only trimmed.
QByteArray lastValue(const QByteArray &value)
{
    // Qt joins a repeated header with ", "; the last one counts.
    const qsizetype at = value.lastIndexOf(", ");
    return (at < 0 ? value : value.mid(at + 2)).trimmed();
}

// Example: "30" yields nowMs + 30000. A value above kUnixTimeFrom is taken as seconds since the
// epoch and only scaled to milliseconds. An unreadable value yields nullopt, so the budget gets no
// reset from it.
std::optional<qint64> resetAt(const QByteArray &value, qint64 nowMs)
{
    const std::optional<qint64> n = readCount(QString::fromLatin1(lastValue(value)));
    if (!n)
        return std::nullopt;
    if (*n > kUnixTimeFrom)
        return *n * 1000;
    return nowMs + *n * 1000;
}

} // namespace

RateBudget RateBudget::fromAnswer(const RateBudget &previous, int httpStatus,
                                  const QList<QPair<QByteArray, QByteArray>> &headers, qint64 nowMs)
{
    std::optional<qint64> remaining;
    std::optional<qint64> reset;
    std::optional<qint64> retryAfter;
    // Names are compared without case. If a name repeats in the list, the later entry overwrites
    // the earlier one.
    for (const auto &[name, value] : headers) {
        if (name.compare("X-Rate-Limit-Remaining", Qt::CaseInsensitive) == 0)
            remaining = readCount(QString::fromLatin1(lastValue(value)));
        else if (name.compare("X-Rate-Limit-Reset", Qt::CaseInsensitive) == 0)
            reset = resetAt(value, nowMs);
        else if (name.compare("Retry-After", Qt::CaseInsensitive) == 0) {
            // Retry-After is read on its own, with now given as a UTC time; only when that yields
            // retryAfterSeconds does it set a reset.
            const PageHeaders h = PageHeaders::read({{name, value}}, QDateTime::fromMSecsSinceEpoch(nowMs, Qt::UTC));
            if (h.retryAfterSeconds)
                retryAfter = nowMs + *h.retryAfterSeconds * 1000;
        }
    }
    // A 429 drops both previous and any Remaining header. Nothing is left until Retry-After, else
    // Reset, else five seconds from now.
    if (httpStatus == 429) {
        RateBudget b;
        b.remaining = 0;
        b.resetAtMs = retryAfter ? retryAfter
                      : reset    ? reset
                                 : std::optional<qint64>(nowMs + kDefaultRetrySeconds * 1000);
        return b;
    }
    if (!remaining)
        return previous;
    RateBudget b;
    b.remaining = remaining;
    // The new reset is taken even when absent. Example for the next test: previous 40 with reset
    // 10000 and an answer of 42 with reset 10800 fall in one period, so 40 is kept.
    b.resetAtMs = reset;
    // Answers of one budget period overtake one another: the lowest count
    // of the period is the newest the server knows.
    if (previous.remaining && previous.resetAtMs && reset && qAbs(*reset - *previous.resetAtMs) <= 1000)
        b.remaining = qMin(*previous.remaining, *remaining);
    return b;
}

// Example with maxWaitMs 60000: remaining 2 with 2 in flight fails the first test. It then holds
// if the reset has passed or is 3000 ms ahead. With remaining 0 and none in flight, 3000 ms ahead
// gives Wait 3000 and 90000 ms ahead gives TooLong 90000.
RateDecision rateLimitDecision(const RateBudget &budget, int inFlight, qint64 nowMs, qint64 maxWaitMs)
{
    if (!budget.remaining || *budget.remaining > inFlight)
        return {RateDecision::Action::Start, 0};
    // A reset that has passed renews a budget of unknown size: one request
    // at a time until an answer gives the new count.
    if (budget.resetAtMs && *budget.resetAtMs <= nowMs)
        return {inFlight > 0 ? RateDecision::Action::Hold : RateDecision::Action::Start, 0};
    if (inFlight > 0)
        return {RateDecision::Action::Hold, 0};
    // A count of zero with no known reset gives nothing to wait for, so one request starts and its
    // answer brings a new count.
    if (!budget.resetAtMs)
        return {RateDecision::Action::Start, 0};
    const qint64 wait = *budget.resetAtMs - nowMs;
    if (wait > maxWaitMs)
        return {RateDecision::Action::TooLong, wait};
    return {RateDecision::Action::Wait, wait};
}

} // namespace dw
