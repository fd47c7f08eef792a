#pragma once

#include "app/Errors.h"
#include "store/Names.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace dw {

class Database;
class Keyring;

// How start-up got at the local database file.
struct DatabaseOpening {
    enum class Outcome {
        Created,       // there was no file: a new, empty one is open
        Opened,        // the existing file is open
        CreateFailed,  // there was no file and none could be made
        ConnectFailed, // the file opens with no key we have; it was left as it is
    };
    Outcome outcome = Outcome::ConnectFailed;
    // Opened: the file holds no tables yet (a first start that never got to
    // write them), so it is set up as a new one.
    bool empty = false;
    // The file is under the key kept in the keyring, not the built-in one.
    bool keyringKey = false;
    // This start moved the file from the built-in key to the keyring's.
    bool rekeyed = false;
    // ConnectFailed: what opening it with the first key tried raised.
    std::optional<DatabaseException> error;
    // Why the keyring gave no answer, when it gave none; never a secret.
    QString keyringProblem;
};

// The keyring entry that holds the database key of one data folder.
QString databaseKeyName(const QString &dataFolder);

// Opens or creates the database file set on `db`. The key is a random one
// kept in the keyring when the keyring answers; a file still under the
// built-in key is then moved to it once. Without a keyring service the
// built-in key is used. An existing file is tried with every key there is,
// so a file left by an interrupted re-key opens with whichever it has.
// Which key is in use goes to the debug log; the key itself never does.
DatabaseOpening openLocalDatabase(Database &db, const QByteArray &builtInKey, Keyring &keyring);

// Writes the schema and every default preference of a new file in one
// transaction, so a crash or a full disk leaves all of it or a file without
// tables, never half of it. Raises on failure; the error names the
// statement that failed.
void setUpNewDatabase(Database &db);

// Puts the file in write-ahead-log mode, which the file keeps: readers go on
// reading the last committed state while a refresh writes its transaction.
// False when the mode could not be set now (the file cannot be written, or
// another connection is reading it); the next refresh tries again.
bool useWriteAheadLog(Database &db);

// The SQLCipher key text for a 32-byte key used as it is, without deriving
// one from a passphrase.
QByteArray rawKeyText(const QByteArray &secret);

} // namespace dw
