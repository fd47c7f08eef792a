#pragma once

#include "app/Errors.h"
#include "search/Snapshot.h"

#include <atomic>
#include <memory>
#include <vector>

namespace dw {
class Database;
}

namespace dw::search {

// Which table a failed read was reading, for the report.
enum class TableKind { People, Courses, Classes };

struct TableFailure {
    TableKind table;
    DatabaseException error;
};

// Reads people, courses and classes from `db` and builds their snapshot,
// in runs of rows by id, letting go of the file's lock between runs. A
// table that cannot be read is left out and named in `failures`; without
// `failures` its DatabaseException is thrown. Null when *stop turned true
// meanwhile. Throws SnapshotTooLarge past 4 GiB of text.
std::shared_ptr<const Snapshot> buildSnapshot(Database &db, const std::atomic<bool> *stop = nullptr,
                                              std::vector<TableFailure> *failures = nullptr);

} // namespace dw::search
