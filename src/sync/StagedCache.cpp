/*
 * Holds a refresh's rows in connection-private temporary tables and swaps them into the cache
 * tables in one transaction. The constructor recreates an empty staging copy of each cache table.
 * replaceCache() runs the middle statements of replaceStatements() inside a Transaction, restores
 * secure_delete through a scope guard, and then drops the staging tables. drop() runs at most once
 * per object, from replaceCache() or the destructor, whichever comes first.
 */
#include "sync/StagedCache.h"

#include <QScopeGuard>
#include <optional>

namespace dw {

namespace {

const QStringList kCacheTables = {QStringLiteral("people"), QStringLiteral("courses"), QStringLiteral("classes")};

} // namespace

QString StagedCache::stagingTable(const QString &table)
{
    return QStringLiteral("temp.staged_") + table;
}

StagedCache::StagedCache(Database &db, QString &context)
    : db_(db)
{
    // Set before the tables exist, so drop() also tries to remove a table left half-made by a
    // throwing statement.
    staged_ = true;
    for (const QString &table : kCacheTables) {
        context = QStringLiteral("DROP TABLE IF EXISTS %1;").arg(stagingTable(table));
        db_.execute(context);
        // WHERE 0 copies the columns with no rows, and TEMP puts the table where stagingTable()
        // names it (temp.staged_people).
        context = QStringLiteral("CREATE TEMP TABLE staged_%1 AS SELECT * FROM %1 WHERE 0;").arg(table);
        db_.execute(context);
    }
}

StagedCache::~StagedCache()
{
    drop();
}

const QStringList &StagedCache::replaceStatements()
{
    // Built once: BEGIN, one delete per table, one insert per table, COMMIT, so 8 statements for
    // the three tables.
    static const QStringList statements = [] {
        QStringList list{QStringLiteral("BEGIN IMMEDIATE;")};
        for (const QString &table : kCacheTables)
            list << QStringLiteral("delete from ") + table;
        for (const QString &table : kCacheTables)
            list << QStringLiteral("INSERT INTO %1 SELECT * FROM %2;").arg(table, stagingTable(table));
        list << QStringLiteral("COMMIT;");
        return list;
    }();
    return statements;
}

qint64 StagedCache::replaceCache(QString &context, const std::function<void()> &beforeCommit)
{
    qint64 people = 0;
    std::optional<QString> secureDelete;
    if (!keepSecureDelete_) {
        Statement current = db_.prepare(QStringLiteral("PRAGMA secure_delete;"));
        if (current.step())
            secureDelete = current.text(0);
        db_.execute(QStringLiteral("PRAGMA secure_delete = OFF;"));
    }
    // Runs on every exit, including a throw, but only when the old value was read.
    const auto restore = qScopeGuard([&] {
        if (!secureDelete)
            return;
        try {
            db_.execute(QStringLiteral("PRAGMA secure_delete = %1;").arg(secureDelete->toInt() ? 1 : 0));
        } catch (const DatabaseException &) {
            // A connection that cannot take a pragma is closed by its owner.
        }
    });
    {
        context = replaceStatements().first();
        Transaction transaction(db_);
        // Skips the first and last entries, which the Transaction and its commit stand for; with 8
        // entries, i runs from 1 to 6.
        for (qsizetype i = 1; i + 1 < replaceStatements().size(); ++i) {
            context = replaceStatements().at(i);
            db_.execute(context);
            // The ids are left to the cache table, in the order the records came.
            if (context.startsWith(QLatin1String("INSERT INTO people ")))
                people = db_.changes();
        }
        if (beforeCommit)
            beforeCommit();
        context = replaceStatements().last();
        transaction.commit();
    }
    // After the commit, so a failed replace keeps the staged rows until the destructor.
    drop();
    return people;
}

void StagedCache::drop() noexcept
{
    if (!staged_ || !db_.isOpen())
        return;
    // Cleared before dropping, so a failing drop is never retried.
    staged_ = false;
    for (const QString &table : kCacheTables) {
        try {
            db_.execute(QStringLiteral("DROP TABLE IF EXISTS %1;").arg(stagingTable(table)));
        } catch (const DatabaseException &) {
            // Private to this connection: gone at the latest when it closes.
        }
    }
}

} // namespace dw
