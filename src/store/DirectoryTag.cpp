#include "store/DirectoryTag.h"

#include "app/Errors.h"
#include "store/Database.h"

#include <QRandomGenerator>
#include <sqlite3.h>

namespace dw {

namespace {
const QString kCreate = QStringLiteral(
    "CREATE TABLE IF NOT EXISTS directory_tag ( id INTEGER PRIMARY KEY CHECK (id = 0), tag TEXT NOT NULL )");
}

QByteArray readDirectoryTag(Database &db)
{
    Statement exists = db.prepare(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?"));
    exists.bind(1, QStringLiteral("directory_tag"));
    if (!exists.step())
        return {};
    Statement st = db.prepare(QStringLiteral("SELECT tag FROM directory_tag WHERE id = 0"));
    return st.step() ? st.text(0).toLatin1() : QByteArray();
}

QByteArray writeDirectoryTag(Database &db)
{
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    const QByteArray tag = QByteArray(reinterpret_cast<const char *>(words), sizeof words).toHex();
    db.execute(kCreate);
    db.execute(QStringLiteral("INSERT OR REPLACE INTO directory_tag (id, tag) VALUES (0, ?)"),
               {QString::fromLatin1(tag)});
    return tag;
}

} // namespace dw
