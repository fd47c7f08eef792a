#pragma once

#include "search/SnapshotBuilder.h"

#include <QByteArray>
#include <atomic>
#include <memory>
#include <vector>

namespace dw {
class Database;
}

namespace dw::search {

// Builds the search snapshot from the cached rows of `db` and saves it in
// the same file, tagged with the rows' directory tag. Run it after the
// transaction that replaced the rows has committed, off the GUI thread.
// Failures are left for the next start-up, which rebuilds a missing or
// stale snapshot; nothing is reported.
void saveSnapshot(Database &db);

// What a load gave: the snapshot, and the tables that could not be read
// (their rows are missing from it).
struct LoadedSnapshot {
    std::shared_ptr<const Snapshot> snapshot;
    std::vector<TableFailure> failures;
    bool fromSaved = false; // read back, not rebuilt from the rows
};

// The snapshot of `db`'s rows: the saved one when its tag is the rows' tag
// and every chunk checks out, otherwise rebuilt from the rows and, on a
// writable connection outside a transaction, saved back. `generation` is
// the process's cache generation: rows changed in this process without a
// new tag are rebuilt too. Null snapshot when *stop turned true.
LoadedSnapshot loadSnapshot(Database &db, unsigned generation, const std::atomic<bool> *stop = nullptr);

// The saved form, for tests: compressed, checksummed chunks in one table.
namespace snapshotstore {
// Saves `snapshot` under `tag` (replacing any other), or under a new
// directory tag written in the same transaction when `tag` is empty.
// Returns the tag; throws DatabaseException.
QByteArray write(Database &db, const Snapshot &snapshot, QByteArray tag);
// The saved snapshot if it is there, tagged `tag` and whole; null
// otherwise. Throws DatabaseException when SQLCipher refuses a page.
std::shared_ptr<const Snapshot> read(Database &db, const QByteArray &tag);
} // namespace snapshotstore

} // namespace dw::search
