#pragma once

#include "base/SecureMemory.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace dw {

class Database;

namespace search {
class Snapshot;
}

// The one owner of a database file in this process. Every write the
// program makes to the file goes through its writer: one thread with one
// connection, running jobs one after another (a refresh's pages and commit,
// a snapshot save, a new tag). Readers open their own connections and never
// write. What the search reads is published as one generation at a time:
// the rows' tag and the snapshot built from exactly those rows.
class Directory {
public:
    struct Generation {
        unsigned number = 0; // the process's cache generation it belongs to
        QByteArray tag;
        std::shared_ptr<const search::Snapshot> snapshot;
    };

    // The writer's side of a job: its connection, opened on first use.
    class Writer {
    public:
        // Open, in write-ahead-log mode where the file allows it, with the
        // change triggers in place; throws DatabaseException.
        Database &db();
        // A job that keeps a transaction open across jobs (a refresh) says
        // so; the others then leave the file alone.
        bool busyWithRefresh = false;
        // Folds the log back into the file without waiting for readers: one
        // that still reads an older state keeps its part for next time.
        void checkpoint() noexcept;

    private:
        friend class Directory;
        static int busy(void *self, int attempts);
        QString file_;
        SecretBytes key_;
        std::unique_ptr<Database> db_;
        bool noWait_ = false;
    };
    using Job = std::function<void(Writer &)>;

    // The owner of `file` here: the one there is, or a new one whose writer
    // opens the file with `key`.
    static std::shared_ptr<Directory> of(const QString &file, const SecretBytes &key);
    // Runs every job given, then closes the writer's connection.
    ~Directory();
    Directory(const Directory &) = delete;
    Directory &operator=(const Directory &) = delete;

    const QString &file() const { return file_; }

    // Runs `job` on the writer's thread after the jobs given before it.
    void post(Job job);
    // The same, waiting for it to have run.
    void run(Job job);

    // Saves `snapshot`, built from the rows tagged `tag`, only if the file's
    // tag is still `tag` inside the write transaction; otherwise the rows
    // changed since and it is dropped. Nothing is saved during a refresh,
    // which commits a snapshot of its own.
    void saveSnapshot(std::shared_ptr<const search::Snapshot> snapshot, QByteArray tag);
    // Gives the rows a new tag if their tag is still `expected` (none, or
    // one the rows changed under): from then on any change by another
    // writer clears it. The file's tag afterwards; empty when none could be
    // written (a refresh holds the file, or it cannot be written). Waits for
    // the writer, unless *cancel turns true.
    QByteArray renewTag(const QByteArray &expected, const std::atomic<bool> *cancel = nullptr);

    // The newest generation; thread-safe.
    void publish(Generation generation);
    Generation published() const;

    // Run on the writer's thread before each job; only tests set it.
    void setJobHookForTesting(std::function<void()> hook);

private:
    Directory(QString file, const SecretBytes &key);
    void loop();

    QString file_;
    Writer writer_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool stop_ = false;
    std::function<void()> hook_;
    Generation published_;
    std::thread thread_;
};

} // namespace dw
