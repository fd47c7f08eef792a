#include "sync/RefreshWriter.h"

#include "base/ErrorReporting.h"
#include "search/SnapshotBuilder.h"
#include "search/SnapshotStore.h"
#include "store/CacheGeneration.h"
#include "store/Database.h"
#include "store/Directory.h"
#include "store/DirectoryTag.h"
#include "store/PrefStore.h"
#include "sync/RecordImport.h"

#include <QList>
#include <QLoggingCategory>
#include <QPair>
#include <QScopeGuard>
#include <atomic>
#include <optional>

namespace dw {

namespace {

Q_LOGGING_CATEGORY(lcWriter, "dirkwell.refresh")

const QStringList kCacheTables = {QStringLiteral("people"), QStringLiteral("courses"), QStringLiteral("classes")};
const QString kTimestampKey = QStringLiteral("last_data_cache_timestamp");

std::atomic<bool> g_snapshotInRefresh{true};

std::shared_ptr<const Error> copyOf(const std::exception &e)
{
    if (const auto *db = dynamic_cast<const DatabaseException *>(&e))
        return std::make_shared<DatabaseException>(*db);
    if (const auto *error = dynamic_cast<const Error *>(&e))
        return std::make_shared<Error>(*error);
    return std::make_shared<Error>(Error::fromStd(e));
}

// What a failed step names in its report: the statement that failed, or for
// a failure before any statement ran, the first one the step would run.
QString failedStatement(const std::exception &e, const QString &firstStatement)
{
    const auto *db = dynamic_cast<const DatabaseException *>(&e);
    return db && !db->sql().isEmpty() ? db->sql() : firstStatement;
}

const QString kCountPeople = QStringLiteral("SELECT count(*) FROM people");

} // namespace

const QString RefreshWriter::kUtcKey = QStringLiteral("last_data_cache_utc");

// The refresh's side of the owner's writer; touched on the writer's thread
// only, apart from `held`.
struct RefreshWriter::State {
    Directory::Writer *writer = nullptr;
    std::optional<Transaction> transaction;
    std::optional<RecordImport> import;
    std::optional<search::SnapshotRows> rows;
    QList<QPair<QString, QString>> prefs;
    std::atomic<qint64> held{0};

    Database &db() { return writer->db(); }

    WriterResult open(Directory::Writer &w)
    {
        writer = &w;
        WriterResult r;
        r.job = WriterResult::Job::Open;
        try {
            Database &d = db();
            Statement count = d.prepare(kCountPeople);
            if (count.step())
                r.people = count.text(0).toLongLong();
            count = Statement();
            transaction.emplace(d);
            w.busyWithRefresh = true;
            // Rows this refresh writes clear no tag: the commit writes the
            // new one, and the triggers come back before it.
            dropChangeTriggers(d);
            emptyTables(d);
            import.emplace(d);
            if (g_snapshotInRefresh) {
                rows.emplace();
                import->setSnapshotRows(&*rows);
            }
        } catch (const std::exception &e) {
            r.error = copyOf(e);
            r.context = failedStatement(e, kCountPeople);
            rollback();
        }
        return r;
    }

    WriterResult importPage(const QString &entityKey, const QByteArray &body, bool newEntity)
    {
        WriterResult r;
        r.job = WriterResult::Job::Import;
        try {
            if (newEntity)
                import->startEntity();
            r.records = import->importPage(entityKey, body);
        } catch (const DuplicateRecordException &e) {
            r.error = copyOf(e);
            r.duplicateKey = e.key();
        } catch (const DatabaseException &e) {
            // A failed insert is reported with its statement, as every database failure is.
            r.error = copyOf(e);
            r.context = failedStatement(e, RecordImport::insertStatement(entityKey));
        } catch (const search::SnapshotTooLarge &) {
            // The search refuses such a directory anyway; the rows still go in.
            dropRows();
        } catch (const std::exception &e) {
            r.error = copyOf(e);
        }
        if (rows)
            held = qint64(rows->memoryBytes());
        return r;
    }

    WriterResult commit(const QString &stamp, const QDateTime &when)
    {
        WriterResult r;
        r.job = WriterResult::Job::Commit;
        try {
            import.reset();
            Database &d = db();
            Statement count = d.prepare(kCountPeople);
            if (count.step())
                r.people = count.text(0).toLongLong();
            count = Statement();
            // Built from the rows as they were written, before the lock is
            // needed by anyone but this refresh.
            std::optional<search::snapshotstore::Frames> frames;
            if (rows) {
                try {
                    r.snapshot = rows->build();
                    if (r.snapshot)
                        frames = search::snapshotstore::compress(*r.snapshot);
                } catch (const std::exception &e) {
                    // The next load rebuilds it from the rows.
                    qCInfo(lcWriter, "no search snapshot with this refresh: %s", e.what());
                    r.snapshot.reset();
                }
                dropRows();
            }
            createChangeTriggers(d);
            r.tag = writeDirectoryTag(d);
            if (frames)
                search::snapshotstore::store(d, *frames, r.tag);
            frames.reset();
            // The time goes with the rows: a quit after the commit keeps both.
            d.execute(PrefStore::kReplace, {kTimestampKey, stamp});
            d.execute(PrefStore::kReplace, {kUtcKey, when.toUTC().toString(Qt::ISODate)});
            transaction->commit();
            transaction.reset();
            writer->busyWithRefresh = false;
            prefs.clear();
        } catch (const std::exception &e) {
            r.error = copyOf(e);
            r.context = failedStatement(e, kCountPeople);
            r.snapshot.reset();
            r.tag.clear();
            rollback();
            return r;
        }
        writer->checkpoint();
        return r;
    }

    // False when the preference could not be written.
    std::optional<DatabaseException> setPref(const QString &key, const QString &value)
    {
        if (transaction)
            prefs.append({key, value});
        return write(key, value);
    }

    std::optional<DatabaseException> close()
    {
        import.reset();
        dropRows();
        return rollback();
    }

    void dropRows()
    {
        if (import)
            import->setSnapshotRows(nullptr);
        rows.reset();
        held = 0;
    }

    // The old rows are freed without secure_delete: they are no more secret
    // than the new rows in the same encrypted file, and overwriting every
    // freed page made up much of the refresh. Preferences keep it.
    static void emptyTables(Database &d)
    {
        std::optional<QString> secureDelete;
        {
            Statement current = d.prepare(QStringLiteral("PRAGMA secure_delete;"));
            if (current.step())
                secureDelete = current.text(0);
        }
        d.execute(QStringLiteral("PRAGMA secure_delete = OFF;"));
        const auto restore = qScopeGuard([&] {
            if (!secureDelete)
                return;
            try {
                d.execute(QStringLiteral("PRAGMA secure_delete = %1;").arg(secureDelete->toInt() ? 1 : 0));
            } catch (const DatabaseException &) {
                // A connection that cannot take a pragma is closed by its owner.
            }
        });
        for (const QString &table : kCacheTables)
            d.execute(QStringLiteral("delete from ") + table);
    }

    // Back to the cache from before; the preferences written meanwhile are
    // written again on their own.
    std::optional<DatabaseException> rollback() noexcept
    {
        if (!transaction)
            return std::nullopt;
        try {
            transaction->rollback();
        } catch (const DatabaseException &) {
            // Closing the connection ends the transaction all the same.
        }
        transaction.reset();
        if (writer)
            writer->busyWithRefresh = false;
        std::optional<DatabaseException> failed;
        const QList<QPair<QString, QString>> again = std::exchange(prefs, {});
        for (const auto &[key, value] : again) {
            if (auto e = write(key, value); e && !failed)
                failed = e;
        }
        return failed;
    }

    std::optional<DatabaseException> write(const QString &key, const QString &value) noexcept
    {
        try {
            db().execute(PrefStore::kReplace, {key, value});
        } catch (const DatabaseException &e) {
            return e;
        }
        return std::nullopt;
    }
};

RefreshWriter::RefreshWriter(const QString &file, const SecretBytes &key, QObject *parent)
    : QObject(parent)
    , owner_(Directory::of(file, key))
    , state_(std::make_shared<State>())
{
    qRegisterMetaType<WriterResult>();
    // Queued before anyone else's: the committed generation is published
    // before the refresh hears of the commit.
    connect(
        this, &RefreshWriter::finished, this,
        [this](const WriterResult &r) {
            if (r.job != WriterResult::Job::Commit || !r.ok())
                return;
            bumpCacheGeneration();
            if (r.snapshot)
                owner_->publish({cacheGeneration(), r.tag, r.snapshot});
        },
        Qt::QueuedConnection);
}

RefreshWriter::~RefreshWriter()
{
    close();
}

void RefreshWriter::post(std::function<void()> job)
{
    owner_->post([job = std::move(job)](Directory::Writer &) { job(); });
}

void RefreshWriter::close()
{
    if (closed_)
        return;
    closed_ = true;
    // After the jobs given so far.
    std::optional<DatabaseException> failed;
    owner_->run([state = state_, &failed](Directory::Writer &w) {
        state->writer = &w;
        failed = state->close();
    });
    // A preference written again after the rollback that did not make it.
    if (failed)
        reportError(*failed, QStringLiteral("App.SetPref"));
}

void RefreshWriter::open()
{
    owner_->post([this, state = state_](Directory::Writer &w) { Q_EMIT finished(state->open(w)); });
}

void RefreshWriter::importPage(const QString &entityKey, const QByteArray &body, bool newEntity)
{
    post([this, state = state_, entityKey, body, newEntity] {
        Q_EMIT finished(state->importPage(entityKey, body, newEntity));
    });
}

void RefreshWriter::commit(const QString &stamp, const QDateTime &when)
{
    post([this, state = state_, stamp, when] { Q_EMIT finished(state->commit(stamp, when)); });
}

void RefreshWriter::setPref(const QString &key, const QString &value)
{
    post([this, state = state_, key, value] {
        const std::optional<DatabaseException> failed = state->setPref(key, value);
        if (!failed)
            return;
        qCWarning(lcWriter, "a preference written during the refresh was not stored: %s",
                  qUtf8Printable(failed->message()));
        // Reported as any failed preference write is, on the thread that made the writer.
        QMetaObject::invokeMethod(
            this,
            [this, key, e = *failed] {
                reportError(e, QStringLiteral("App.SetPref"));
                Q_EMIT preferenceFailed(key);
            },
            Qt::QueuedConnection);
    });
}

void RefreshWriter::setSnapshotInRefresh(bool on)
{
    g_snapshotInRefresh = on;
}

qint64 RefreshWriter::heldBytes() const
{
    return state_->held;
}

} // namespace dw
