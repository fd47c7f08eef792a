#include "sync/CacheRefresh.h"

#include "base/ErrorReporting.h"
#include "base/Errors.h"
#include "base/Platform.h"
#include "base/SecureMemory.h"
#include "store/CacheGeneration.h"
#include "store/Database.h"
#include "store/PrefStore.h"
#include "sync/ApiClient.h"
#include "sync/EntityFetcher.h"
#include "sync/RecordImport.h"
#include "sync/RefreshMessages.h"
#include "sync/RefreshPlan.h"
#include "sync/RefreshTime.h"
#include "sync/RefreshWriter.h"
#include "sync/RequestTable.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QScopeGuard>
#include <QTimer>
#include <memory>
#include <optional>

namespace dw {

const QString CacheRefresh::kLocation = QStringLiteral("APIContainerControl.CallAPItoCache");

namespace {

// The refresh speaks through the credentials panel, so its texts are
// translated with the panel's.
QString panelText(const char *text)
{
    return QCoreApplication::translate("APIContainerControl", text);
}

QString lastCached(const QString &when)
{
    return panelText("Last data cached: %1").arg(when);
}

QString personRecords(int count)
{
    return panelText("Person Records: %1").arg(count);
}
const QString kTimestampKey = QStringLiteral("last_data_cache_timestamp");

// Rate limits: the longest wait the refresh takes.
constexpr qint64 kMaxWaitMs = 60000;

// Marks the refresh as running for as long as it is on the stack.
class RunningScope {
public:
    explicit RunningScope(bool &flag)
        : flag_(flag)
    {
        flag_ = true;
    }
    ~RunningScope() { flag_ = false; }
    RunningScope(const RunningScope &) = delete;
    RunningScope &operator=(const RunningScope &) = delete;

private:
    bool &flag_;
};

} // namespace

CacheRefresh::CacheRefresh(QObject *parent)
    : QObject(parent)
    , timeoutMs_(ApiClient::kDefaultTimeoutMs)
{
}

CacheRefresh &CacheRefresh::instance()
{
    // Owned by the application object, so it outlives every window that
    // shows it, including a panel closed while a refresh waits.
    static QPointer<CacheRefresh> refresh;
    if (!refresh)
        refresh = new CacheRefresh(QCoreApplication::instance());
    return *refresh;
}

void CacheRefresh::publish()
{
    if (view_.busy != published_.busy)
        Q_EMIT stateChanged(view_.busy);
    if (view_.progressValue != published_.progressValue || view_.progressMaximum != published_.progressMaximum)
        Q_EMIT progressChanged(view_.progressValue, view_.progressMaximum);
    if (view_.recordCountText != published_.recordCountText)
        Q_EMIT messageChanged(view_.recordCountText);
    if (view_.dataCacheText != published_.dataCacheText || view_.dataCacheDetail != published_.dataCacheDetail)
        Q_EMIT dataCacheTextChanged(view_.dataCacheText);
    published_ = view_;
    Q_EMIT viewChanged();
}

void CacheRefresh::run(const RefreshSettings &settings)
{
    // The Update button is disabled meanwhile; this also stops code that
    // would start a second refresh inside the first one's network wait.
    if (running_)
        return;
    background_ = false;
    start(settings);
}

void CacheRefresh::runInBackground(const RefreshSettings &settings)
{
    if (running_)
        return;
    background_ = true;
    start(settings);
}

void CacheRefresh::start(const RefreshSettings &settings)
{
    lastFailure_.clear();
    if (!context_.db || !context_.prefs) {
        // Nothing to write to: the application has not handed its file over.
        outcome_ = Outcome::NotStarted;
    } else if (!hasAllRequiredPrefs(settings)) {
        if (!background_)
            platform().showMessage(panelText("Missing Required Prefs"));
        outcome_ = Outcome::NotStarted;
    } else {
        outcome_ = refresh(settings);
    }
    Q_EMIT finished(outcome_);
}

bool CacheRefresh::escapePressed() const
{
    // The Escape the windows note is for the user's refresh; a background
    // one is stopped only through cancelBackground().
    return !background_ && platform().escapePressed();
}

bool CacheRefresh::escapePressedWhileWaiting() const
{
    // Polled either way, so the wait looks the same from outside.
    const bool pressed = platform().escapePressedWhileWaiting();
    return !background_ && pressed;
}

void CacheRefresh::setStatusNote(const QString &line, const QString &detail)
{
    note_ = line;
    noteDetail_ = detail;
    if (running_)
        return; // shown once the refresh in progress has ended
    view_.dataCacheText = lastCachedText();
    view_.dataCacheDetail = lastCachedDetail();
    publish();
}

void CacheRefresh::setIdleView()
{
    view_.busy = false;
    view_.progressValue = 0;
    view_.updateEnabled = true;
    view_.cancelText.clear();
}

void CacheRefresh::showIdle(bool failed)
{
    lastRunFailed_ = failed;
    setIdleView();
    view_.dataCacheText = lastCachedText();
    view_.dataCacheDetail = lastCachedDetail();
    view_.recordCountText = keptCountText();
    publish();
}

void CacheRefresh::countPeople(qint64 people)
{
    cachedPeople_ = int(people);
    Q_EMIT peopleCounted(cachedPeople_);
}

QString CacheRefresh::keptCountText() const
{
    return cachedPeople_ < 0 ? QString() : personRecords(cachedPeople_);
}

QString CacheRefresh::lastCachedText() const
{
    if (running_)
        return background_ ? panelText("Updating cached data\u2026") : lastCached(panelText("Sync in progress"));
    if (!note_.isEmpty())
        return note_;
    const QString stamp = context_.prefs ? context_.prefs->getPref(kTimestampKey) : QString();
    return lastCached(lastRunFailed_ ? refreshMessages::failedStamp(stamp) : stamp);
}

// One refresh from the first request to the commit. Each step returns how
// the refresh ends, or nothing while it goes on.
class CacheRefresh::Run {
public:
    // How a refresh that did not complete ends; a failure is reported once
    // and told the user in a message box when it has a text.
    struct Ending {
        Outcome outcome = Outcome::Failed;
        std::shared_ptr<const Error> error;
        QString userMessage;
        QString context; // the address or statement the report names
    };

    Run(CacheRefresh &owner, const RefreshPlan &plan, Database &db)
        : owner_(owner)
        , plan_(plan)
        , writer_(db.file(), db.secretKey())
    {
        clock_.start();
        startMs_ = platform().now().toMSecsSinceEpoch();
        // The writer's transaction holds the file's only write lock until it
        // ends: the window's preferences are written through it meanwhile.
        owner_.context_.prefs->detourWrites(
            [this](const QString &key, const QString &value) { writer_.setPref(key, value); });
        // One the writer could not store reads as the stored value again.
        QObject::connect(&writer_, &RefreshWriter::preferenceFailed, &writer_,
                         [prefs = owner_.context_.prefs](const QString &key) { prefs->forgetDetoured(key); });
    }
    ~Run()
    {
        // Rolls back what was not committed; the preferences handed over
        // are in the file afterwards, and read from it again.
        writer_.close();
        owner_.context_.prefs->endDetour();
    }
    Run(const Run &) = delete;
    Run &operator=(const Run &) = delete;

    // Fetches every entity and imports it into the writer's transaction.
    std::optional<Ending> fetchAndImport(QNetworkAccessManager *connection);
    // A much smaller directory replaces the cache only if the user says so.
    std::optional<Ending> confirmShrink();
    // Commits the new rows in place of the old; the number of people.
    std::optional<Ending> commit(qint64 &people);
    // Ends the wait for the server and the writer without a word.
    void stop(Outcome outcome)
    {
        if (!ending_)
            ending_ = Ending{outcome, nullptr, QString(), QString()};
        if (loop_)
            loop_->quit();
    }

private:
    std::optional<Ending> beginEntity(int entity);
    std::optional<Ending> takePage(const FetchedPage &page);
    std::optional<Ending> pageImported(const WriterResult &result);
    std::optional<Ending> endEntity();
    void writerAnswered(const WriterResult &result);
    void drain();
    void showWaiting(bool waiting);
    qint64 nowMs() const { return startMs_ + clock_.elapsed(); }
    Ending failure(const QString &kind, const QString &message, const QString &userMessage) const;
    Ending tooMuch() const;

    CacheRefresh &owner_;
    const RefreshPlan &plan_;
    RefreshWriter writer_;
    bool opened_ = false;
    bool importing_ = false; // a page is with the writer
    bool newEntity_ = true;
    qint64 importingPage_ = 0;
    EntityFetcher *fetcher_ = nullptr;
    QEventLoop *loop_ = nullptr;
    std::optional<Ending> ending_;
    bool draining_ = false;
    bool done_ = false;
    QElapsedTimer clock_;
    qint64 startMs_ = 0;

    int entity_ = -1;
    std::optional<qint64> announced_;
    qint64 received_ = 0;
    // The whole refresh: records, page bytes, people, and people cached before.
    qint64 records_ = 0;
    qint64 bodyBytes_ = 0;
    qint64 people_ = 0;
    qint64 cachedPeople_ = 0;
};

CacheRefresh::Run::Ending CacheRefresh::Run::failure(const QString &kind, const QString &message,
                                                     const QString &userMessage) const
{
    return Ending{Outcome::Failed, std::make_shared<Error>(kind, message), userMessage,
                  plan_.entities.at(entity_).baseAddress};
}

CacheRefresh::Run::Ending CacheRefresh::Run::tooMuch() const
{
    return failure(QStringLiteral("OutOfBoundsException"),
                   QStringLiteral("The refresh passed its bounds of %1 records and %2 bytes of pages.")
                       .arg(owner_.maxRecords_)
                       .arg(owner_.maxBodyBytes_),
                   refreshMessages::tooMuch(owner_.maxRecords_, owner_.maxBodyBytes_));
}

std::optional<CacheRefresh::Run::Ending> CacheRefresh::Run::confirmShrink()
{
    // A server that drops the count header and sends short pages looks like
    // a complete, much smaller directory.
    if (cachedPeople_ < 100 || people_ * 2 >= cachedPeople_)
        return std::nullopt;
    // Nobody is asked in the background: the question waits for a refresh
    // the user starts.
    if (owner_.background_)
        return Ending{Outcome::Kept, nullptr, QString(), QString()};
    DialogSpec question;
    question.icon = DialogSpec::Icon::Caution;
    question.message = refreshMessages::shrinkQuestion(people_, cachedPeople_);
    question.buttons = {panelText("Replace"), panelText("Keep")};
    question.cancelButton = 1;
    if (platform().showDialog(question) == 0)
        return std::nullopt;
    return Ending{Outcome::Kept, nullptr, QString(), QString()};
}

std::optional<CacheRefresh::Run::Ending> CacheRefresh::Run::fetchAndImport(QNetworkAccessManager *connection)
{
    EntityFetcher::Options options;
    options.window = owner_.window_;
    options.maxInFlight = owner_.sideBySide_ ? 6 : 1;
    options.timeoutMs = owner_.timeoutMs_;
    options.maxWaitMs = kMaxWaitMs;
    EntityFetcher fetcher(connection, plan_, options, [this] { return nowMs(); });
    QEventLoop loop;
    fetcher_ = &fetcher;
    loop_ = &loop;
    const auto forget = qScopeGuard([this] {
        fetcher_ = nullptr;
        loop_ = nullptr;
    });
    QObject::connect(&fetcher, &EntityFetcher::pageReady, &loop, [this] { drain(); });
    QObject::connect(&writer_, &RefreshWriter::finished, &loop, [this](const WriterResult &r) { writerAnswered(r); });
    writer_.open();
    QObject::connect(&fetcher, &EntityFetcher::waitingChanged, &loop, [this](bool w) { showWaiting(w); });
    // Escape ends a wait for the network or the rate limit at once.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [this] {
        if (!ending_ && !done_ && owner_.escapePressedWhileWaiting()) {
            ending_ = Ending{Outcome::Cancelled, nullptr, QString(), QString()};
            loop_->quit();
        }
    });

    ending_ = beginEntity(0);
    if (!ending_ && !done_) {
        poll.start(ApiClient::kPollIntervalMs);
        loop.exec();
    }
    fetcher.stop();
    if (!ending_ && !done_)
        // The application left its event loops while a request waited.
        ending_ = Ending{Outcome::Interrupted, nullptr, QString(), QString()};
    return ending_;
}

void CacheRefresh::Run::writerAnswered(const WriterResult &result)
{
    if (ending_ || done_)
        return;
    if (result.job == WriterResult::Job::Open) {
        if (!result.ok())
            ending_ = Ending{Outcome::Failed, result.error, QString(), result.context};
        opened_ = result.ok();
        cachedPeople_ = result.people;
        if (opened_)
            owner_.countPeople(cachedPeople_);
        // Nothing is asked of the server for a file that cannot be written.
        if (opened_)
            fetcher_->start();
    } else if (result.job == WriterResult::Job::Import) {
        importing_ = false;
        ending_ = pageImported(result);
    }
    if (ending_ || done_)
        loop_->quit();
    else
        drain();
}

void CacheRefresh::Run::drain()
{
    if (draining_ || ending_ || done_ || !fetcher_ || !opened_ || importing_)
        return;
    draining_ = true;
    while (!ending_ && !done_ && !importing_) {
        std::optional<FetchedPage> page = fetcher_->takeNext();
        if (!page)
            break;
        ending_ = takePage(*page);
    }
    draining_ = false;
    if ((ending_ || done_) && loop_)
        loop_->quit();
}

void CacheRefresh::Run::showWaiting(bool waiting)
{
    if (entity_ < 0 || ending_ || done_)
        return;
    owner_.view_.recordCountText = waiting ? refreshMessages::waitingForRateLimit()
                                           : panelText("Loading: %1").arg(plan_.entities.at(entity_).entityKey);
    owner_.publish();
}

std::optional<CacheRefresh::Run::Ending> CacheRefresh::Run::beginEntity(int entity)
{
    entity_ = entity;
    announced_.reset();
    received_ = 0;
    newEntity_ = true;
    // A wait for the rate limit holds every entity: it stays shown.
    owner_.view_.recordCountText = fetcher_ && fetcher_->waitLeftMs() > 0
                                       ? refreshMessages::waitingForRateLimit()
                                       : panelText("Loading: %1").arg(plan_.entities.at(entity).entityKey);
    ++owner_.view_.progressValue;
    owner_.publish();
    if (owner_.escapePressed())
        return Ending{Outcome::Cancelled, nullptr, QString(), QString()};
    return std::nullopt;
}

std::optional<CacheRefresh::Run::Ending> CacheRefresh::Run::takePage(const FetchedPage &page)
{
    const QString &entityKey = plan_.entities.at(entity_).entityKey;
    if (page.rateLimitWaitSeconds > 0)
        return failure(QStringLiteral("HTTPException"),
                       QStringLiteral("The server asked to wait %1 seconds before the next request.")
                           .arg(page.rateLimitWaitSeconds),
                       refreshMessages::rateLimited(page.rateLimitWaitSeconds));
    const ApiResponse &r = page.response;
    switch (r.failure) {
    case ApiResponse::Failure::None: break;
    case ApiResponse::Failure::Cancelled: return Ending{Outcome::Cancelled, nullptr, QString(), QString()};
    case ApiResponse::Failure::Interrupted: return Ending{Outcome::Interrupted, nullptr, QString(), QString()};
    case ApiResponse::Failure::InvalidRequest:
        return failure(QStringLiteral("InvalidArgumentException"), r.errorMessage,
                       panelText("Invalid API username or token: %1").arg(r.errorMessage));
    case ApiResponse::Failure::TooLarge:
        return failure(QStringLiteral("OutOfBoundsException"), r.errorMessage,
                       refreshMessages::pageTooLarge(entityKey, ApiClient::kMaxBodyBytes));
    case ApiResponse::Failure::Network:
        return failure(QStringLiteral("NetworkException"), r.errorMessage,
                       panelText("Error conecting to %1. Please contact Veracross support.").arg(plan_.host));
    }
    const PageHeaders headers = PageHeaders::read(r.headers, platform().now());
    if (page.page == 1) {
        if (headers.refused(r.httpStatus))
            return Ending{Outcome::Refused, nullptr, QString(), QString()};
        announced_ = headers.totalCount;
    }
    if (!r.success())
        return failure(
            QStringLiteral("HTTPException"),
            QStringLiteral("The server answered page %1 with HTTP status %2.").arg(page.page).arg(r.httpStatus),
            refreshMessages::httpStatus(r.httpStatus));
    // Paging through an absurd total would hold the user for hours.
    if (announced_ && *announced_ > RequestTable::kMaxTotalCount)
        return failure(QStringLiteral("OutOfBoundsException"),
                       QStringLiteral("The server announced %1 records, more than the %2 a directory can hold.")
                           .arg(*announced_)
                           .arg(RequestTable::kMaxTotalCount),
                       QString());
    bodyBytes_ += r.body.size();
    owner_.lastBodyBytes_ = bodyBytes_;
    // What is held counts too: pages that came early, and the rows kept
    // for the search's snapshot.
    if (bodyBytes_ + fetcher_->heldBytes() + writer_.heldBytes() > owner_.maxBodyBytes_)
        return tooMuch();
    if (owner_.escapePressed())
        return Ending{Outcome::Cancelled, nullptr, QString(), QString()};
    importing_ = true;
    importingPage_ = page.page;
    writer_.importPage(entityKey, page.response.body, std::exchange(newEntity_, false));
    return std::nullopt;
}

std::optional<CacheRefresh::Run::Ending> CacheRefresh::Run::pageImported(const WriterResult &result)
{
    const QString &entityKey = plan_.entities.at(entity_).entityKey;
    if (!result.ok()) {
        if (!result.duplicateKey.isEmpty())
            return failure(QStringLiteral("PagingException"),
                           QStringLiteral("Page %1 repeats the record key %2 of an earlier record.")
                               .arg(importingPage_)
                               .arg(result.duplicateKey),
                           refreshMessages::duplicate(entityKey, result.duplicateKey));
        return Ending{Outcome::Failed, result.error, QString(),
                      result.context.isEmpty() ? plan_.entities.at(entity_).baseAddress : result.context};
    }
    const qsizetype records = result.records;
    received_ += records;
    records_ += records;
    if (RecordImport::isPeople(entityKey))
        people_ += records;
    if (records_ > owner_.maxRecords_)
        return tooMuch();
    fetcher_->taken(records);
    if (records < RequestTable::kPageSize)
        return endEntity();
    if (received_ > RequestTable::kMaxTotalCount)
        return failure(QStringLiteral("OutOfBoundsException"),
                       QStringLiteral("The server sent more than the %1 records a directory can hold.")
                           .arg(RequestTable::kMaxTotalCount),
                       QString());
    return std::nullopt;
}

std::optional<CacheRefresh::Run::Ending> CacheRefresh::Run::endEntity()
{
    const QString &entityKey = plan_.entities.at(entity_).entityKey;
    if (announced_ && *announced_ != received_)
        return failure(QStringLiteral("PagingException"),
                       QStringLiteral("The server announced %1 records and sent %2.").arg(*announced_).arg(received_),
                       refreshMessages::incomplete(entityKey, received_, *announced_));
    ++owner_.view_.progressValue;
    owner_.publish();
    if (entity_ + 1 < plan_.entities.size())
        return beginEntity(entity_ + 1);
    done_ = true;
    return std::nullopt;
}

std::optional<CacheRefresh::Run::Ending> CacheRefresh::Run::commit(qint64 &people)
{
    // On the writer's thread; the window keeps answering, and reads the old
    // cache until the commit.
    QEventLoop loop;
    std::optional<WriterResult> result;
    QObject::connect(&writer_, &RefreshWriter::finished, &loop, [&](const WriterResult &r) {
        if (r.job == WriterResult::Job::Commit) {
            result = r;
            loop.quit();
        }
    });
    const QDateTime now = platform().now();
    writer_.commit(formatRefreshTime(now), now);
    loop.exec();
    if (!result)
        return Ending{Outcome::Interrupted, nullptr, QString(), QString()};
    if (!result->ok())
        return Ending{Outcome::Failed, result->error, QString(), result->context};
    people = result->people;
    return std::nullopt;
}

CacheRefresh::Outcome CacheRefresh::refresh(const RefreshSettings &settings)
{
    const ApiBase api = ApiBase::current();
    if (!api.ok()) {
        lastFailure_ = api.error;
        if (!background_)
            platform().showMessage(api.error);
        return Outcome::NotStarted;
    }
    RefreshPlan plan = RefreshPlan::build(api, settings);
    // Not kept in memory beyond the refresh.
    const auto forgetAuthorization = qScopeGuard([&plan] { plan.forgetAuthorization(); });

    auto running = std::make_unique<RunningScope>(running_);
    lastRunFailed_ = false;
    // Counted again when the writer opens the file.
    cachedPeople_ = -1;
    if (!background_)
        platform().resetEscape();
    // A note of the automatic refresh is about an earlier run.
    note_.clear();
    noteDetail_.clear();

    view_.dataCacheText = lastCachedText();
    view_.dataCacheDetail.clear();
    // The count stays as shown until the first entity is announced; counting
    // again here would read every row.
    view_.cancelText = panelText("Press Esc to cancel");
    view_.updateEnabled = false;
    view_.busy = true;
    view_.progressValue = 0;
    // Two steps per entity (started, imported), so the bar is full exactly at the end.
    view_.progressMaximum = 2 * int(plan.entities.size());
    publish();

    qint64 people = 0;
    std::optional<Run::Ending> ending;
    {
        Run run(*this, plan, *context_.db);
        run_ = &run;
        const auto forgetRun = qScopeGuard([this] {
            run_ = nullptr;
            stopping_ = false;
            stopOutcome_ = Outcome::Interrupted;
        });
        ending = run.fetchAndImport(context_.network);
        if (!ending && stopping_)
            ending = Run::Ending{stopOutcome_, nullptr, QString(), QString()};
        if (!ending)
            ending = run.confirmShrink();
        // A quit while the question was up: its answer does not count.
        if (stopping_)
            ending = Run::Ending{stopOutcome_, nullptr, QString(), QString()};
        if (!ending)
            ending = run.commit(people);
    }
    running.reset();
    if (ending && background_) {
        backgroundEnded(ending->outcome, ending->error, ending->userMessage, ending->context);
        return ending->outcome;
    }
    if (ending) {
        switch (ending->outcome) {
        case Outcome::Cancelled: userCancels(); break;
        case Outcome::Refused:
            platform().showMessage(panelText("Invalid API username or token. Please confirm these values."));
            userCancels();
            break;
        case Outcome::Kept:
            showIdle(false);
            view_.cancelText = refreshMessages::kept(cachedPeople_);
            publish();
            break;
        case Outcome::Interrupted:
            // The application is quitting; keep the old cache and say nothing.
            showIdle(false);
            break;
        default:
            showIdle(true);
            if (!ending->userMessage.isEmpty())
                platform().showMessage(ending->userMessage);
            reportError(ending->error->className(), ending->context, kLocation, ending->error.get());
            break;
        }
        return ending->outcome;
    }

    // Completed: the new cache, its snapshot and its time are in place, and
    // the writer has moved the cache generation on.
    countPeople(people);
    showIdle(false);
    Q_EMIT completed(int(people), settings.setupDone);
    return Outcome::Completed;
}

void CacheRefresh::backgroundEnded(Outcome outcome, const std::shared_ptr<const Error> &error,
                                   const QString &userMessage, const QString &context)
{
    switch (outcome) {
    case Outcome::Kept:
        showIdle(false);
        view_.cancelText = refreshMessages::kept(cachedPeople_);
        publish();
        break;
    case Outcome::Failed:
        lastFailure_ = userMessage.isEmpty() && error ? error->message() : userMessage;
        showIdle(true);
        // The server or the network let the refresh down: the schedule
        // tries again and the status strip says so. Anything else is a
        // fault of the program or its file, reported as any other.
        if (error && !isServerFailure(error->className()))
            reportError(error->className(), context, kLocation, error.get());
        break;
    default:
        // Cancelled, refused or interrupted: the old cache, and no
        // "Canceled", which is for a cancel the user asked for.
        showIdle(false);
        break;
    }
}

bool CacheRefresh::isServerFailure(const QString &kind)
{
    static const QStringList kinds = {QStringLiteral("NetworkException"), QStringLiteral("InvalidArgumentException"),
                                      QStringLiteral("HTTPException"), QStringLiteral("PagingException"),
                                      QStringLiteral("OutOfBoundsException")};
    return kinds.contains(kind);
}

void CacheRefresh::stopForQuit()
{
    if (!running_)
        return;
    stopping_ = true;
    stopOutcome_ = Outcome::Interrupted;
    if (run_)
        run_->stop(Outcome::Interrupted);
}

void CacheRefresh::cancelBackground()
{
    if (!running_ || !background_ || stopping_)
        return;
    stopping_ = true;
    stopOutcome_ = Outcome::Cancelled;
    if (run_)
        run_->stop(Outcome::Cancelled);
}

void CacheRefresh::userCancels()
{
    // The refresh has dropped its rows: the cache is the one from before.
    view_.dataCacheText = lastCached(panelText("Canceled"));
    view_.recordCountText = keptCountText();
    setIdleView();
    publish();
}

} // namespace dw
