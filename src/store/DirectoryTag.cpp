/*
 * Keeps a lasting tag on the cached directory rows in a one-row table, with triggers that delete
 * that row as soon as people, courses or classes change. A refresh drops the triggers, rewrites
 * the rows, recreates them and writes a fresh random tag in one transaction; comparing a
 * snapshot's recorded tag with readDirectoryTag tells whether the snapshot still matches the rows.
 */
#include "store/DirectoryTag.h"

#include "base/Errors.h"
#include "store/Database.h"

#include <QRandomGenerator>
#include <iterator>
#include <sqlite3.h>

namespace dw {

namespace {
// The CHECK holds the table to a single row, id 0, which writeDirectoryTag replaces in place.
const QString kCreate = QStringLiteral(
    "CREATE TABLE IF NOT EXISTS directory_tag ( id INTEGER PRIMARY KEY CHECK (id = 0), tag TEXT NOT NULL )");

const char *const kTables[] = {"people", "courses", "classes"};
const char *const kEvents[] = {"INSERT", "UPDATE", "DELETE"};

// For example, ("people", "UPDATE") gives directory_tag_clear_people_update; creating, dropping
// and counting all build names this way, so they agree.
QString triggerName(const char *table, const char *event)
{
    return QStringLiteral("directory_tag_clear_%1_%2").arg(QLatin1String(table), QString::fromLatin1(event).toLower());
}

int triggerCount(Database &db)
{
    Statement st = db.prepare(QStringLiteral(
        "SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name LIKE 'directory_tag_clear_%'"));
    return st.step() ? st.text(0).toInt() : 0;
}
} // namespace

void createChangeTriggers(Database &db)
{
    db.execute(kCreate);
    for (const char *table : kTables) {
        for (const char *event : kEvents) {
            // Once the tag is gone the check is all a row costs.
            db.execute(QStringLiteral("CREATE TRIGGER IF NOT EXISTS %1 AFTER %2 ON %3 "
                                      "WHEN EXISTS (SELECT 1 FROM directory_tag) "
                                      "BEGIN DELETE FROM directory_tag; END")
                           .arg(triggerName(table, event), QLatin1String(event), QLatin1String(table)));
        }
    }
}

void dropChangeTriggers(Database &db)
{
    for (const char *table : kTables) {
        for (const char *event : kEvents)
            db.execute(QStringLiteral("DROP TRIGGER IF EXISTS ") + triggerName(table, event));
    }
}

bool installChangeTriggers(Database &db)
{
    // All nine triggers (three tables times three events) already in place means there is nothing
    // to install.
    if (triggerCount(db) == int(std::size(kTables) * std::size(kEvents)))
        return false;
    Transaction t(db);
    // A file without the directory tables gets them when it is set up.
    Statement tables = db.prepare(QStringLiteral(
        "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN ('people', 'courses', 'classes')"));
    if (!tables.step() || tables.text(0).toInt() != 3)
        return false;
    // Finalizes the lookup before the schema is changed inside the same transaction.
    tables = Statement();
    createChangeTriggers(db);
    t.commit();
    return true;
}

QByteArray readDirectoryTag(Database &db)
{
    Statement exists = db.prepare(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?"));
    exists.bind(1, QStringLiteral("directory_tag"));
    // Without the table, preparing the select would throw; a missing table reads as no tag.
    if (!exists.step())
        return {};
    Statement st = db.prepare(QStringLiteral("SELECT tag FROM directory_tag WHERE id = 0"));
    return st.step() ? st.text(0).toLatin1() : QByteArray();
}

QByteArray writeDirectoryTag(Database &db)
{
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    // Four random 32-bit words make 16 bytes, which become 32 hex characters.
    const QByteArray tag = QByteArray(reinterpret_cast<const char *>(words), sizeof words).toHex();
    db.execute(kCreate);
    db.execute(QStringLiteral("INSERT OR REPLACE INTO directory_tag (id, tag) VALUES (0, ?)"),
               {QString::fromLatin1(tag)});
    return tag;
}

} // namespace dw
