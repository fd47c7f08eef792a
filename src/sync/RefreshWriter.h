#pragma once

#include "base/Errors.h"
#include "base/SecureMemory.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <memory>

namespace dw {

class Directory;

namespace search {
class Snapshot;
}

// What one job of the writer came to.
struct WriterResult {
    enum class Job { Open, Import, Commit };
    Job job = Job::Open;
    qsizetype records = 0; // Import: records of the page
    qint64 people = 0;     // Commit: people now cached; Open: people cached before
    // On failure: the error, the statement or nothing it names, and for a
    // record key met twice within an entity, that key.
    std::shared_ptr<const Error> error;
    QString context;
    QString duplicateKey;
    // Commit: the rows' new tag and the snapshot committed with them (none
    // when it could not be built).
    QByteArray tag;
    std::shared_ptr<const search::Snapshot> snapshot;
    bool ok() const { return !error; }
};

// A refresh on the writer of the file's owner (Directory): one transaction
// that empties the directory tables and takes every page straight into
// them as it comes, so the rows are written once, while the search's
// snapshot is gathered from the same rows. Other connections go on reading
// the cache from before (the file keeps a write-ahead log) until the
// commit, which writes the rows, their new tag, the snapshot and the time
// of the refresh at once. Jobs run one after another in the order given;
// each answers through finished() on the thread that made the writer.
// Whatever ends the writer before the commit rolls the transaction back,
// and a killed program leaves it uncommitted.
class RefreshWriter : public QObject {
    Q_OBJECT
public:
    RefreshWriter(const QString &file, const SecretBytes &key, QObject *parent = nullptr);
    ~RefreshWriter() override;

    // Connects, opens the transaction and empties the directory tables in it.
    void open();
    // Imports one page; `newEntity` starts the duplicate check afresh.
    void importPage(const QString &entityKey, const QByteArray &body, bool newEntity);
    // Writes the snapshot, a new directory tag and the time of the refresh
    // (`stamp` as the user reads it in `last_data_cache_timestamp`, `when`
    // in ISO 8601 UTC in `last_data_cache_utc`) and commits them with the
    // rows, then folds the log back into the file. The new generation is
    // published to the owner before finished() is emitted.
    void commit(const QString &stamp, const QDateTime &when);
    // A preference written while the transaction holds the file's write
    // lock: written in it, and written again after a rollback, so it is
    // kept whatever becomes of the refresh.
    void setPref(const QString &key, const QString &value);
    // Waits for the jobs given, rolls back what is not committed and closes
    // the connection; every preference handed over is in the file then.
    void close();

    // The snapshot is gathered and committed with the rows; off, the
    // refresh writes the rows alone (the bench compares the two).
    static void setSnapshotInRefresh(bool on);
    // Bytes the gathered rows hold so far, for the refresh's budget; any thread.
    qint64 heldBytes() const;

    static const QString kUtcKey;

Q_SIGNALS:
    void finished(const dw::WriterResult &result);
    // A preference handed over could not be written; reported already.
    void preferenceFailed(const QString &key);

private:
    struct State;
    void post(std::function<void()> job);
    std::shared_ptr<Directory> owner_;
    std::shared_ptr<State> state_;
    bool closed_ = false;
};

} // namespace dw

Q_DECLARE_METATYPE(dw::WriterResult)
