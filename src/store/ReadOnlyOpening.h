#pragma once

#include "store/Names.h"

#include <QByteArray>
#include <QString>

namespace dw {

class Database;
class Keyring;

// How a reader beside the program got at the database file.
struct ReadOnlyOpening {
    enum class Outcome {
        Opened, // open read-only
        NoFile, // there is no database yet
        NoKey,  // the file opens with none of the keys there are
        // A crash left a rollback journal beside the file that only a
        // writer can play back: nothing can be read until the program
        // opens the file once.
        RecoveryNeeded,
    };
    Outcome outcome = Outcome::NoKey;
    // NoKey: the keyring did not answer, so its key could not be tried.
    bool keyringUnavailable = false;
    // Why the keyring did not answer; never holds a secret.
    QString keyringProblem;
    // RecoveryNeeded: the file that lies beside the database.
    QString leftBeside;
};

// Opens the file set on `db` read-only with the keyring's key, or the
// built-in one. Unlike start-up it never creates, re-keys, seeds, tightens
// or recovers anything: the file stays byte for byte as it was, whatever
// lies beside it, and a running program can keep working on it, its
// refresh included (the reader sees the cache from before until the
// refresh commits). A hot rollback journal stops it with RecoveryNeeded,
// never as a wrong key. The write-ahead log and its index this reader
// makes when nothing lay beside the file are removed when `db` closes.
ReadOnlyOpening openDatabaseReadOnly(Database &db, const QByteArray &builtInKey, Keyring &keyring);

// The keyring's service name for this program's entries: its desktop id.
// is kKeyringServiceName, kept with the data folder's names in store/Names.h.

// The database file of this user: the same place start-up uses, under the
// platform's per-user application-data folder.
QString defaultDatabaseFolder();
QString defaultDatabasePath();

} // namespace dw
