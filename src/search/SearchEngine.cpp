#include "search/SearchEngine.h"

#include "base/ErrorReporting.h"
#include "base/Errors.h"
#include "search/SearchEngineProbe.h"
#include "search/SnapshotStore.h"
#include "store/CacheGeneration.h"
#include "store/Database.h"
#include "store/Directory.h"

#include <QObject>
#include <QStringList>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sqlite3.h>
#include <system_error>

namespace dw::search {

namespace {

const QString kCountRows = QStringLiteral("SELECT count(*) FROM people");
const QString kAnyRow = QStringLiteral("SELECT 1 FROM people LIMIT 1");

// The worker waits for a commit to end (a refresh writes a whole directory
// at once), looking often, as commits may follow each other closely.
constexpr int kWorkerBusyTimeoutMs = 30000;
constexpr int kWorkerBusySleepMs = 2;
// Statements between checks whether a worker's load is still wanted.
constexpr int kCancelCheckOps = 4000;
// A failed load is tried again after this, twice as long each time.
constexpr int kFirstRetryMs = 1000;
constexpr int kLongestRetryMs = 60000;

// What a failure of `table` reports: the statement the search stands for,
// not the snapshot read that failed underneath it.
QString statementOf(TableKind table, int segment)
{
    switch (table) {
    case TableKind::People: return peopleStatement(segment);
    case TableKind::Courses: return coursesStatement();
    default: return classesStatement();
    }
}

bool wants(TableKind table, int segment)
{
    switch (table) {
    case TableKind::People: return searchesPeople(segment);
    case TableKind::Courses: return searchesCourses(segment);
    default: return searchesClasses(segment);
    }
}

SearchResults resultsOf(std::shared_ptr<const Snapshot> snapshot, Match match)
{
    SearchResults out;
    out.snapshot = std::move(snapshot);
    out.rows = std::move(match.rows);
    out.people = match.people;
    out.courses = match.courses;
    return out;
}

} // namespace

// One worker load: set up on the engine's thread, filled in by the worker,
// then handed back whole.
struct SearchEngine::Load {
    unsigned generation = 0;
    QString file;
    SecretBytes key; // wiped with the load
    bool readOnly = false;
    std::shared_ptr<Directory> owner; // saves what the load rebuilds
    std::function<void()> hook;
    // Out-of-date snapshots, freed by the worker: a million rows take the
    // GUI thread milliseconds to free.
    std::vector<std::shared_ptr<const Snapshot>> retired;
    std::atomic<bool> cancel{false};

    LoadedSnapshot loaded;
    bool failed = false;
    std::optional<DatabaseException> openError;
    bool tooLarge = false;

    void run();
};

void SearchEngine::Load::run()
{
    if (hook)
        hook();
    Database db;
    try {
        db.setFile(file);
        db.setKey(key);
        db.setReadOnly(readOnly);
        // Waits out commits on the GUI connection, but not past a cancel.
        db.setBusyHandler(
            [](void *self, int attempts) {
                if (static_cast<Load *>(self)->cancel.load(std::memory_order_relaxed) ||
                    attempts >= kWorkerBusyTimeoutMs / kWorkerBusySleepMs)
                    return 0;
                std::this_thread::sleep_for(std::chrono::milliseconds(kWorkerBusySleepMs));
                return 1;
            },
            this);
        db.connect();
        // Reads only: every write goes through the owner's writer.
        db.execute(QStringLiteral("PRAGMA query_only = ON;"));
    } catch (const DatabaseException &e) {
        failed = true;
        openError = e;
    }
    // By now a list that showed rows of these snapshots has let go of them.
    retired.clear();
    if (failed)
        return;
    // Interrupts a statement that runs on after the load stopped mattering.
    sqlite3_progress_handler(
        db.handle(), kCancelCheckOps,
        [](void *flag) { return int(static_cast<std::atomic<bool> *>(flag)->load(std::memory_order_relaxed)); },
        &cancel);
    try {
        loaded = loadSnapshot(db, generation, &cancel, owner.get());
    } catch (const SnapshotTooLarge &) {
        failed = true;
        tooLarge = true;
    } catch (const std::exception &e) {
        failed = true; // out of memory, say
        openError = DatabaseException(QString::fromLocal8Bit(e.what()), SQLITE_NOMEM);
    }
    failed = failed || !loaded.failures.empty();
    // The owner may go with the load, here rather than on the engine's thread.
    owner.reset();
}

// The background search: one thread that runs the newest request. A
// request that is overtaken before it starts is never run.
struct SearchEngine::Searcher {
    struct Job {
        uint64_t ticket = 0;
        unsigned generation = 0;
        std::shared_ptr<const Snapshot> snapshot;
        std::shared_ptr<const Query> query;
        int segment = 0;
    };

    std::mutex mutex;
    std::condition_variable wake;
    std::optional<Job> next;
    bool stop = false;
    bool forget = false; // the snapshot changed: drop the narrowing
    std::function<void()> hook;
    std::thread thread;
    Narrowing narrowing; // the worker's own

    void run(SearchEngine *engine, QObject *inbox)
    {
        for (;;) {
            Job job;
            std::function<void()> before;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [this] { return stop || forget || next.has_value(); });
                if (stop)
                    return;
                if (std::exchange(forget, false))
                    narrowing.clear();
                if (!next)
                    continue;
                job = std::move(*next);
                next.reset();
                before = hook;
            }
            if (before)
                before();
            const RowBits *candidates = narrowing.candidatesFor(job.snapshot, *job.query, job.segment);
            Match match = searchSnapshot(*job.snapshot, *job.query, job.segment, candidates);
            narrowing.remember(job.snapshot, *job.query, job.segment, std::move(match.bits));
            SearchResults rows = resultsOf(std::move(job.snapshot), std::move(match));
            // Rows are freed on the engine's thread with the rest of them;
            // an engine already gone drops the call.
            QMetaObject::invokeMethod(
                inbox,
                [engine, ticket = job.ticket, generation = job.generation, rows = std::move(rows)]() mutable {
                    engine->deliver(ticket, generation, std::move(rows));
                },
                Qt::QueuedConnection);
        }
    }
};

SearchEngine::SearchEngine(Database &db)
    : db_(db)
{
}

SearchEngine::~SearchEngine()
{
    if (load_)
        load_->cancel = true;
    if (searcher_) {
        {
            std::lock_guard lock(searcher_->mutex);
            searcher_->stop = true;
        }
        searcher_->wake.notify_one();
        searcher_->thread.join();
    }
    if (worker_.joinable())
        worker_.join();
}

int SearchEngine::likeLengthLimit() const
{
    return db_.handle() ? sqlite3_limit(db_.handle(), SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1) : 50000;
}

bool SearchEngine::searchInBackground(const QString &text, int segment, Matching matching)
{
    if (!isCurrent())
        return false;
    auto query = std::make_shared<const Query>(text, matching, likeLengthLimit());
    if (query->tooLong)
        return false; // search() reports what the statements would
    if (!inbox_)
        inbox_ = std::make_unique<QObject>();
    if (!searcher_) {
        auto searcher = std::make_unique<Searcher>();
        searcher->hook = workerHook_;
        try {
            searcher->thread = std::thread([s = searcher.get(), this, inbox = inbox_.get()] { s->run(this, inbox); });
        } catch (const std::system_error &) {
            return false; // no thread to spare: search() answers here
        }
        searcher_ = std::move(searcher);
    }
    const uint64_t ticket = ++searchTicket_;
    searching_ = true;
    {
        std::lock_guard lock(searcher_->mutex);
        searcher_->next = Searcher::Job{ticket, generation_, snapshot_, std::move(query), segment};
    }
    searcher_->wake.notify_one();
    return true;
}

void SearchEngine::deliver(uint64_t ticket, unsigned generation, SearchResults results)
{
    if (ticket != searchTicket_)
        return; // overtaken or cancelled
    searching_ = false;
    if (!searchFinished_)
        return;
    if (generation != cacheGeneration())
        searchFinished_(std::nullopt);
    else
        searchFinished_(std::move(results));
}

void SearchEngineProbe::setWorkerSearchHook(SearchEngine &engine, std::function<void()> hook)
{
    if (engine.searcher_) {
        std::lock_guard lock(engine.searcher_->mutex);
        engine.searcher_->hook = hook;
    }
    engine.workerHook_ = std::move(hook);
}

void SearchEngineProbe::setWorkerLoadHook(SearchEngine &engine, std::function<void()> hook)
{
    engine.loadHook_ = std::move(hook);
}

bool SearchEngine::isCurrent() const
{
    return snapshot_ && generation_ == cacheGeneration() && !failedNow();
}

bool SearchEngine::failedNow() const
{
    return failed_ && failed_->generation == cacheGeneration();
}

Directory *SearchEngine::owner()
{
    if (owner_)
        return owner_.get();
    const char *file = db_.isOpen() ? sqlite3_db_filename(db_.handle(), "main") : nullptr;
    if (!file || !*file || sqlite3_db_readonly(db_.handle(), "main") != 0)
        return nullptr;
    owner_ = Directory::of(QString::fromUtf8(file), db_.secretKey());
    return owner_.get();
}

void SearchEngine::take(std::shared_ptr<const Snapshot> snapshot, unsigned generation, bool fromSaved)
{
    // The narrowing of the old rows goes with them: one snapshot in memory.
    narrowing_.clear();
    if (searcher_) {
        std::lock_guard lock(searcher_->mutex);
        searcher_->forget = true;
    }
    if (searcher_)
        searcher_->wake.notify_one();
    snapshot_ = std::move(snapshot);
    generation_ = generation;
    fromSaved_ = fromSaved;
    failed_.reset();
}

void SearchEngine::adoptPublished()
{
    if (isCurrent() || !owner())
        return;
    Directory::Generation published = owner_->published();
    if (published.snapshot && published.number == cacheGeneration())
        take(std::move(published.snapshot), published.number, false);
}

bool SearchEngine::prepare()
{
    const unsigned generation = cacheGeneration();
    if (load_ && load_->generation != generation)
        load_->cancel = true; // its snapshot is dropped when it lands
    adoptPublished();
    if (isCurrent())
        return true;
    // The tables that loaded answer while the failed load waits its turn.
    if (failedNow())
        return true;
    if (load_)
        return false;
    // A temporary or in-memory database has no file to open twice.
    const char *file = db_.isOpen() ? sqlite3_db_filename(db_.handle(), "main") : nullptr;
    if (!file || !*file)
        return true;
    return !startLoad(generation);
}

bool SearchEngine::startLoad(unsigned generation)
{
    auto load = std::make_shared<Load>();
    load->generation = generation;
    load->file = QString::fromUtf8(sqlite3_db_filename(db_.handle(), "main"));
    load->key = db_.secretKey();
    // A read-only connection reads the saved snapshot but never has one saved.
    load->readOnly = sqlite3_db_readonly(db_.handle(), "main") != 0;
    if (!load->readOnly && owner())
        load->owner = owner_;
    load->hook = loadHook_;
    // The out-of-date snapshot goes to the worker, which frees it before it
    // builds the new one, as a load on this thread does. A failed load's
    // tables stay until the new load lands.
    if (snapshot_ && !failedNow()) {
        load->retired.push_back(std::move(snapshot_));
        snapshot_.reset();
        narrowing_.clear();
    }
    for (auto &s : retired_)
        load->retired.push_back(std::move(s));
    retired_.clear();
    if (!inbox_)
        inbox_ = std::make_unique<QObject>();
    QObject *inbox = inbox_.get();
    try {
        worker_ = std::thread([this, load, inbox] {
            load->run();
            QMetaObject::invokeMethod(
                inbox, [this, load] { land(load); }, Qt::QueuedConnection);
        });
    } catch (const std::system_error &) {
        return false; // no thread to spare: search() loads here
    }
    load_ = load;
    return true;
}

void SearchEngine::land(const std::shared_ptr<Load> &load)
{
    if (load != load_)
        return;
    worker_.join();
    load_.reset();
    const unsigned generation = cacheGeneration();
    if (!load->cancel && load->generation == generation) {
        if (load->failed) {
            // Reported once, by the next search that wants the table; the
            // tables that loaded answer meanwhile.
            Failure failure;
            failure.generation = generation;
            failure.retryMs = failed_ && failed_->generation == generation
                                  ? std::min(failed_->retryMs * 2, kLongestRetryMs)
                                  : kFirstRetryMs;
            if (load->tooLarge || load->openError) {
                const DatabaseException e =
                    load->openError ? *load->openError : DatabaseException(QString(), SQLITE_TOOBIG);
                for (const TableKind t : {TableKind::People, TableKind::Courses, TableKind::Classes})
                    failure.failures.push_back({t, e});
            } else {
                failure.failures = load->loaded.failures;
            }
            // A failure already reported for this generation stays reported.
            failure.reported.assign(failure.failures.size(), false);
            if (failed_ && failed_->generation == generation) {
                for (size_t i = 0; i < failure.failures.size(); ++i) {
                    for (size_t j = 0; j < failed_->failures.size(); ++j) {
                        if (failed_->failures[j].table == failure.failures[i].table && failed_->reported[j])
                            failure.reported[i] = true;
                    }
                }
            }
            tooLarge_ = load->tooLarge;
            if (load->loaded.snapshot) {
                snapshot_ = std::move(load->loaded.snapshot);
                generation_ = generation;
                fromSaved_ = false;
                narrowing_.clear();
            }
            failed_ = std::move(failure);
            const int wait = failed_->retryMs;
            QTimer::singleShot(wait, inbox_.get(), [this, generation] { retryLoad(generation); });
        } else if (!isCurrent() && load->loaded.snapshot) {
            take(load->loaded.snapshot, generation, load->loaded.fromSaved);
            // Shared with whoever else reads this file here.
            if (owner_)
                owner_->publish({generation, load->loaded.tag, snapshot_});
            load->loaded.snapshot.reset();
        }
    }
    // Dropped as out of date: the next worker frees it.
    if (load->loaded.snapshot)
        retired_.push_back(std::move(load->loaded.snapshot));
    if (loadFinished_)
        loadFinished_();
}

void SearchEngine::retryLoad(unsigned generation)
{
    if (!failedNow() || failed_->generation != generation || load_)
        return;
    startLoad(generation);
}

std::shared_ptr<const Snapshot> SearchEngine::ensureLoaded(int segment, const QString &location)
{
    adoptPublished();
    if (isCurrent())
        return snapshot_;
    if (failedNow()) {
        // A worker's load failed: each failure is reported once, and the
        // worker tries again; nothing is rebuilt here.
        for (size_t i = 0; i < failed_->failures.size(); ++i) {
            const TableFailure &f = failed_->failures[i];
            if (failed_->reported[i] || !wants(f.table, segment))
                continue;
            failed_->reported[i] = true;
            if (tooLarge_)
                reportError(QStringLiteral("SnapshotTooLarge"), statementOf(f.table, segment), location, nullptr);
            else
                reportError(f.error, statementOf(f.table, segment), location);
            if (tooLarge_ || failed_->failures.size() == 3) {
                // One cause for every table: said once.
                std::fill(failed_->reported.begin(), failed_->reported.end(), true);
                break;
            }
        }
        return snapshot_;
    }
    const unsigned generation = cacheGeneration();
    // The old snapshot goes first: two of a large directory never live
    // side by side.
    snapshot_.reset();
    narrowing_.clear();
    LoadedSnapshot loaded;
    try {
        loaded = loadSnapshot(db_, generation, nullptr, owner());
    } catch (const SnapshotTooLarge &e) {
        reportError(QStringLiteral("SnapshotTooLarge"), peopleStatement(segment), location,
                    nullptr);
        return nullptr;
    }
    // Tables that fail are reported and left out; the others still give
    // their rows. The next search tries them again.
    for (const TableFailure &f : loaded.failures) {
        if (wants(f.table, segment))
            reportError(f.error, statementOf(f.table, segment), location);
    }
    if (loaded.failures.empty() && loaded.snapshot) {
        take(loaded.snapshot, generation, loaded.fromSaved);
        if (owner_)
            owner_->publish({generation, loaded.tag, snapshot_});
    }
    return loaded.snapshot;
}

SearchResults SearchEngine::search(const QString &text, int segment, const QString &location)
{
    return search(text, segment, Matching::Exact, location);
}

SearchResults SearchEngine::search(const QString &text, int segment, Matching matching, const QString &location)
{
    const Query query(text, matching, likeLengthLimit());
    if (query.tooLong) {
        // SQLite refuses the pattern: every statement fails.
        const DatabaseException e(QStringLiteral("LIKE or GLOB pattern too complex"), SQLITE_ERROR);
        for (const TableKind t : {TableKind::People, TableKind::Courses, TableKind::Classes}) {
            if (wants(t, segment))
                reportError(e, statementOf(t, segment), location);
        }
        return {};
    }
    const bool wasCurrent = isCurrent();
    const std::shared_ptr<const Snapshot> snapshot = ensureLoaded(segment, location);
    if (!snapshot)
        return {};
    const RowBits *candidates = wasCurrent ? narrowing_.candidatesFor(snapshot, query, segment) : nullptr;
    Match match = searchSnapshot(*snapshot, query, segment, candidates);
    if (isCurrent())
        narrowing_.remember(snapshot, query, segment, std::move(match.bits));
    return resultsOf(snapshot, std::move(match));
}

SearchEngine::MemoryUse SearchEngine::memoryUse() const
{
    MemoryUse use;
    if (snapshot_) {
        use.folded = snapshot_->foldedBytes();
        use.copy = snapshot_->memoryBytes() - use.folded;
    }
    return use;
}

int SearchEngine::cachedRecordCount(const QString &location)
{
    adoptPublished();
    if (isCurrent())
        return int(snapshot_->peopleCount());
    try {
        Statement st = db_.prepare(kCountRows);
        return st.step() ? st.text(0).toInt() : 0;
    } catch (const DatabaseException &e) {
        reportError(e, countStatement(), location);
        return 0;
    }
}

bool SearchEngine::hasCachedRecords(const QString &location)
{
    adoptPublished();
    if (isCurrent())
        return snapshot_->peopleCount() > 0;
    try {
        Statement st = db_.prepare(kAnyRow);
        return st.step();
    } catch (const DatabaseException &e) {
        reportError(e, countStatement(), location);
        return false;
    }
}

void SearchEngine::warmUp()
{
    adoptPublished();
    if (isCurrent() || failedNow())
        return;
    const unsigned generation = cacheGeneration();
    snapshot_.reset();
    narrowing_.clear();
    try {
        LoadedSnapshot loaded = loadSnapshot(db_, generation, nullptr, owner());
        // The search that needs a failed table meets it again and reports it.
        if (loaded.failures.empty() && loaded.snapshot) {
            take(std::move(loaded.snapshot), generation, loaded.fromSaved);
            if (owner_)
                owner_->publish({generation, loaded.tag, snapshot_});
        }
    } catch (const std::exception &) {
    }
}

} // namespace dw::search
