#include "store/Directory.h"

#include "base/Errors.h"
#include "search/SnapshotStore.h"
#include "store/Database.h"
#include "store/DatabaseOpening.h"
#include "store/DirectoryTag.h"

#include <QFileInfo>
#include <QHash>
#include <QLoggingCategory>
#include <chrono>
#include <future>
#include <sqlite3.h>

namespace dw {

namespace {

Q_LOGGING_CATEGORY(lcOwner, "dirkwell.database")

// Waits out another program's short transaction; a reader beside the
// program never blocks the writer, except on a file still on the rollback
// journal, whose readers hold their lock only while they copy rows.
constexpr int kWriterBusyMs = 10000;
constexpr int kBusySleepMs = 2;

std::mutex g_ownersMutex;
QHash<QString, std::weak_ptr<Directory>> g_owners;

} // namespace

int Directory::Writer::busy(void *self, int attempts)
{
    const auto *writer = static_cast<Writer *>(self);
    if (writer->noWait_ || attempts >= kWriterBusyMs / kBusySleepMs)
        return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(kBusySleepMs));
    return 1;
}

Database &Directory::Writer::db()
{
    if (db_ && db_->isOpen())
        return *db_;
    db_ = std::make_unique<Database>();
    db_->setFile(file_);
    db_->setKey(key_);
    // Fixed here, for the connection's whole life.
    db_->setBusyHandler(&Writer::busy, this);
    db_->connect();
    // A file from before the log was used switches now; readers of the
    // program's other connections follow on their next read.
    if (!useWriteAheadLog(*db_))
        qCInfo(lcOwner, "the writer keeps the rollback journal");
    // The log is folded back into the file by this connection alone, after
    // its own commits.
    db_->execute(QStringLiteral("PRAGMA wal_autocheckpoint = 0;"));
    try {
        installChangeTriggers(*db_);
    } catch (const DatabaseException &e) {
        // A file that cannot be written keeps opening as before.
        qCInfo(lcOwner, "the change triggers are not in place: %s", qUtf8Printable(e.message()));
    }
    return *db_;
}

void Directory::Writer::checkpoint() noexcept
{
    if (!db_ || !db_->isOpen())
        return;
    noWait_ = true;
    // TRUNCATE waits for every reader; one still on an older state makes it
    // busy at once, and a passive one then copies what it can.
    if (sqlite3_wal_checkpoint_v2(db_->handle(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr) != SQLITE_OK)
        sqlite3_wal_checkpoint_v2(db_->handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    noWait_ = false;
}

std::shared_ptr<Directory> Directory::of(const QString &file, const SecretBytes &key)
{
    // One owner per file, however its path is spelled.
    const QFileInfo info(file);
    const QString canonical = info.canonicalFilePath();
    const QString name = canonical.isEmpty() ? info.absoluteFilePath() : canonical;
    std::lock_guard lock(g_ownersMutex);
    if (std::shared_ptr<Directory> owner = g_owners.value(name).lock())
        return owner;
    std::shared_ptr<Directory> owner(new Directory(name, key));
    g_owners.insert(name, owner);
    return owner;
}

Directory::Directory(QString file, const SecretBytes &key)
    : file_(std::move(file))
{
    writer_.file_ = file_;
    writer_.key_ = key;
    thread_ = std::thread([this] { loop(); });
    // The log and the change triggers are in place before anything is read.
    post([](Writer &w) {
        try {
            w.db();
        } catch (const DatabaseException &e) {
            qCInfo(lcOwner, "the writer cannot open the file: %s", qUtf8Printable(e.message()));
        }
    });
}

Directory::~Directory()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
    {
        std::lock_guard lock(g_ownersMutex);
        const auto it = g_owners.find(file_);
        if (it != g_owners.end() && it->expired())
            g_owners.erase(it);
    }
}

void Directory::loop()
{
    for (;;) {
        Job job;
        std::function<void()> hook;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
            if (jobs_.empty()) {
                writer_.db_.reset();
                return;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
            hook = hook_;
        }
        if (hook)
            hook();
        job(writer_);
    }
}

void Directory::post(Job job)
{
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void Directory::run(Job job)
{
    if (std::this_thread::get_id() == thread_.get_id()) {
        job(writer_);
        return;
    }
    std::promise<void> done;
    post([&](Writer &w) {
        job(w);
        done.set_value();
    });
    done.get_future().wait();
}

void Directory::setJobHookForTesting(std::function<void()> hook)
{
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

void Directory::saveSnapshot(std::shared_ptr<const search::Snapshot> snapshot, QByteArray tag)
{
    if (!snapshot || tag.isEmpty())
        return;
    post([snapshot = std::move(snapshot), tag = std::move(tag)](Writer &w) mutable {
        if (w.busyWithRefresh)
            return;
        try {
            // Compressed before the write lock is taken.
            const search::snapshotstore::Frames frames = search::snapshotstore::compress(*snapshot);
            snapshot.reset();
            Database &db = w.db();
            Transaction t(db);
            if (readDirectoryTag(db) != tag)
                return; // the rows changed since they were read
            search::snapshotstore::store(db, frames, tag);
            t.commit();
        } catch (const std::exception &e) {
            // Saving only spares the next start a rebuild.
            qCInfo(lcOwner, "the search snapshot was not saved: %s", e.what());
            return;
        }
        w.checkpoint();
    });
}

QByteArray Directory::renewTag(const QByteArray &expected, const std::atomic<bool> *cancel)
{
    auto result = std::make_shared<std::promise<QByteArray>>();
    std::future<QByteArray> answer = result->get_future();
    auto job = [expected, result](Writer &w) {
        QByteArray tag;
        if (!w.busyWithRefresh) {
            try {
                Database &db = w.db();
                Transaction t(db);
                tag = readDirectoryTag(db);
                if (tag == expected)
                    tag = writeDirectoryTag(db);
                t.commit();
            } catch (const std::exception &) {
                tag.clear();
            }
        }
        result->set_value(tag);
    };
    if (std::this_thread::get_id() == thread_.get_id()) {
        job(writer_);
        return answer.get();
    }
    post(job);
    while (answer.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        if (cancel && cancel->load(std::memory_order_relaxed))
            return {};
    }
    return answer.get();
}

void Directory::publish(Generation generation)
{
    Generation old;
    {
        std::lock_guard lock(mutex_);
        old = std::exchange(published_, std::move(generation));
    }
    // `old` goes here, outside the lock.
}

Directory::Generation Directory::published() const
{
    std::lock_guard lock(mutex_);
    return published_;
}

} // namespace dw
