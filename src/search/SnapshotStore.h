#pragma once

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

} // namespace dw::search
