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
}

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
    // Made by this reader, the log and its index go with it.
    db.setTidyLogOnClose(!QFileInfo::exists(db.file() + QStringLiteral("-wal")) &&
                         !QFileInfo::exists(db.file() + QStringLiteral("-shm")));
    for (qsizetype i = 0; i < keys.size() && !db.isOpen(); ++i) {
        db.setKey(keys[i]);
        try {
            db.connect();
        } catch (const DatabaseException &) {
            // The next key, if there is one.
        }
    }
    for (QByteArray &k : keys)
        wipeBytes(k);
    QByteArray none;
    if (!db.isOpen())
        db.setKey(none);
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
