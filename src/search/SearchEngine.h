#pragma once

#include "search/DirectoryCache.h"

#include <QString>
#include <memory>
#include <vector>

namespace dw {
class Database;
}

namespace dw::search {

// The role button's segments, by index.
enum Segment { All = 0, FacStaff, Students, Parents, Alumni, Courses, Classes, SegmentCount };

bool searchesPeople(int segment);
bool searchesCourses(int segment);
bool searchesClasses(int segment);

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
// its statement's order. Rows point into the cached tables they came from,
// so a list of 100,000 rows costs 4 bytes a row.
class SearchResults {
public:
    enum Column { Text = 0, Detail = 1, RowRole = 2, Key = 3 };
    enum class Kind { Person, Course, Class };

    int size() const { return int(personRows.size() + courseRows.size() + classRows.size()); }
    bool empty() const { return size() == 0; }
    Kind kind(int row) const;
    QString text(int row, int column) const;
    // The `id` of the table row, for checks against the database.
    int64_t recordId(int row) const;

    std::shared_ptr<const PeopleTable> people;
    std::shared_ptr<const TitleTable> courses;
    std::shared_ptr<const TitleTable> classes;
    std::vector<uint32_t> personRows;
    std::vector<uint32_t> courseRows;
    std::vector<uint32_t> classRows;
};

// Name text of a person row: first name, the preferred name in quotes when
// there is one, last name, and the e-mail address in parentheses when it
// has two characters or more.
QString composedName(const PeopleTable &table, uint32_t row);

// Searches in-memory copies of people, courses and classes, loaded once per
// cache generation, with the same rows and order as the statements above.
class SearchEngine {
public:
    explicit SearchEngine(Database &db);
    ~SearchEngine();

    // Failures are reported as "DatabaseException" with the statement text
    // and `location`; the kinds that did not fail still give their rows.
    SearchResults search(const QString &text, int segment,
                         const QString &location = QStringLiteral("Window1.SearchChanged"));
    // Rows in `people`; 0 after a reported failure.
    int cachedRecordCount(const QString &location = QStringLiteral("Window1.GetCachedRecordCount"));
    // Loads whatever is out of date, reporting nothing; a failure is left
    // for the next search to meet and report.
    void warmUp();
    bool isCurrent() const;

private:
    struct Tables;
    std::shared_ptr<const PeopleTable> loadPeople();
    std::shared_ptr<const TitleTable> loadTitles(bool courses);
    bool needsStatements(const QByteArray &text) const;
    SearchResults searchByStatements(const QString &text, int segment, const QString &location);

    Database &db_;
    std::unique_ptr<Tables> tables_;
};

} // namespace dw::search
