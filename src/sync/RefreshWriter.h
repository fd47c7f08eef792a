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
    enum class Job { Open, Import, Replace };
    Job job = Job::Open;
    qsizetype records = 0; // Import: records of the page
    qint64 people = 0;     // Replace: people now cached; Open: people cached before
    // On failure: the error, the statement or nothing it names, and for a
    // record key met twice within an entity, that key.
    std::shared_ptr<const Error> error;
    QString context;
    QString duplicateKey;
    bool ok() const { return !error; }
};

// The refresh's own database connection, on a thread of its own: page
// bodies are parsed and staged there, and the closing replace runs there,
// so the window keeps answering meanwhile. Jobs run one after another in the
// order given; each answers through finished() on the thread that made the
// writer. Destroying it waits for the job running, then closes the
// connection, which drops whatever is staged.
class RefreshWriter : public QObject {
    Q_OBJECT
public:
    RefreshWriter(const QString &file, const QByteArray &key, QObject *parent = nullptr);
    ~RefreshWriter() override;

    // Connects and proves that the file can be written.
    void open();
    // Stages one page; `newEntity` starts the duplicate check afresh.
    void importPage(const QString &entityKey, const QByteArray &body, bool newEntity);
    // Puts the staged rows in place of the cache in one transaction, with a
    // new directory tag, then saves the search snapshot.
    void replace();

Q_SIGNALS:
    void finished(const dw::WriterResult &result);

private:
    class Worker;
    QThread thread_;
    Worker *worker_;
};

} // namespace dw

Q_DECLARE_METATYPE(dw::WriterResult)
