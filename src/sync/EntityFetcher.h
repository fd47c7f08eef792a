#pragma once

#include "sync/ApiClient.h"
#include "sync/RateLimit.h"
#include "sync/RefreshPlan.h"

#include <QMap>
#include <QObject>
#include <QTimer>
#include <functional>
#include <optional>
#include <vector>

namespace dw {

// One page as it came, handed over in entity and page order.
struct FetchedPage {
    int entity = 0;
    qint64 page = 0;
    ApiResponse response;
    // Set instead of a response when the rate limit would have held the
    // request longer than a refresh waits: the wait in seconds.
    qint64 rateLimitWaitSeconds = 0;
};

// Fetches the pages of every entity of a plan. The first pages of all
// entities go out side by side; once a first page has given X-Total-Count,
// the entity's remaining pages go out `window` at a time. Without a count,
// and past the pages a count announced, one page follows another while the
// caller finds them full. Every request waits for the shared rate-limit
// budget (rateLimitDecision). Pages are handed over strictly in order, so
// the caller judges and imports them as if they had come one by one.
class EntityFetcher : public QObject {
    Q_OBJECT
public:
    struct Options {
        int window = 6;      // later pages of one entity in flight
        int maxInFlight = 6; // requests in flight in all (Qt's connections per host)
        int timeoutMs = ApiClient::kDefaultTimeoutMs;
        qint64 maxWaitMs = 60000;    // longest wait for the rate limit
        int maxRateLimitRetries = 3; // 429s answered for one page before it counts as the answer
    };

    // `nowMs` is the clock the rate limit's reset times are read against.
    EntityFetcher(QNetworkAccessManager *connection, const RefreshPlan &plan, Options options,
                  std::function<qint64()> nowMs, QObject *parent = nullptr);
    ~EntityFetcher() override;

    void start();
    // The next page in order, once it has come; pageReady() says when to look.
    std::optional<FetchedPage> takeNext();
    // The page taken last held `records` records: a full one may have more
    // behind it, a short one ends its entity.
    void taken(qsizetype records);
    // Drops every request in flight; nothing more is sent.
    void stop();

    // Milliseconds left of a wait for the rate limit; 0 when not waiting.
    qint64 waitLeftMs() const;
    int requestsStarted() const { return started_; }
    // Bytes of the pages that came but are not taken yet.
    qint64 heldBytes() const;

Q_SIGNALS:
    void pageReady();
    // A wait for the rate limit began (true) or ended (false).
    void waitingChanged(bool waiting);

private:
    struct Entity {
        std::optional<qint64> lastPlanned; // pages a count announced
        qint64 allowedUpTo = 1;            // highest page that may be requested
        qint64 nextToRequest = 1;
        QMap<qint64, PageRequest *> inFlight;
        QMap<qint64, FetchedPage> arrived;
        QMap<qint64, int> retries;
        QList<qint64> again; // answered 429, to be asked again
        bool done = false;
    };

    void schedule();
    void answered(int entity, qint64 page, PageRequest *request);
    void startRequest(int entity, qint64 page);
    int inFlight() const;
    int laterPagesInFlight() const;
    void setWaiting(qint64 ms);

    QPointer<QNetworkAccessManager> connection_;
    const RefreshPlan &plan_;
    Options options_;
    std::function<qint64()> nowMs_;
    std::vector<Entity> entities_;
    RateBudget budget_;
    int current_ = 0;        // the entity whose pages are taken now
    qint64 currentPage_ = 1; // the page taken next
    bool stopped_ = false;
    qint64 blockedSeconds_ = 0; // the rate limit asked for a longer wait than allowed
    int started_ = 0;
    QTimer waitTimer_;
    qint64 waitUntilMs_ = 0;
};

} // namespace dw
