#pragma once

#include "search/SearchResults.h"
#include "search/SnapshotBuilder.h"
#include "search/SnapshotQuery.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

class QObject;

namespace dw {
class Database;
class Directory;
} // namespace dw

namespace dw::search {

// Searches a snapshot of people, courses and classes (Snapshot), loaded
// once per cache generation from the copy saved in the file, with the same
// rows and order as the statements above. The window loads and searches on
// worker threads; search() answers on the calling thread. On a writable
// file the engine takes the generation the file's owner (Directory)
// publishes, such as the snapshot a refresh committed with its rows, and
// hands what it rebuilds to the owner's writer to save.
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
    // Loads the snapshot here when it is out of date, reporting nothing; a
    // failure is left for the next search to meet and report. Does nothing
    // while a worker's failed load waits to be tried again.
    void warmUp();
    bool isCurrent() const;

    // Searches the loaded snapshot on a worker thread. False, nothing
    // started, when search() is to answer instead: the snapshot is not
    // loaded, or the text fails as a statement would. Only the newest
    // request counts: one not yet started is replaced, and the rows of one
    // that was overtaken or cancelled are dropped. The handler below runs on
    // this engine's thread with the rows, or with nothing when the cache
    // changed during the search: the caller asks again.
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

    // Bytes of the loaded snapshot: what the exact search uses, and the
    // forgiving search's folded texts on top of it.
    struct MemoryUse {
        size_t copy = 0;
        size_t folded = 0;
    };
    MemoryUse memoryUse() const;
    // Whether the loaded snapshot was read back from the file rather than
    // rebuilt from the rows.
    bool loadedFromSaved() const { return fromSaved_; }

    // True when search() may run now: the snapshot is current, search() is
    // to load it itself (a connection without a file to open twice), or a
    // worker failed on this generation: search() then reports the failure
    // once and answers from the tables that did load, while the worker
    // tries again later, waiting longer each time. False while a worker
    // loads it: the handler set below runs when it is done. A load of an
    // older generation is cut short.
    bool prepare();
    bool isLoading() const { return load_ != nullptr; }
    // Runs on this engine's thread after each worker load, whether its
    // snapshot was kept, dropped as out of date, or it failed.
    void setLoadFinishedHandler(std::function<void()> handler) { loadFinished_ = std::move(handler); }

private:
    friend class SearchEngineProbe;
    struct Load;
    struct Searcher;
    // Loads the snapshot when it is out of date and reports the tables that
    // failed for `segment`; the snapshot to search, possibly partial.
    std::shared_ptr<const Snapshot> ensureLoaded(int segment, const QString &location);
    void deliver(uint64_t ticket, unsigned generation, SearchResults results);
    bool startLoad(unsigned generation);
    void land(const std::shared_ptr<Load> &load);
    void retryLoad(unsigned generation);
    int likeLengthLimit() const;
    Directory *owner();
    // Takes the owner's generation when it is the current one.
    void adoptPublished();
    void take(std::shared_ptr<const Snapshot> snapshot, unsigned generation, bool fromSaved);
    bool failedNow() const;

    Database &db_;
    std::shared_ptr<Directory> owner_;
    std::shared_ptr<const Snapshot> snapshot_;
    unsigned generation_ = 0;
    bool fromSaved_ = false;
    std::shared_ptr<Load> load_;
    std::thread worker_;
    // A worker's load of `generation` failed: the tables that did load
    // answer meanwhile, each failure is reported once, and the load is
    // tried again on a worker after `retryMs`.
    struct Failure {
        unsigned generation = 0;
        std::vector<TableFailure> failures;
        std::vector<bool> reported;
        int retryMs = 0;
    };
    std::optional<Failure> failed_;
    bool tooLarge_ = false;
    // A snapshot of a dropped load, for the next worker to free.
    std::vector<std::shared_ptr<const Snapshot>> retired_;
    std::function<void()> loadFinished_;
    std::unique_ptr<Searcher> searcher_;
    // Run first on each worker; set through SearchEngineProbe only.
    std::function<void()> loadHook_;
    std::function<void()> workerHook_;
    // Narrows the searches made on this thread.
    Narrowing narrowing_;
    uint64_t searchTicket_ = 0;
    bool searching_ = false;
    std::function<void(std::optional<SearchResults>)> searchFinished_;
    // Receives the worker's result on this engine's thread; destroyed after
    // the worker is joined, taking an undelivered result with it.
    std::unique_ptr<QObject> inbox_;
};

} // namespace dw::search
