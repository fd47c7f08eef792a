#pragma once

#include "search/Snapshot.h"

#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

namespace dw::search {

// Whether a row role names a person: a record role, a grade ("K", "PK",
// "Nursery", anything with "Grade"), in any letter case.
bool isPersonRole(const QString &rowRole);

// Statement texts of the search, as the program has always issued them;
// failures are reported under these texts.
QString peopleStatement(int segment);
QString coursesStatement();
QString classesStatement();
QString countStatement();

// Result rows of one search: people, then courses, then classes, each in
// its statement's order. Rows point into the snapshot they came from, so a
// list of 100,000 rows costs 4 bytes a row.
class SearchResults {
public:
    enum Column { Text = 0, Detail = 1, RowRole = 2, Key = 3 };
    enum class Kind { Person, Course, Class };

    int size() const { return int(rows.size()); }
    bool empty() const { return rows.empty(); }
    Kind kind(int row) const;
    QString text(int row, int column) const;
    // The `id` of the table row, for checks against the database.
    int64_t recordId(int row) const;
    // The first row after `from` (-1: from the top), going round to `from`
    // itself last, whose shown text starts with `prefix`, ignoring case as
    // the list's type-ahead does; -1 when none. Reads the snapshot's bytes
    // and builds a row's text only when they cannot decide.
    int findStartingWith(const QString &prefix, int from) const;

    std::shared_ptr<const Snapshot> snapshot;
    std::vector<uint32_t> rows;
    uint32_t people = 0;  // rows[0, people) are people
    uint32_t courses = 0; // then courses, then classes
};

// Name text of a person row: first name, the preferred name in quotes when
// there is one, last name, and the e-mail address in parentheses when it
// has two characters or more.
QString composedName(const Snapshot &snapshot, uint32_t row);

} // namespace dw::search
