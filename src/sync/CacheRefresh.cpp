#include "sync/CacheRefresh.h"

#include "app/App.h"
#include "app/Errors.h"
#include "app/Platform.h"
#include "app/SecureMemory.h"
#include "store/CacheGeneration.h"
#include "store/Database.h"
#include "sync/ApiClient.h"
#include "sync/RecordImport.h"
#include "sync/StagedCache.h"
#include "sync/RefreshMessages.h"
#include "sync/RefreshTime.h"
#include "sync/RequestTable.h"
#include "ui/main/Window1.h"
#include "ui/setup/SetupWindow.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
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

// A failure the user is told about in a message box (when it has a text)
// and that is reported once; the old cache stays.
struct RefreshFailure {
    Error error;
    QString userMessage;
    QString baseAddress;
};

// Escape at a test point or during a wait; the old cache stays.
struct RefreshCancelled {};
// Credentials or school refused on an entity's first page.
struct RefreshRefused {};
// The application left its event loops while a request waited.
struct RequestInterrupted {};

// Rate limits: the longest pause the refresh takes, how often one page may
// be asked to wait, and the pause when a 429 names none.
constexpr qint64 kMaxWaitSeconds = 60;
constexpr int kMaxRateLimitRetries = 3;
constexpr qint64 kDefaultRateLimitSeconds = 5;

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

void showStatusText(QLabel *label, const QString &text, const QLabel *leftNeighbour)
{
    label->setText(text);
    QVariant home = label->property("dwLaidOut");
    if (!home.isValid()) {
        home = label->geometry();
        label->setProperty("dwLaidOut", home);
    }
    const QRect place = home.toRect();
    const int needed = label->fontMetrics().horizontalAdvance(text) + 2 * label->margin() + 4;
    int left = place.right() + 1 - needed;
    if (leftNeighbour) {
        const int neighbourEnd = leftNeighbour->x() + leftNeighbour->margin() +
                                 leftNeighbour->fontMetrics().horizontalAdvance(leftNeighbour->text());
        left = qMax(left, neighbourEnd + 12);
    }
    label->setGeometry(QRect(QPoint(qMin(left, place.left()), place.top()), place.bottomRight()));
}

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
        refresh = new CacheRefresh(qApp);
    return *refresh;
}

void CacheRefresh::publish()
{
    Q_EMIT viewChanged();
}

void CacheRefresh::run()
{
    // The Update button is disabled meanwhile; this also stops code that
    // would start a second refresh inside the first one's network wait.
    if (running_)
        return;
    if (!App().mainWindow().HasAllRequiredPrefs()) {
        platform().showMessage(panelText("Missing Required Prefs"));
        outcome_ = Outcome::NotStarted;
        return;
    }
    outcome_ = refresh();
    Q_EMIT finished(outcome_);
}

void CacheRefresh::setIdleView()
{
    view_.busy = false;
    view_.progressValue = 0;
    view_.updateEnabled = true;
    view_.cancelText.clear();
}

QString CacheRefresh::lastCachedText() const
{
    if (running_)
        return lastCached(panelText("Sync in progress"));
    const QString stamp = App().GetPref(kTimestampKey);
    return lastCached(lastRunFailed_ ? refreshMessages::failedStamp(stamp) : stamp);
}

CacheRefresh::Outcome CacheRefresh::refresh()
{
    const ApiBase api = ApiBase::current();
    if (!api.ok()) {
        platform().showMessage(api.error);
        return Outcome::NotStarted;
    }

    std::optional<RunningScope> running(std::in_place, running_);
    lastRunFailed_ = false;
    platform().resetEscape();
    Database &db = App().DB;
    QPointer<Window1> main(&App().mainWindow());

    view_.dataCacheText = lastCached(panelText("Sync in progress"));
    // What the main window shows already; counting again would read every row.
    view_.recordCountText = main->RecordCountLabel->text();
    view_.cancelText = panelText("Press Esc to cancel");
    view_.updateEnabled = false;
    view_.busy = true;
    view_.progressValue = 0;
    showStatusText(main->DataCacheLabel, view_.dataCacheText, main->RecordCountLabel);

    const QList<RequestEntry> table = RequestTable::build(
        {App().GetPref(QStringLiteral("fac_staff_api_roles")), App().GetPref(QStringLiteral("student_options")),
         App().GetPref(QStringLiteral("parent_options")), App().GetPref(QStringLiteral("alumni_options")),
         App().GetPref(QStringLiteral("alumni_grad_year"))});
    // Two steps per entity (started, imported), so the bar is full exactly at the end.
    view_.progressMaximum = 2 * int(table.size());
    publish();

    const QString token = App().GetAPIToken();
    // The rows of this run; whatever ends it early drops them, and the
    // cache tables were never touched.
    std::optional<StagedCache> staged;
    QString context;   // the statement or address a failure report names
    QString entityKey; // the entity being worked on
    bool importing = false;
    qint64 people = 0;

    const auto discard = [&] { staged.reset(); };
    const auto restoreIdle = [&](bool failed) {
        discard();
        running.reset();
        lastRunFailed_ = failed;
        setIdleView();
        view_.dataCacheText = lastCachedText();
        view_.recordCountText = personRecords(main ? main->GetCachedRecordCount() : 0);
        if (main)
            showStatusText(main->DataCacheLabel, view_.dataCacheText, main->RecordCountLabel);
        publish();
    };
    const auto checkEscape = [] {
        if (platform().escapePressed())
            throw RefreshCancelled{};
    };

    try {
        // A file that cannot be written fails now, not after every page
        // has been fetched.
        context = QStringLiteral("BEGIN IMMEDIATE;");
        Transaction(db).rollback();
        staged.emplace(db, context);

        RecordImport import(db, RecordImport::Into::Staging);
        // Seconds the server asked to wait before the next request.
        qint64 pendingWait = 0;
        for (const RequestEntry &entry : table) {
            entityKey = entry.entityKey;
            const QString loading = panelText("Loading: %1").arg(entityKey);
            view_.recordCountText = loading;
            ++view_.progressValue;
            publish();
            checkEscape();

            const QString base = api.address + u'/' + App().GetPref(QStringLiteral("short_code")) +
                                 QStringLiteral("/v2/") + entry.endpoint;
            context = base;
            QByteArray authorization = basicAuthorization(App().GetPref(QStringLiteral("api_username")), token);
            // Not kept in memory beyond this entity's requests.
            const auto forgetAuthorization = qScopeGuard([&authorization] { wipeBytes(authorization); });
            ApiClient client(main ? main->URLConnection1 : nullptr, timeoutMs_,
                             [] { return platform().escapePressedWhileWaiting(); });
            const auto fail = [&](const QString &kind, const QString &message, const QString &userMessage) {
                return RefreshFailure{Error(kind, message), userMessage, base};
            };
            const auto pause = [&](qint64 seconds) {
                if (seconds > kMaxWaitSeconds)
                    throw fail(
                        QStringLiteral("HTTPException"),
                        QStringLiteral("The server asked to wait %1 seconds before the next request.").arg(seconds),
                        refreshMessages::rateLimited(seconds));
                const ApiClient::Pause done = client.pause(seconds * 1000, [&](int left) {
                    view_.recordCountText = refreshMessages::waiting(entityKey, left);
                    publish();
                });
                if (done == ApiClient::Pause::Cancelled)
                    throw RefreshCancelled{};
                if (done == ApiClient::Pause::Interrupted)
                    throw RequestInterrupted{};
                view_.recordCountText = loading;
                publish();
            };
            // One page, waiting as the server's rate limit asks; any answer
            // with an HTTP status is returned for the caller to judge.
            const auto fetch = [&](qint64 page, PageHeaders &headers) {
                for (int retry = 0;; ++retry) {
                    if (pendingWait > 0) {
                        pause(pendingWait);
                        pendingWait = 0;
                    }
                    ApiResponse r = client.get(base + QStringLiteral("&page=") + QString::number(page), authorization);
                    switch (r.failure) {
                    case ApiResponse::Failure::None: break;
                    case ApiResponse::Failure::Cancelled: throw RefreshCancelled{};
                    case ApiResponse::Failure::Interrupted: throw RequestInterrupted{};
                    case ApiResponse::Failure::InvalidRequest:
                        throw fail(QStringLiteral("InvalidArgumentException"), r.errorMessage,
                                   panelText("Invalid API username or token: %1").arg(r.errorMessage));
                    case ApiResponse::Failure::TooLarge:
                        throw fail(QStringLiteral("OutOfBoundsException"), r.errorMessage,
                                   refreshMessages::pageTooLarge(entityKey, ApiClient::kMaxBodyBytes));
                    case ApiResponse::Failure::Network:
                        throw fail(QStringLiteral("NetworkException"), r.errorMessage,
                                   panelText("Error conecting to %1. Please contact Veracross support.").arg(api.host));
                    }
                    headers = PageHeaders::read(r.headers, platform().now());
                    if (r.httpStatus == 429 && retry < kMaxRateLimitRetries) {
                        pendingWait = headers.retryAfterSeconds.value_or(
                            headers.rateLimitResetSeconds.value_or(kDefaultRateLimitSeconds));
                        continue;
                    }
                    if (r.success() && headers.rateLimitRemaining == 0)
                        pendingWait = headers.rateLimitResetSeconds.value_or(0);
                    return r;
                }
            };

            // Pages follow one another while they come full, past the total
            // announced if need be; the total is checked at the end.
            import.startEntity();
            std::optional<qint64> announced;
            qint64 received = 0;
            for (qint64 page = 1;; ++page) {
                if (page > 1)
                    checkEscape();
                PageHeaders headers;
                ApiResponse r = fetch(page, headers);
                if (page == 1) {
                    if (headers.refused(r.httpStatus))
                        throw RefreshRefused{};
                    announced = headers.totalCount;
                }
                if (!r.success())
                    throw fail(
                        QStringLiteral("HTTPException"),
                        QStringLiteral("The server answered page %1 with HTTP status %2.").arg(page).arg(r.httpStatus),
                        refreshMessages::httpStatus(r.httpStatus));
                // Paging through an absurd total would hold the user for hours.
                if (announced && *announced > RequestTable::kMaxTotalCount)
                    throw Error(
                        QStringLiteral("OutOfBoundsException"),
                        QStringLiteral("The server announced %1 records, more than the %2 a directory can hold.")
                            .arg(*announced)
                            .arg(RequestTable::kMaxTotalCount));
                checkEscape();
                qsizetype records = 0;
                importing = true;
                try {
                    records = import.importPage(entityKey, r.body);
                } catch (const DuplicateRecordException &e) {
                    throw fail(QStringLiteral("PagingException"),
                               QStringLiteral("Page %1 repeats the record key %2 of an earlier record.")
                                   .arg(page)
                                   .arg(e.key()),
                               refreshMessages::duplicate(entityKey, e.key()));
                }
                importing = false;
                r.body = QByteArray();
                received += records;
                if (records < RequestTable::kPageSize)
                    break;
                if (received > RequestTable::kMaxTotalCount)
                    throw Error(QStringLiteral("OutOfBoundsException"),
                                QStringLiteral("The server sent more than the %1 records a directory can hold.")
                                    .arg(RequestTable::kMaxTotalCount));
            }
            if (announced && *announced != received)
                throw fail(QStringLiteral("PagingException"),
                           QStringLiteral("The server announced %1 records and sent %2.").arg(*announced).arg(received),
                           refreshMessages::incomplete(entityKey, received, *announced));
            ++view_.progressValue;
            publish();
        }

        people = staged->replaceCache(context);
        staged.reset();
        bumpCacheGeneration();
    } catch (const RefreshCancelled &) {
        discard();
        running.reset();
        userCancels();
        return Outcome::Cancelled;
    } catch (const RefreshRefused &) {
        discard();
        running.reset();
        platform().showMessage(panelText("Invalid API username or token. Please confirm these values."));
        userCancels();
        return Outcome::Refused;
    } catch (const RequestInterrupted &) {
        // The application is quitting; keep the old cache and say nothing.
        restoreIdle(false);
        return Outcome::Interrupted;
    } catch (const RefreshFailure &failure) {
        restoreIdle(true);
        if (!failure.userMessage.isEmpty())
            platform().showMessage(failure.userMessage);
        App().HandleError(failure.error.className(), failure.baseAddress, kLocation, &failure.error);
        return Outcome::Failed;
    } catch (const DatabaseException &e) {
        // A failed insert is reported with its statement, as every database failure is.
        if (importing)
            context = RecordImport::insertStatement(entityKey, RecordImport::Into::Staging);
        restoreIdle(true);
        App().HandleError(e.className(), context, kLocation, &e);
        return Outcome::Failed;
    } catch (const Error &e) {
        restoreIdle(true);
        App().HandleError(e.className(), context, kLocation, &e);
        return Outcome::Failed;
    } catch (const std::exception &e) {
        restoreIdle(true);
        const Error wrapped = Error::fromStd(e);
        App().HandleError(wrapped.className(), context, kLocation, &wrapped);
        return Outcome::Failed;
    }

    // Completed: the new cache is in place.
    running.reset();
    setIdleView();
    App().SetPref(kTimestampKey, formatRefreshTime(platform().now()));
    view_.dataCacheText = lastCachedText();
    const int count = int(people);
    view_.recordCountText = personRecords(count);
    if (main) {
        main->RecordCountLabel->setText(view_.recordCountText);
        showStatusText(main->DataCacheLabel, view_.dataCacheText, main->RecordCountLabel);
        if (count >= 1) {
            if (!isTrue(App().GetPref(QStringLiteral("setup_done")))) {
                if (SetupWindow *setup = App().setupWindowIfOpen())
                    setup->PushButton2->setEnabled(true);
            }
            main->SearchComboBox->setEnabled(true);
            main->SearchComboBox->setFocus();
        }
    }
    publish();
    return Outcome::Completed;
}

void CacheRefresh::userCancels()
{
    // The refresh has dropped its rows: the cache is the one from before.
    view_.dataCacheText = lastCached(panelText("Canceled"));
    view_.recordCountText = personRecords(App().hasMainWindow() ? App().mainWindow().GetCachedRecordCount() : 0);
    setIdleView();
    if (App().hasMainWindow()) {
        Window1 &main = App().mainWindow();
        main.RecordCountLabel->setText(view_.recordCountText);
        showStatusText(main.DataCacheLabel, view_.dataCacheText, main.RecordCountLabel);
    }
    publish();
}

} // namespace dw
