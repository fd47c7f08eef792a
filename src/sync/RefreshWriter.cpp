#include "sync/RefreshWriter.h"

#include "search/SnapshotStore.h"
#include "store/Database.h"
#include "store/DatabaseOpening.h"
#include "store/DirectoryTag.h"
#include "store/PrefStore.h"
#include "sync/RecordImport.h"

#include <QList>
#include <QLoggingCategory>
#include <QPair>
#include <QScopeGuard>
#include <optional>

namespace dw {

namespace {

Q_LOGGING_CATEGORY(lcWriter, "dirkwell.refresh")

// Waits out another writer's short transaction (a reader beside the
// program never blocks this one).
constexpr int kBusyTimeoutMs = 5000;

const QStringList kCacheTables = {QStringLiteral("people"), QStringLiteral("courses"), QStringLiteral("classes")};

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

class RefreshWriter::Worker : public QObject {
public:
    Worker(QString file, QByteArray key)
        : file_(std::move(file))
        , key_(std::move(key))
    {
    }

    WriterResult open()
    {
        WriterResult r;
        r.job = WriterResult::Job::Open;
        try {
            db_.setFile(file_);
            db_.setKey(key_);
            db_.setBusyTimeout(kBusyTimeoutMs);
            db_.connect();
            // A file from before the log was used switches now, when it is
            // written anyway; the window's connection follows on its next read.
            if (!useWriteAheadLog(db_))
                qCInfo(lcWriter, "the refresh writes through a rollback journal");
            // The log is folded back into the file here, after the commit,
            // never by a commit of the window's connection.
            db_.execute(QStringLiteral("PRAGMA wal_autocheckpoint = 0;"));
            Statement count = db_.prepare(kCountPeople);
            if (count.step())
                r.people = count.text(0).toLongLong();
            count = Statement();
            transaction_.emplace(db_);
            emptyTables();
            import_.emplace(db_);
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
                import_->startEntity();
            r.records = import_->importPage(entityKey, body);
        } catch (const DuplicateRecordException &e) {
            r.error = copyOf(e);
            r.duplicateKey = e.key();
        } catch (const DatabaseException &e) {
            // A failed insert is reported with its statement, as every database failure is.
            r.error = copyOf(e);
            r.context = failedStatement(e, RecordImport::insertStatement(entityKey));
        } catch (const std::exception &e) {
            r.error = copyOf(e);
        }
        return r;
    }

    WriterResult commit()
    {
        WriterResult r;
        r.job = WriterResult::Job::Commit;
        try {
            import_.reset();
            Statement count = db_.prepare(kCountPeople);
            if (count.step())
                r.people = count.text(0).toLongLong();
            count = Statement();
            writeDirectoryTag(db_);
            transaction_->commit();
            transaction_.reset();
            prefs_.clear();
        } catch (const std::exception &e) {
            r.error = copyOf(e);
            r.context = failedStatement(e, kCountPeople);
            rollback();
            return r;
        }
        // Failures are left for the next start-up, which rebuilds the snapshot.
        search::saveSnapshot(db_);
        checkpoint();
        return r;
    }

    void setPref(const QString &key, const QString &value)
    {
        if (transaction_)
            prefs_.append({key, value});
        write(key, value);
    }

    void close()
    {
        import_.reset();
        rollback();
        db_.close();
    }

private:
    // The old rows are freed without secure_delete: they are no more secret
    // than the new rows in the same encrypted file, and overwriting every
    // freed page made up much of the refresh. Preferences keep it.
    void emptyTables()
    {
        std::optional<QString> secureDelete;
        {
            Statement current = db_.prepare(QStringLiteral("PRAGMA secure_delete;"));
            if (current.step())
                secureDelete = current.text(0);
        }
        db_.execute(QStringLiteral("PRAGMA secure_delete = OFF;"));
        const auto restore = qScopeGuard([&] {
            if (!secureDelete)
                return;
            try {
                db_.execute(QStringLiteral("PRAGMA secure_delete = %1;").arg(secureDelete->toInt() ? 1 : 0));
            } catch (const DatabaseException &) {
                // A connection that cannot take a pragma is closed by its owner.
            }
        });
        for (const QString &table : kCacheTables)
            db_.execute(QStringLiteral("delete from ") + table);
    }

    // Back to the cache from before; the preferences written meanwhile are
    // written again on their own.
    void rollback() noexcept
    {
        if (!transaction_)
            return;
        try {
            transaction_->rollback();
        } catch (const DatabaseException &) {
            // Closing the connection ends the transaction all the same.
        }
        transaction_.reset();
        const QList<QPair<QString, QString>> prefs = std::exchange(prefs_, {});
        for (const auto &[key, value] : prefs)
            write(key, value);
    }

    void write(const QString &key, const QString &value) noexcept
    {
        try {
            db_.execute(PrefStore::kReplace, {key, value});
        } catch (const DatabaseException &e) {
            qCWarning(lcWriter, "a preference written during the refresh was not stored: %s",
                      qUtf8Printable(e.message()));
        }
    }

    // On this thread, so the window never copies the log into the file.
    // Readers still on the old rows keep their part of the log; the next
    // refresh folds it in.
    void checkpoint() noexcept
    {
        try {
            db_.execute(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE);"));
        } catch (const DatabaseException &) {
        }
    }

    QString file_;
    QByteArray key_;
    Database db_;
    std::optional<Transaction> transaction_;
    std::optional<RecordImport> import_;
    QList<QPair<QString, QString>> prefs_;
};

RefreshWriter::RefreshWriter(const QString &file, const QByteArray &key, QObject *parent)
    : QObject(parent)
    , worker_(new Worker(file, key))
{
    qRegisterMetaType<WriterResult>();
    thread_.setObjectName(QStringLiteral("refresh writer"));
    worker_->moveToThread(&thread_);
    connect(&thread_, &QThread::finished, worker_, [worker = worker_] {
        worker->close();
        delete worker;
    });
    thread_.start();
}

RefreshWriter::~RefreshWriter()
{
    close();
}

void RefreshWriter::close()
{
    if (closed_)
        return;
    closed_ = true;
    // After the jobs given so far, which a quit alone would drop.
    QMetaObject::invokeMethod(
        worker_, [worker = worker_] { worker->close(); }, Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
}

void RefreshWriter::open()
{
    QMetaObject::invokeMethod(
        worker_, [this] { Q_EMIT finished(worker_->open()); }, Qt::QueuedConnection);
}

void RefreshWriter::importPage(const QString &entityKey, const QByteArray &body, bool newEntity)
{
    QMetaObject::invokeMethod(
        worker_,
        [this, entityKey, body, newEntity] { Q_EMIT finished(worker_->importPage(entityKey, body, newEntity)); },
        Qt::QueuedConnection);
}

void RefreshWriter::commit()
{
    QMetaObject::invokeMethod(
        worker_, [this] { Q_EMIT finished(worker_->commit()); }, Qt::QueuedConnection);
}

void RefreshWriter::setPref(const QString &key, const QString &value)
{
    QMetaObject::invokeMethod(
        worker_, [worker = worker_, key, value] { worker->setPref(key, value); }, Qt::QueuedConnection);
}

} // namespace dw
