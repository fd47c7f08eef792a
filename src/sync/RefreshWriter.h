#pragma once

#include "app/Errors.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QThread>
#include <memory>

namespace dw {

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
    bool ok() const { return !error; }
};

// The refresh's own database connection, on a thread of its own. It opens
// one transaction that empties the directory tables and takes every page
// straight into them as it comes, so the rows are written once; other
// connections go on reading the cache from before (the file keeps a
// write-ahead log) until the commit. Jobs run one after another in the
// order given; each answers through finished() on the thread that made the
// writer. Whatever ends the writer before the commit rolls the
// transaction back, and a killed program leaves it uncommitted.
class RefreshWriter : public QObject {
    Q_OBJECT
public:
    RefreshWriter(const QString &file, const QByteArray &key, QObject *parent = nullptr);
    ~RefreshWriter() override;

    // Connects, opens the transaction and empties the directory tables in it.
    void open();
    // Imports one page; `newEntity` starts the duplicate check afresh.
    void importPage(const QString &entityKey, const QByteArray &body, bool newEntity);
    // Writes a new directory tag and commits, then saves the search
    // snapshot and folds the log back into the file.
    void commit();
    // A preference written while the transaction holds the file's write
    // lock: written in it, and written again after a rollback, so it is
    // kept whatever becomes of the refresh.
    void setPref(const QString &key, const QString &value);
    // Waits for the jobs given, rolls back what is not committed and closes
    // the connection; every preference handed over is in the file then.
    void close();

Q_SIGNALS:
    void finished(const dw::WriterResult &result);

private:
    class Worker;
    QThread thread_;
    Worker *worker_;
    bool closed_ = false;
};

} // namespace dw

Q_DECLARE_METATYPE(dw::WriterResult)
