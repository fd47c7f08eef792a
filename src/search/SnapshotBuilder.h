#pragma once

#include "base/Errors.h"
#include "search/Snapshot.h"

#include <atomic>
#include <memory>
#include <string_view>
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

// The rows a snapshot is built from, in id order per table, as they are
// written (a refresh hands each imported row over) or read back. The
// snapshot built from them is the same, byte for byte, whichever way they
// came.
class SnapshotRows {
public:
    struct Field {
        std::string_view text;
        bool null = true;
    };
    struct Stopped {};

    SnapshotRows();
    ~SnapshotRows();
    SnapshotRows(SnapshotRows &&) noexcept;
    SnapshotRows &operator=(SnapshotRows &&) noexcept;

    // person_pk, first_name, last_name, preferred_name, email_1,
    // current_grade, role, display_string. Throws SnapshotTooLarge.
    void addPerson(int64_t id, const Field (&fields)[8]);
    // internal_course_id, course_id, display_string.
    void addCourse(int64_t id, Field key, Field detail, Field display);
    // class_pk, description, display_string.
    void addClass(int64_t id, Field key, Field detail, Field display);
    // What the rows hold in memory.
    size_t memoryBytes() const;

    // Builds the snapshot and empties this; null when *stop turned true.
    std::shared_ptr<const Snapshot> build(const std::atomic<bool> *stop = nullptr);

private:
    friend void readRows(Database &, SnapshotRows &, const std::atomic<bool> *, std::vector<TableFailure> *);
    struct Impl;
    std::unique_ptr<Impl> d_;
};

// Reads people, courses and classes of `db` into `rows`; failures as
// buildSnapshot below. Throws SnapshotRows::Stopped when *stop turned true.
void readRows(Database &db, SnapshotRows &rows, const std::atomic<bool> *stop = nullptr,
              std::vector<TableFailure> *failures = nullptr);

// Reads people, courses and classes from `db` and builds their snapshot,
// in runs of rows by id, letting go of the file's lock between runs. A
// table that cannot be read is left out and named in `failures`; without
// `failures` its DatabaseException is thrown. Null when *stop turned true
// meanwhile. Throws SnapshotTooLarge past 4 GiB of text.
std::shared_ptr<const Snapshot> buildSnapshot(Database &db, const std::atomic<bool> *stop = nullptr,
                                              std::vector<TableFailure> *failures = nullptr);

} // namespace dw::search
