#pragma once

#include "search/SnapshotBuilder.h"

#include <QByteArray>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace dw {
class Database;
class Directory;
} // namespace dw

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
    QByteArray tag;         // of the rows it was built from; empty if none
};

// The snapshot of `db`'s rows: the saved one when its tag is the rows' tag
// and every chunk checks out, otherwise rebuilt from the rows. The tag and
// the chunks, or the tag and every row, are read in one read transaction.
// With an `owner` and a writable connection, rows without a tag first get
// one through the owner's writer, and a rebuilt snapshot is handed to the
// writer, which saves it only if the tag is still the one it was built
// under; nothing is written on `db`. `generation` is the process's cache
// generation: rows changed in this process without a new tag are rebuilt
// too. Null snapshot when *stop turned true.
LoadedSnapshot loadSnapshot(Database &db, unsigned generation, const std::atomic<bool> *stop = nullptr,
                            Directory *owner = nullptr);

// The saved form, for tests: compressed, checksummed chunks in one table.
namespace snapshotstore {
// The compressed chunks, made before any lock is taken.
struct Frames {
    uint64_t rawBytes = 0;
    std::vector<std::string> frames;
};
Frames compress(const Snapshot &snapshot);
// Writes them under `tag` inside the caller's transaction, replacing any
// other. Throws DatabaseException.
void store(Database &db, const Frames &frames, const QByteArray &tag);
// Saves `snapshot` under `tag` (replacing any other), or under a new
// directory tag written in the same transaction when `tag` is empty.
// Returns the tag; throws DatabaseException.
QByteArray write(Database &db, const Snapshot &snapshot, QByteArray tag);
// The saved snapshot if it is there, tagged `tag` and whole; null
// otherwise. Throws DatabaseException when SQLCipher refuses a page.
std::shared_ptr<const Snapshot> read(Database &db, const QByteArray &tag);
} // namespace snapshotstore

} // namespace dw::search
