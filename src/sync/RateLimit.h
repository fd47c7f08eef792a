#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <optional>

namespace dw {

// What the newest answer said about the API's rate limit: requests left and
// when the count starts afresh. One budget for every request of a refresh.
struct RateBudget {
    std::optional<qint64> remaining; // X-Rate-Limit-Remaining
    std::optional<qint64> resetAtMs; // milliseconds since the epoch

    // Servers disagree on X-Rate-Limit-Reset: a value above 1,000,000,000 is
    // read as a Unix time, anything else as seconds from `nowMs`. A 429
    // leaves no request and takes Retry-After (seconds or an HTTP date) as
    // the reset, or five seconds when it names none. Headers without
    // X-Rate-Limit-Remaining leave `previous` as it was; within one budget
    // period (the same reset, give or take a second) the lowest count wins,
    // since answers in flight side by side arrive in any order.
    static RateBudget fromAnswer(const RateBudget &previous, int httpStatus,
                                 const QList<QPair<QByteArray, QByteArray>> &headers, qint64 nowMs);
};

// Whether another request may start now.
struct RateDecision {
    enum class Action {
        Start,   // the budget covers it
        Hold,    // not with the requests in flight: their answers renew the budget
        Wait,    // none left: wait `waitMs` for the reset
        TooLong, // the reset is further off than a refresh waits (`waitMs`)
    };
    Action action = Action::Start;
    qint64 waitMs = 0;
    bool operator==(const RateDecision &) const = default;
};

// The rule: a request starts only when the requests left exceed those in
// flight, which the newest count may not include yet. With none left and
// none in flight it waits for the reset, up to `maxWaitMs`; a reset that has
// passed, or a budget never announced, lets requests start.
RateDecision rateLimitDecision(const RateBudget &budget, int inFlight, qint64 nowMs, qint64 maxWaitMs);

} // namespace dw
