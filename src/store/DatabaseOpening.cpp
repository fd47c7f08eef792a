#include "store/DatabaseOpening.h"

#include "base/Keyring.h"
#include "base/SecureMemory.h"
#include "store/Database.h"
#include "store/PrefStore.h"
#include "store/PrivateFiles.h"
#include "store/Schema.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRandomGenerator>

namespace dw {

namespace {

Q_LOGGING_CATEGORY(lcKey, "dirkwell.database")

constexpr int kKeyBytes = 32;

// A new random key stored in the keyring and read back, so that a key only
// counts as kept once the keyring has given it back. Empty when it could
// not be kept.
QByteArray keepNewKey(Keyring &keyring, const QString &name)
{
    QByteArray key(kKeyBytes, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(key.data()), kKeyBytes / 4);
    QString problem;
    const bool written = keyring.write(name, key, &problem);
    wipeBytes(key);
    if (!written) {
        qCInfo(lcKey, "the keyring did not keep a new database key: %s", qUtf8Printable(problem));
        return {};
    }
    // Another start may have stored its own key meanwhile; the one the
    // keyring holds now is the one to use.
    Keyring::Reading back = keyring.read(name);
    if (back.status != Keyring::Status::Found || back.secret.size() != kKeyBytes) {
        qCInfo(lcKey, "the keyring did not give back the new database key");
        wipeBytes(back.secret);
        return {};
    }
    return back.secret;
}

bool hasTables(Database &db)
{
    try {
        Statement st = db.prepare(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'table';"));
        return st.step() && st.text(0).toInt() > 0;
    } catch (const DatabaseException &) {
        // Unreadable is not empty: it is never set up afresh.
        return true;
    }
}

} // namespace

void setUpNewDatabase(Database &db)
{
    Transaction transaction(db);
    db.execute(schemaScript());
    for (const auto &[key, value] : PrefStore::defaults(true))
        db.execute(PrefStore::kReplace, {key, value});
    transaction.commit();
}

bool useWriteAheadLog(Database &db)
{
    try {
        Statement mode = db.prepare(QStringLiteral("PRAGMA journal_mode = WAL;"));
        return mode.step() && mode.text(0).compare(QLatin1String("wal"), Qt::CaseInsensitive) == 0;
    } catch (const DatabaseException &) {
        return false;
    }
}

QByteArray rawKeyText(const QByteArray &secret)
{
    // Written straight into the one buffer returned: no hex copy is left
    // behind unwiped.
    static const char digits[] = "0123456789abcdef";
    QByteArray text(3 + 2 * secret.size(), Qt::Uninitialized);
    char *out = text.data();
    *out++ = 'x';
    *out++ = '\'';
    for (const char c : secret) {
        *out++ = digits[(uchar(c) >> 4) & 0xf];
        *out++ = digits[uchar(c) & 0xf];
    }
    *out = '\'';
    return text;
}

QString databaseKeyName(const QString &dataFolder)
{
    const QString folder = QDir::cleanPath(QDir(dataFolder).absolutePath());
    return kDatabaseKeyName + u'-' +
           QString::fromLatin1(QCryptographicHash::hash(folder.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
}

qsizetype connectWithFirstKey(Database &db, QList<QByteArray> &keys,
                              const std::function<bool(const DatabaseException &)> &refused)
{
    qsizetype opened = -1;
    for (qsizetype i = 0; i < keys.size(); ++i) {
        db.setKey(keys[i]);
        try {
            db.connect();
            opened = i;
            break;
        } catch (const DatabaseException &e) {
            if (refused && !refused(e))
                break;
        }
    }
    for (QByteArray &k : keys)
        wipeBytes(k);
    return opened;
}

DatabaseOpening openLocalDatabase(Database &db, const QByteArray &builtInKey, Keyring &keyring)
{
    DatabaseOpening result;
    // Any earlier connection goes first; only this file's counts.
    db.close();
    const QString path = db.file();
    if (!tightenDatabaseFiles(path))
        qCWarning(lcKey, "the database files are not private to this user (0600) after tightening them");

    // Each data folder has its entry, so first starts of two folders never
    // write over each other's key.
    const QString ownName = databaseKeyName(QFileInfo(path).absolutePath());
    Keyring::Reading reading = keyring.read(ownName);
    QByteArray stored;
    QString noKeyring; // why there is no keyring, for the log
    // Whether the keyring can take a key of ours: it answered, and any entry
    // it has is one we could have written. An entry of another form is left
    // alone rather than replaced.
    bool usable = false;
    switch (reading.status) {
    case Keyring::Status::Found:
        if (reading.secret.size() == kKeyBytes) {
            stored = reading.secret;
            usable = true;
        } else {
            qCInfo(lcKey, "the keyring's database key entry is not a key of ours; it is left alone");
        }
        break;
    case Keyring::Status::NotFound: usable = true; break;
    case Keyring::Status::Unavailable: noKeyring = reading.problem; break;
    }
    wipeBytes(reading.secret);
    result.keyringProblem = noKeyring;

    // A file of an earlier version may be under the one entry all folders
    // used to share; it is read, never written.
    if (stored.isEmpty() && usable && QFileInfo::exists(path)) {
        Keyring::Reading shared = keyring.read(kDatabaseKeyName);
        if (shared.status == Keyring::Status::Found && shared.secret.size() == kKeyBytes)
            stored = shared.secret;
        wipeBytes(shared.secret);
    }

    if (!QFileInfo::exists(path)) {
        if (usable && stored.isEmpty())
            stored = keepNewKey(keyring, ownName);
        result.keyringKey = !stored.isEmpty();
        QByteArray key = result.keyringKey ? rawKeyText(stored) : builtInKey;
        db.setKey(key);
        wipeBytes(key);
        result.outcome = db.createFile() ? DatabaseOpening::Outcome::Created : DatabaseOpening::Outcome::CreateFailed;
        if (result.outcome == DatabaseOpening::Outcome::Created && !tightenDatabaseFiles(path))
            qCWarning(lcKey, "the new database file is not private to this user (0600)");
    } else {
        // The keyring's key first; the built-in one for a file from before
        // the keyring, or one whose re-key was cut short.
        QList<QByteArray> keys;
        if (!stored.isEmpty())
            keys << rawKeyText(stored);
        keys << builtInKey;
        const qsizetype opened = connectWithFirstKey(db, keys, [&result](const DatabaseException &e) {
            if (!result.error)
                result.error = e;
            return true;
        });
        result.keyringKey = !stored.isEmpty() && opened == 0;
        if (!db.isOpen()) {
            result.outcome = DatabaseOpening::Outcome::ConnectFailed;
            wipeBytes(stored);
            qCInfo(lcKey, "the database file opens with none of the keys");
            return result;
        }
        result.error.reset();
        result.outcome = DatabaseOpening::Outcome::Opened;

        if (!result.keyringKey && usable) {
            if (stored.isEmpty())
                stored = keepNewKey(keyring, ownName);
            if (!stored.isEmpty()) {
                QByteArray key = rawKeyText(stored);
                try {
                    result.rekeyed = db.rekey(key);
                } catch (const DatabaseException &e) {
                    // Neither key opens it any more: nothing to carry on with.
                    result.outcome = DatabaseOpening::Outcome::ConnectFailed;
                    result.error = e;
                }
                wipeBytes(key);
                result.keyringKey = result.rekeyed;
                if (!result.rekeyed)
                    qCInfo(lcKey, "moving the database to the keyring's key failed; it stays on the built-in key");
            }
        }
        if (db.isOpen())
            result.empty = !hasTables(db);
    }
    wipeBytes(stored);

    // A new file keeps a write-ahead log from the start. An existing one is
    // switched by the first refresh that writes it, not here: a file that
    // start-up cannot or must not write (read-only, a full disk, a damaged
    // page) stays as it was.
    if (result.outcome == DatabaseOpening::Outcome::Created) {
        if (!useWriteAheadLog(db))
            qCInfo(lcKey, "the new database keeps a rollback journal for now");
        if (!tightenDatabaseFiles(path))
            qCWarning(lcKey, "the database files are not private to this user (0600)");
    }

    if (result.outcome == DatabaseOpening::Outcome::Created || result.outcome == DatabaseOpening::Outcome::Opened) {
        QString line = QStringLiteral("database key: ") +
                       (result.keyringKey ? QStringLiteral("from the keyring") : QStringLiteral("built-in"));
        if (result.rekeyed)
            line += QStringLiteral(" (moved from the built-in key now)");
        else if (!noKeyring.isEmpty())
            line += QStringLiteral(" (no keyring: %1)").arg(noKeyring);
        qCInfo(lcKey).noquote() << line;
    }
    return result;
}

} // namespace dw
