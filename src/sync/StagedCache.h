#pragma once

#include "app/Errors.h"
#include "store/Database.h"

#include <QString>
#include <QStringList>
#include <functional>

namespace dw {

// The rows of a refresh, held in tables private to the connection until the
// refresh has them all, so the cache stays whole and readable meanwhile and
// whatever ends the refresh early leaves it untouched. The staging tables
// live in memory, as every temporary table of a connection does: they
// never reach the disk, and a killed program leaves nothing of them behind.
class StagedCache {
public:
    // Creates the staging tables, empty; `context` names the statement that failed.
    StagedCache(Database &db, QString &context);
    // Drops them if replaceCache() did not.
    ~StagedCache();
    StagedCache(const StagedCache &) = delete;
    StagedCache &operator=(const StagedCache &) = delete;

    // In one short transaction: empties the cache tables and fills them from
    // the staging tables, then drops those. `context` follows the statement
    // being run, for a report. Returns the number of people now cached. On
    // failure the transaction is rolled back and the cache is as it was.
    // `beforeCommit` runs inside the transaction, after the rows are in.
    qint64 replaceCache(QString &context, const std::function<void()> &beforeCommit = {});

    // The cache's old rows are freed without secure_delete: they are no more
    // secret than the new rows in the same encrypted file, and overwriting
    // every freed page made up much of the replace. The connection's own
    // setting is back in force afterwards (preferences keep it). The bench
    // keeps it on for comparison.
    void keepSecureDelete(bool keep) { keepSecureDelete_ = keep; }

    // What replaceCache() runs, in order.
    static const QStringList &replaceStatements();

    // The staging table of a cache table, as statements name it.
    static QString stagingTable(const QString &table);

private:
    void drop() noexcept;

    Database &db_;
    bool staged_ = false;
    bool keepSecureDelete_ = false;
};

} // namespace dw
