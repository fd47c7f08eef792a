/*
 * Fetches the pages of every entity in a refresh plan through the given connection, keeping
 * several requests in flight while handing pages to the caller strictly in entity and page order.
 * schedule() decides what to send, within the window, the in-flight cap, the look-ahead and the
 * rate budget. answered() files each reply, asks a 429 again and widens the planned pages from
 * page 1's total count. takeNext() and taken() step the current entity and page forward. A
 * rate-limit wait that is too long stops all sending and is handed over in place of the next page.
 */
#include "sync/EntityFetcher.h"

#include "sync/RequestTable.h"

#include <QNetworkAccessManager>

namespace dw {

namespace {

// Full pages of an entity the fetcher may hold before the caller takes them,
// beyond those in flight: bounds the memory of pages that came early.
constexpr qint64 kAheadPages = 8;

} // namespace

EntityFetcher::EntityFetcher(QNetworkAccessManager *connection, const RefreshPlan &plan, Options options,
                             std::function<qint64()> nowMs, QObject *parent)
    : QObject(parent)
    , connection_(connection)
    , plan_(plan)
    , options_(options)
    , nowMs_(std::move(nowMs))
    , entities_(plan.entities.size())
{
    waitTimer_.setSingleShot(true);
    // When the wait ends, sending resumes from where the rate budget stopped it.
    connect(&waitTimer_, &QTimer::timeout, this, [this] {
        setWaiting(0);
        schedule();
    });
}

EntityFetcher::~EntityFetcher()
{
    stop();
}

void EntityFetcher::start()
{
    schedule();
}

void EntityFetcher::stop()
{
    // Set first so that schedule() sends nothing more. Each request is disconnected before it is
    // aborted, so its finished signal never reaches answered().
    stopped_ = true;
    waitTimer_.stop();
    for (Entity &e : entities_) {
        for (PageRequest *r : std::as_const(e.inFlight)) {
            r->disconnect(this);
            r->abort();
            r->deleteLater();
        }
        e.inFlight.clear();
        e.arrived.clear();
    }
}

int EntityFetcher::inFlight() const
{
    int n = 0;
    for (const Entity &e : entities_)
        n += int(e.inFlight.size());
    return n;
}

int EntityFetcher::laterPagesInFlight() const
{
    // Page 1 of each entity is left out: the window limits later pages only.
    int n = 0;
    for (const Entity &e : entities_) {
        n += int(e.inFlight.size());
        if (e.inFlight.contains(1))
            --n;
    }
    return n;
}

qint64 EntityFetcher::waitLeftMs() const
{
    // At least 1 while the timer runs, so a deadline already passed but not yet fired never reads
    // as "not waiting".
    return waitTimer_.isActive() ? qMax<qint64>(1, waitUntilMs_ - nowMs_()) : 0;
}

void EntityFetcher::setWaiting(qint64 ms)
{
    const bool was = waitTimer_.isActive();
    if (ms > 0) {
        waitUntilMs_ = nowMs_() + ms;
        // The timer is capped at maxWaitMs while waitUntilMs_ keeps the full deadline. For
        // example, a 90 s wait with a 60 s cap fires after 60 s, and schedule() asks the rate
        // budget again.
        waitTimer_.start(int(qMin<qint64>(ms, options_.maxWaitMs)));
    } else {
        waitTimer_.stop();
    }
    // Signals only a change between waiting and not waiting.
    if (was != (ms > 0))
        Q_EMIT waitingChanged(ms > 0);
}

void EntityFetcher::schedule()
{
    // While a wait runs, nothing is sent.
    if (stopped_ || waitTimer_.isActive())
        return;
    for (int i = current_; i < int(entities_.size()); ++i) {
        Entity &e = entities_[size_t(i)];
        if (e.done)
            continue;
        // Sends pages of entity i until a limit breaks to the next entity or ends the whole pass.
        for (;;) {
            // A page asked again after a 429 comes first, then the next new one.
            const bool retry = !e.again.isEmpty();
            const qint64 page = retry ? e.again.first() : e.nextToRequest;
            if (!retry && page > e.allowedUpTo)
                break;
            // The current entity runs at most window + kAheadPages pages past the one the caller
            // needs. With a window of 6 and currentPage_ 3, pages 3 to 16 may go out and page 17
            // stops.
            if (i == current_ && page >= currentPage_ + options_.window + kAheadPages)
                break;
            // A later entity gets its first pages early, not more.
            if (i != current_ && page > options_.window)
                break;
            if (inFlight() >= options_.maxInFlight)
                return;
            // Page 1 is exempt, so each entity can always learn its count.
            if (page > 1 && laterPagesInFlight() >= options_.window)
                break;
            const RateDecision decision = rateLimitDecision(budget_, inFlight(), nowMs_(), options_.maxWaitMs);
            if (decision.action == RateDecision::Action::Hold)
                return;
            if (decision.action == RateDecision::Action::Wait) {
                setWaiting(decision.waitMs);
                return;
            }
            if (decision.action == RateDecision::Action::TooLong) {
                // Nothing more is sent; the page the caller needs next
                // comes as this wait.
                blockedSeconds_ = (decision.waitMs + 999) / 1000;
                stopped_ = true;
                Q_EMIT pageReady();
                return;
            }
            if (retry)
                e.again.removeFirst();
            else
                ++e.nextToRequest;
            startRequest(i, page);
        }
    }
}

void EntityFetcher::startRequest(int entity, qint64 page)
{
    auto *request = new PageRequest(connection_.data(), plan_.pageAddress(entity, page), plan_.authorization,
                                    options_.timeoutMs, this);
    entities_[size_t(entity)].inFlight.insert(page, request);
    ++started_;
    // Queued, so answered() runs from the event loop and not inside the request's own signal.
    connect(
        request, &PageRequest::finished, this, [this, entity, page, request] { answered(entity, page, request); },
        Qt::QueuedConnection);
    request->start();
}

void EntityFetcher::answered(int entity, qint64 page, PageRequest *request)
{
    Entity &e = entities_[size_t(entity)];
    // A reply whose request is no longer in flight, dropped by stop() or taken(), is ignored.
    if (e.inFlight.value(page) != request)
        return;
    e.inFlight.remove(page);
    request->deleteLater();
    FetchedPage fetched;
    fetched.entity = entity;
    fetched.page = page;
    fetched.response = request->take();
    const ApiResponse &r = fetched.response;
    if (r.ok()) {
        budget_ = RateBudget::fromAnswer(budget_, r.httpStatus, r.headers, nowMs_());
        // Each page is asked again at most maxRateLimitRetries times, the lowest page first. After
        // that, the 429 is filed as the page's answer.
        if (r.httpStatus == 429 && e.retries.value(page) < options_.maxRateLimitRetries) {
            e.retries[page] += 1;
            e.again << page;
            std::sort(e.again.begin(), e.again.end());
            schedule();
            return;
        }
        if (page == 1 && r.success()) {
            const PageHeaders headers = PageHeaders::read(r.headers, QDateTime());
            // An absurd count is refused when the page is taken; until then
            // it plans nothing.
            if (headers.totalCount && *headers.totalCount <= RequestTable::kMaxTotalCount) {
                // Pages are rounded up: with a page size of 100, a count of 250 plans 3 pages, and
                // a count of 0 still plans 1.
                const qint64 pages =
                    qMax<qint64>(1, (*headers.totalCount + RequestTable::kPageSize - 1) / RequestTable::kPageSize);
                e.lastPlanned = pages;
                e.allowedUpTo = qMax(e.allowedUpTo, pages);
            }
        }
    }
    // A reply for an entity already ended by a short page is dropped.
    if (!e.done)
        e.arrived.insert(page, std::move(fetched));
    schedule();
    // Signals the caller only when the page it waits for has arrived.
    if (entity == current_ && page == currentPage_)
        Q_EMIT pageReady();
}

qint64 EntityFetcher::heldBytes() const
{
    qint64 n = 0;
    for (const Entity &e : entities_) {
        for (const FetchedPage &page : e.arrived)
            n += page.response.body.size();
    }
    return n;
}

std::optional<FetchedPage> EntityFetcher::takeNext()
{
    if (current_ >= int(entities_.size()))
        return std::nullopt;
    Entity &e = entities_[size_t(current_)];
    auto it = e.arrived.find(currentPage_);
    if (it == e.arrived.end()) {
        // The wait is handed over only when the awaited page is not still on its way, since a page
        // in flight may yet arrive.
        if (blockedSeconds_ > 0 && !e.inFlight.contains(currentPage_)) {
            FetchedPage blocked;
            blocked.entity = current_;
            blocked.page = currentPage_;
            blocked.rateLimitWaitSeconds = blockedSeconds_;
            return blocked;
        }
        return std::nullopt;
    }
    FetchedPage page = std::move(it.value());
    e.arrived.erase(it);
    return page;
}

void EntityFetcher::taken(qsizetype records)
{
    if (current_ >= int(entities_.size()))
        return;
    Entity &e = entities_[size_t(current_)];
    // Any page with fewer than kPageSize records, 0 included, ends the entity.
    if (records < RequestTable::kPageSize) {
        // A short page ends the entity: what is still on its way is not needed.
        e.done = true;
        for (PageRequest *r : std::as_const(e.inFlight)) {
            r->disconnect(this);
            r->abort();
            r->deleteLater();
        }
        e.inFlight.clear();
        e.arrived.clear();
        e.again.clear();
        ++current_;
        currentPage_ = 1;
    } else {
        ++currentPage_;
        // Past the pages announced, or without a count: one at a time.
        e.allowedUpTo = qMax(e.allowedUpTo, currentPage_);
    }
    schedule();
}

} // namespace dw
