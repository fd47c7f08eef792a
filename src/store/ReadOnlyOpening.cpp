#include "store/ReadOnlyOpening.h"

#include "app/Errors.h"
#include "app/Keyring.h"
#include "app/SecureMemory.h"
#include "store/Database.h"
#include "store/DatabaseOpening.h"

#include <QDir>
#include <QFileInfo>
#include <QList>
#include <QStandardPaths>

namespace dw {

namespace {
constexpr int kBusyMs = 5000;
// SQLITE_READONLY_ROLLBACK: a hot journal a read-only connection cannot play back.
constexpr int kReadOnlyRollback = 776;
} // namespace

ReadOnlyOpening openDatabaseReadOnly(Database &db, const QByteArray &builtInKey, Keyring &keyring)
{
    ReadOnlyOpening result;
    db.close();
    if (!QFileInfo(db.file()).isFile()) {
        result.outcome = ReadOnlyOpening::Outcome::NoFile;
        return result;
    }
    QList<QByteArray> keys;
    // The folder's own entry, as start-up writes it, then the one entry all
    // folders shared in earlier versions.
    for (const QString &name : {databaseKeyName(QFileInfo(db.file()).absolutePath()), kDatabaseKeyName}) {
        Keyring::Reading reading = keyring.read(name);
        if (reading.status == Keyring::Status::Found && reading.secret.size() == 32)
            keys << rawKeyText(reading.secret);
        wipeBytes(reading.secret);
        if (reading.status == Keyring::Status::Unavailable) {
            result.keyringUnavailable = true;
            result.keyringProblem = reading.problem;
            break;
        }
    }
    keys << builtInKey;

    db.setReadOnly(true);
    // Readers of a file with a write-ahead log never wait for the program's
    // refresh; one still on the rollback journal holds its lock a moment.
    db.setBusyTimeout(kBusyMs);
    // What lay beside the file is left to the program: a tidy-up connection
    // opens it read-write, and that plays a hot journal back under any key.
    QString beside;
    for (const char *suffix : {"-journal", "-wal", "-shm"}) {
        if (beside.isEmpty() && QFileInfo::exists(db.file() + QLatin1String(suffix)))
            beside = QFileInfo(db.file()).fileName() + QLatin1String(suffix);
    }
    bool tidy = beside.isEmpty();
    for (qsizetype i = 0; i < keys.size() && !db.isOpen(); ++i) {
        db.setKey(keys[i]);
        // Made by this reader, the log and its index go with it; never
        // after a key that failed, which may have left them half made.
        db.setTidyLogOnClose(tidy);
        try {
            db.connect();
        } catch (const DatabaseException &e) {
            tidy = false;
            // A journal only a writer can play back, whatever the key.
            if (e.code() == kReadOnlyRollback) {
                result.outcome = ReadOnlyOpening::Outcome::RecoveryNeeded;
                result.leftBeside =
                    beside.isEmpty() ? QFileInfo(db.file()).fileName() + QLatin1String("-journal") : beside;
                break;
            }
            // The next key, if there is one.
        }
    }
    for (QByteArray &k : keys)
        wipeBytes(k);
    QByteArray none;
    if (!db.isOpen())
        db.setKey(none);
    if (result.outcome != ReadOnlyOpening::Outcome::RecoveryNeeded)
        result.outcome = db.isOpen() ? ReadOnlyOpening::Outcome::Opened : ReadOnlyOpening::Outcome::NoKey;
    return result;
}

QString defaultDatabaseFolder()
{
    return dataFolderIn(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
}

QString defaultDatabasePath()
{
    return databaseFileIn(defaultDatabaseFolder());
}

} // namespace dw
