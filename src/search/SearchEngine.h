#pragma once

#include "search/DirectoryCache.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

class QObject;

namespace dw {
class Database;
}

namespace dw::search {

// Exact: the statements' LIKE rules. Forgiving: folded words in any order
// (ForgivingQuery).
enum class Matching { Exact, Forgiving };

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
// search() loads what is out of date on the calling thread. prepare() lets a
// window keep painting instead: a large directory then loads on a worker
// thread with its own read-only connection to the same file.
class SearchEngine {
public:
    explicit SearchEngine(Database &db);
    ~SearchEngine();
    SearchEngine(const SearchEngine &) = delete;
    SearchEngine &operator=(const SearchEngine &) = delete;

    // Failures are reported as "DatabaseException" with the statement text
    // and `location`; the kinds that did not fail still give their rows.
    SearchResults search(const QString &text, int segment,
                         const QString &location = QStringLiteral("Window1.SearchChanged"));
    // With Matching::Forgiving the same records, role filter, row texts and
    // failure reports; which rows and their order follow ForgivingQuery. A
    // text without words lists what an empty text lists.
    SearchResults search(const QString &text, int segment, Matching matching,
                         const QString &location = QStringLiteral("Window1.SearchChanged"));
    // Rows in `people`; 0 after a reported failure.
    int cachedRecordCount(const QString &location = QStringLiteral("Window1.GetCachedRecordCount"));
    // cachedRecordCount() > 0, reported alike, without counting every row.
    bool hasCachedRecords(const QString &location = QStringLiteral("Window1.GetCachedRecordCount"));
    // Loads whatever is out of date, reporting nothing; a failure is left
    // for the next search to meet and report.
    void warmUp();
    bool isCurrent() const;

    // Searches the loaded copy on a worker thread, so a keystroke never
    // waits for a scan of a large directory. False, nothing started, when
    // search() is to answer instead: a small or out-of-date copy, or a text
    // that only the statements answer. Only the newest request counts: one
    // not yet started is replaced, and the rows of one that was overtaken
    // or cancelled are dropped. The handler below runs on this engine's
    // thread with the rows, or with nothing when the cache changed during
    // the search: the caller asks again.
    bool searchInBackground(const QString &text, int segment, Matching matching);
    void setSearchFinishedHandler(std::function<void(std::optional<SearchResults>)> handler)
    {
        searchFinished_ = std::move(handler);
    }
    void cancelSearch()
    {
        ++searchTicket_;
        searching_ = false;
    }
    bool isSearching() const { return searching_; }
    // Runs on the worker before each background search; tests hold it
    // there to order requests.
    void setWorkerSearchHook(std::function<void()> hook);
    // Runs on the worker before each background load; tests hold it there
    // to type while the copy loads.
    void setWorkerLoadHook(std::function<void()> hook) { loadHook_ = std::move(hook); }

    // Bytes of the loaded tables: the exact search's copy, and the forgiving
    // search's folded texts on top of it.
    struct MemoryUse {
        size_t copy = 0;
        size_t folded = 0;
    };
    MemoryUse memoryUse() const;

    // True when search() may run now: the tables are current, or search()
    // is to load them itself (a small directory, a connection inside a
    // transaction whose rows a second connection cannot see, a closed
    // connection, or a worker that failed on this generation). False while
    // a worker loads them: the handler set below runs when it is done. A
    // load of an older generation is cut short. Meanwhile writes on `db`
    // wait for the worker's short reads instead of failing as busy.
    bool prepare();
    bool isLoading() const { return load_ != nullptr; }
    // Runs on this engine's thread after each worker load, whether its
    // tables were kept, dropped as out of date, or it failed.
    void setLoadFinishedHandler(std::function<void()> handler) { loadFinished_ = std::move(handler); }

    // Directories with fewer rows than these (people, courses and classes
    // together) load, or search, on the calling thread. Process-wide; tests
    // lower them.
    static qint64 backgroundLoadThreshold();
    static void setBackgroundLoadThreshold(qint64 rows);
    static qint64 backgroundSearchThreshold();
    static void setBackgroundSearchThreshold(qint64 rows);

private:
    struct Tables;
    struct Load;
    struct Searcher;
    bool needsStatements(const QByteArray &text) const;
    // Loads `kind` when it is out of date; throws DatabaseException.
    void ensureLoaded(int kind, unsigned generation);
    void deliver(uint64_t ticket, unsigned generation, SearchResults results);
    SearchResults searchByStatements(const QString &text, int segment, const QString &location);
    bool suitsWorker();
    bool startLoad(unsigned generation);
    void land(const std::shared_ptr<Load> &load);

    Database &db_;
    std::unique_ptr<Tables> tables_;
    std::shared_ptr<Load> load_;
    std::thread worker_;
    unsigned failedGeneration_ = 0;
    // Tables of a dropped load, for the next worker to free.
    std::vector<std::shared_ptr<const void>> retired_;
    std::function<void()> loadFinished_;
    std::unique_ptr<Searcher> searcher_;
    std::function<void()> workerHook_;
    std::function<void()> loadHook_;
    uint64_t searchTicket_ = 0;
    bool searching_ = false;
    std::function<void(std::optional<SearchResults>)> searchFinished_;
    // Receives the worker's result on this engine's thread; destroyed after
    // the worker is joined, taking an undelivered result with it.
    std::unique_ptr<QObject> inbox_;
};

} // namespace dw::search
