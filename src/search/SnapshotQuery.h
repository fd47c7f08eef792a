#pragma once

#include "search/ForgivingQuery.h"
#include "search/LikeMatch.h"
#include "search/Snapshot.h"

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dw::search {

// Exact: the statements' LIKE rules. Forgiving: folded words in any order
// (ForgivingQuery).
enum class Matching { Exact, Forgiving };

// The role button's segments, by index.
enum Segment { All = 0, FacStaff, Students, Parents, Alumni, Courses, Classes, SegmentCount };

bool searchesPeople(int segment);
bool searchesCourses(int segment);
bool searchesClasses(int segment);

// The typed text, ready for matching. A forgiving text without words is
// searched as the empty exact text.
struct Query {
    Query(const QString &text, Matching matching, int likeLengthLimit);

    Matching matching() const { return forgiving ? Matching::Forgiving : Matching::Exact; }

    QByteArray utf8;
    std::string folded; // ASCII letters folded, for LOWER(last_name) = LOWER(?)
    std::optional<ContainsPattern> exact;
    // Texts only SQLite's own LIKE answers (a NUL, U+0080): "%text%" folded.
    std::optional<std::string> sqlitePattern;
    // The text holds a NUL, where LIKE ends the pattern: what comes before
    // it must end a value, so a value no longer matches because a longer
    // one holding it does.
    bool endsAtNul = false;
    // Past SQLite's LIKE pattern length: every statement fails.
    bool tooLong = false;
    std::optional<ForgivingQuery> forgiving;
};

// One row set per bit, rows of a snapshot.
using RowBits = std::vector<uint64_t>;

// The matched rows of one search in list order: people, then courses, then
// classes, each as its statement orders them.
struct Match {
    std::vector<uint32_t> rows;
    uint32_t people = 0;  // rows[0, people) are people
    uint32_t courses = 0; // then this many courses, then classes
    RowBits bits;         // every matched row
};

// Searches `snapshot`. With `candidates`, only rows set there are tested:
// they must hold every match (the rows of a text this one extends). Two
// threads share the rows between them.
Match searchSnapshot(const Snapshot &snapshot, const Query &query, int segment, const RowBits *candidates);

// Remembers the matched rows of each text typed, so a text that extends an
// earlier one tests only that one's rows; Backspace goes back to them.
class Narrowing {
public:
    // The rows of the newest remembered search that `query` narrows, or
    // null. Searches it cannot narrow are forgotten.
    const RowBits *candidatesFor(const std::shared_ptr<const Snapshot> &snapshot, const Query &query, int segment);
    void remember(const std::shared_ptr<const Snapshot> &snapshot, const Query &query, int segment, RowBits bits);
    void clear() { steps_.clear(); }

private:
    struct Step {
        std::shared_ptr<const Snapshot> snapshot;
        Matching matching;
        QByteArray utf8;
        std::vector<std::string> words;
        int segment;
        RowBits bits;
    };
    static bool narrows(const Step &step, const Snapshot *snapshot, const Query &query, int segment);
    std::vector<Step> steps_;
};

} // namespace dw::search
