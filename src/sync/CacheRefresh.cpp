#include "sync/CacheRefresh.h"

#include "app/App.h"
#include "app/Errors.h"
#include "app/Platform.h"
#include "app/SecureMemory.h"
#include "store/CacheGeneration.h"
#include "store/Database.h"
#include "store/PrefStore.h"
#include "sync/ApiClient.h"
#include "sync/RecordImport.h"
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
#include <QToolButton>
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
const QStringList kDeletes = {QStringLiteral("delete from people"), QStringLiteral("delete from courses"),
                              QStringLiteral("delete from classes")};

// A request that got no answer; ends the refresh like any other failure.
struct RequestFailure {
    ApiResponse::Failure kind;
    QString message;
    QString baseAddress;
};

// The application left its event loops while a request waited.
struct RequestInterrupted {};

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

// Preferences written by other windows while the refresh waited on the
// network went into its transaction; a rollback must not take them along.
void rollbackKeepingPrefs(Transaction &transaction)
{
    PrefStore &prefs = App().prefs();
    QList<QPair<QString, std::optional<QString>>> written;
    for (const auto &[key, defaultValue] : PrefStore::defaults(false))
        written.append({key, prefs.tryGet(key)});
    transaction.rollback();
    for (const auto &[key, value] : std::as_const(written)) {
        if (value && prefs.tryGet(key) != value)
            App().SetPref(key, *value);
    }
}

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

CacheRefresh::Outcome CacheRefresh::refresh()
{
    const ApiBase api = ApiBase::current();
    if (!api.ok()) {
        platform().showMessage(api.error);
        return Outcome::NotStarted;
    }

    std::optional<RunningScope> running(std::in_place, running_);
    platform().resetEscape();
    Database &db = App().DB;
    QPointer<Window1> main(&App().mainWindow());

    view_.dataCacheText = lastCached(panelText("Sync in progress"));
    view_.recordCountText = personRecords(main->GetCachedRecordCount());
    view_.cancelText = panelText("Press Esc to cancel");
    view_.updateEnabled = false;
    view_.busy = true;
    view_.progressValue = 0;
    main->DataCacheLabel->setText(view_.dataCacheText);

    const QList<RequestEntry> table = RequestTable::build(
        {App().GetPref(QStringLiteral("fac_staff_api_roles")), App().GetPref(QStringLiteral("student_options")),
         App().GetPref(QStringLiteral("parent_options")), App().GetPref(QStringLiteral("alumni_options")),
         App().GetPref(QStringLiteral("alumni_grad_year"))});
    // Two steps per entity (started, imported), so the bar is full exactly at the end.
    view_.progressMaximum = 2 * int(table.size());
    publish();

    const QString token = App().GetAPIToken();
    std::optional<Transaction> transaction;
    QString context;   // the statement or address a failure report names
    QString entityKey; // the entity being worked on
    bool importing = false;

    // A cancel or a refusal leaves the tables empty (the user asked for the
    // old cache to go): empty them again inside the transaction and commit.
    const auto discard = [&] {
        for (const QString &sql : kDeletes)
            db.execute(sql);
        transaction->commit();
        bumpCacheGeneration();
    };
    const auto restoreIdle = [&] {
        if (transaction && transaction->active()) {
            try {
                rollbackKeepingPrefs(*transaction);
            } catch (const DatabaseException &e) {
                App().HandleError(e.className(), QStringLiteral("ROLLBACK;"), kLocation, &e);
            }
        }
        bumpCacheGeneration();
        setIdleView();
        view_.dataCacheText = lastCached(App().GetPref(kTimestampKey));
        view_.recordCountText = personRecords(main ? main->GetCachedRecordCount() : 0);
        if (main)
            main->DataCacheLabel->setText(view_.dataCacheText);
        running.reset();
        publish();
    };

    try {
        context = QStringLiteral("BEGIN IMMEDIATE;");
        transaction.emplace(db);
        for (const QString &sql : kDeletes) {
            context = sql;
            db.execute(sql);
        }
        bumpCacheGeneration();

        RecordImport import(db);
        PageHeaders headers;
        QList<QByteArray> pages;
        for (const RequestEntry &entry : table) {
            entityKey = entry.entityKey;
            view_.recordCountText = panelText("Loading: %1").arg(entityKey);
            ++view_.progressValue;
            publish();
            if (platform().escapePressed()) {
                discard();
                running.reset();
                userCancels();
                return Outcome::Cancelled;
            }

            const QString base = api.address + u'/' + App().GetPref(QStringLiteral("short_code")) +
                                 QStringLiteral("/v2/") + entry.endpoint;
            context = base;
            QByteArray authorization = basicAuthorization(App().GetPref(QStringLiteral("api_username")), token);
            // Not kept in memory beyond this entity's requests.
            const auto forgetAuthorization = qScopeGuard([&authorization] { wipeBytes(authorization); });
            ApiClient client(main ? main->URLConnection1 : nullptr, timeoutMs_);
            const auto fetch = [&](qint64 page) {
                ApiResponse r = client.get(base + QStringLiteral("&page=") + QString::number(page), authorization);
                if (r.failure == ApiResponse::Failure::Interrupted)
                    throw RequestInterrupted{};
                if (!r.ok())
                    throw RequestFailure{r.failure, r.errorMessage, base};
                return r;
            };

            pages.clear();
            ApiResponse first = fetch(1);
            pages.append(std::move(first.body));
            headers.read(first.headers);
            if (headers.refused()) {
                discard();
                running.reset();
                platform().showMessage(panelText("Invalid API username or token. Please confirm these values."));
                userCancels();
                return Outcome::Refused;
            }

            // Paging through an absurd total would hold the user for hours.
            if (headers.totalCount > RequestTable::kMaxTotalCount)
                throw Error(QStringLiteral("OutOfBoundsException"),
                            QStringLiteral("The server announced %1 records, more than the %2 a directory can hold.")
                                .arg(headers.totalCount)
                                .arg(RequestTable::kMaxTotalCount));
            const qint64 pageTotal = RequestTable::pageTotal(headers.totalCount);
            if (RequestTable::kPageSize < headers.totalCount) {
                for (qint64 page = 2; page <= pageTotal; ++page) {
                    // Also between requests: a server announcing a huge total
                    // must not hold the user for thousands of pages.
                    if (platform().escapePressed()) {
                        discard();
                        running.reset();
                        userCancels();
                        return Outcome::Cancelled;
                    }
                    pages.append(fetch(page).body);
                }
            }

            for (QByteArray &body : pages) {
                if (platform().escapePressed()) {
                    discard();
                    running.reset();
                    userCancels();
                    return Outcome::Cancelled;
                }
                importing = true;
                import.importPage(entityKey, body);
                importing = false;
                body = QByteArray();
            }
            pages.clear();
            bumpCacheGeneration();
            ++view_.progressValue;
            publish();
        }

        context = QStringLiteral("COMMIT;");
        transaction->commit();
        bumpCacheGeneration();
    } catch (const RequestInterrupted &) {
        // The application is quitting; keep the old cache and say nothing.
        restoreIdle();
        return Outcome::Interrupted;
    } catch (const RequestFailure &failure) {
        restoreIdle();
        if (failure.kind == ApiResponse::Failure::InvalidRequest) {
            platform().showMessage(panelText("Invalid API username or token: %1").arg(failure.message));
            const InvalidArgumentException error(failure.message);
            App().HandleError(error.className(), failure.baseAddress, kLocation, &error);
        } else {
            platform().showMessage(panelText("Error conecting to %1. Please contact Veracross support.").arg(api.host));
            const NetworkException error(failure.message);
            App().HandleError(error.className(), failure.baseAddress, kLocation, &error);
        }
        return Outcome::Failed;
    } catch (const DatabaseException &e) {
        // A failed insert is reported with its statement, as every database failure is.
        if (importing)
            context = RecordImport::insertStatement(entityKey);
        restoreIdle();
        App().HandleError(e.className(), context, kLocation, &e);
        return Outcome::Failed;
    } catch (const Error &e) {
        restoreIdle();
        App().HandleError(e.className(), context, kLocation, &e);
        return Outcome::Failed;
    } catch (const std::exception &e) {
        restoreIdle();
        const Error wrapped = Error::fromStd(e);
        App().HandleError(wrapped.className(), context, kLocation, &wrapped);
        return Outcome::Failed;
    }

    // Completed: the new cache is in place.
    setIdleView();
    App().SetPref(kTimestampKey, formatRefreshTime(platform().now()));
    view_.dataCacheText = lastCached(App().GetPref(kTimestampKey));
    const int count = main ? main->GetCachedRecordCount() : 0;
    view_.recordCountText = personRecords(count);
    if (main) {
        main->DataCacheLabel->setText(view_.dataCacheText);
        main->RecordCountLabel->setText(view_.recordCountText);
        if (count >= 1) {
            if (!isTrue(App().GetPref(QStringLiteral("setup_done")))) {
                if (SetupWindow *setup = App().setupWindowIfOpen())
                    setup->PushButton2->setEnabled(true);
            }
            main->SearchComboBox->setEnabled(true);
            main->SearchComboBox->setFocus();
        }
    }
    running.reset();
    publish();
    return Outcome::Completed;
}

void CacheRefresh::userCancels()
{
    Database &db = App().DB;
    for (const QString &sql : kDeletes) {
        try {
            db.execute(sql);
        } catch (const DatabaseException &e) {
            App().HandleError(e.className(), sql, QStringLiteral("APIContainerControl.UserCancels"), &e);
        }
    }
    bumpCacheGeneration();

    view_.dataCacheText = lastCached(panelText("Canceled"));
    view_.recordCountText = personRecords(0);
    setIdleView();
    if (App().hasMainWindow()) {
        Window1 &main = App().mainWindow();
        main.DataCacheLabel->setText(view_.dataCacheText);
        main.RecordCountLabel->setText(view_.recordCountText);
        main.SearchComboBox->setEnabled(false);
        main.ShowRecordKind(Window1::RecordKind::Course);
        main.BevelButtonRecord->setEnabled(false);
        for (QToolButton *button :
             {main.BevelButtonCopy, main.BevelButtonEmail, main.BevelButtonPortal, main.BevelButtonIAM})
            button->setEnabled(false);
    }
    publish();
}

} // namespace dw
