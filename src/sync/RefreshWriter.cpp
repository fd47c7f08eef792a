#include "sync/RefreshWriter.h"

#include "search/SnapshotStore.h"
#include "store/Database.h"
#include "store/DirectoryTag.h"
#include "sync/RecordImport.h"
#include "sync/StagedCache.h"

#include <optional>

namespace dw {

namespace {

// Waits out the GUI connection's short writes (a preference saved meanwhile).
constexpr int kBusyTimeoutMs = 5000;
constexpr int kReplaceCacheKiB = 512 * 1024;

std::shared_ptr<const Error> copyOf(const std::exception &e)
{
    if (const auto *db = dynamic_cast<const DatabaseException *>(&e))
        return std::make_shared<DatabaseException>(*db);
    if (const auto *error = dynamic_cast<const Error *>(&e))
        return std::make_shared<Error>(*error);
    return std::make_shared<Error>(Error::fromStd(e));
}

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
        QString context = QStringLiteral("BEGIN IMMEDIATE;");
        try {
            db_.setFile(file_);
            db_.setKey(key_);
            db_.setBusyTimeout(kBusyTimeoutMs);
            db_.connect();
            // Room for the whole replace in memory: a transaction that spills
            // pages to the file before its commit holds the file's exclusive
            // lock from then on, and the window's reads wait for it. A size
            // the file itself sets (default_cache_size) is kept.
            {
                Statement cache = db_.prepare(QStringLiteral("PRAGMA cache_size;"));
                const bool builtIn = cache.step() && cache.text(0) == QLatin1String("-2000");
                cache = Statement();
                if (builtIn)
                    db_.execute(QStringLiteral("PRAGMA cache_size = -%1;").arg(kReplaceCacheKiB));
            }
            // A file that cannot be written fails now, not after every page
            // has been fetched.
            Transaction(db_).rollback();
            context = QStringLiteral("SELECT count(*) FROM people");
            Statement count = db_.prepare(context);
            if (count.step())
                r.people = count.text(0).toLongLong();
            count = Statement();
            staged_.emplace(db_, context);
            import_.emplace(db_, RecordImport::Into::Staging);
        } catch (const std::exception &e) {
            r.error = copyOf(e);
            r.context = context;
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
            r.context = RecordImport::insertStatement(entityKey, RecordImport::Into::Staging);
        } catch (const std::exception &e) {
            r.error = copyOf(e);
        }
        return r;
    }

    WriterResult replace()
    {
        WriterResult r;
        r.job = WriterResult::Job::Replace;
        QString context;
        try {
            r.people = staged_->replaceCache(context, [this] { writeDirectoryTag(db_); });
            staged_.reset();
        } catch (const std::exception &e) {
            r.error = copyOf(e);
            r.context = context;
            return r;
        }
        // Failures are left for the next start-up, which rebuilds the snapshot.
        search::saveSnapshot(db_);
        return r;
    }

    void close()
    {
        import_.reset();
        staged_.reset();
        db_.close();
    }

private:
    QString file_;
    QByteArray key_;
    Database db_;
    std::optional<StagedCache> staged_;
    std::optional<RecordImport> import_;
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

void RefreshWriter::replace()
{
    QMetaObject::invokeMethod(
        worker_, [this] { Q_EMIT finished(worker_->replace()); }, Qt::QueuedConnection);
}

} // namespace dw
