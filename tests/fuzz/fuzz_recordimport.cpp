// Feeds arbitrary bytes to the record import as one page body of each kind.
#include "base/Errors.h"
#include "store/Database.h"
#include "store/Schema.h"
#include "sync/RecordImport.h"

#include <QCoreApplication>
#include <cstddef>
#include <cstdint>

namespace {

dw::Database &database()
{
    static dw::Database *db = [] {
        auto *d = new dw::Database;
        d->setFile(QStringLiteral(":memory:"));
        if (!d->createFile())
            abort();
        d->execute(dw::schemaScript());
        return d;
    }();
    return *db;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const char *const kEntities[] = {"facstaff", "students", "parents", "alumni", "courses", "classes"};
    if (size < 1)
        return 0;
    // The first byte picks the entity, the rest is the body.
    const QString entity = QString::fromLatin1(kEntities[data[0] % 6]);
    const QByteArray body(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    dw::Database &db = database();
    try {
        dw::Transaction tx(db);
        dw::RecordImport import(db);
        import.importPage(entity, body);
        // Rolled back by the destructor: keeps the table small between runs.
    } catch (const dw::Error &) {
        // Refusing a body is the expected answer to bad input.
    }
    return 0;
}
