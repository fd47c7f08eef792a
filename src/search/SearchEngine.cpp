#include "search/SearchEngine.h"

#include "app/ErrorReporting.h"
#include "app/Errors.h"
#include "search/ForgivingQuery.h"
#include "search/LikeMatch.h"
#include "store/CacheGeneration.h"
#include "store/Database.h"

#include <QObject>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <sqlite3.h>
#include <system_error>
#include <type_traits>

namespace dw::search {

namespace {

const QString kPeopleWhere = QStringLiteral(
    "SELECT *FROM people WHERE ( first_name || ' ' || last_name LIKE? OR preferred_name || ' ' || last_name LIKE? "
    "OR  last_name || ', ' || first_name LIKE? OR  last_name || ', ' || preferred_name LIKE? OR display_string "
    "LIKE? )");
const QString kPeopleOrder = QStringLiteral(
    "ORDER BY (CASE WHEN LOWER(last_name) = LOWER(?) THEN 1 || last_name WHEN last_name LIKE ? THEN 2 || last_name "
    "WHEN display_string LIKE ? THEN 3 || last_name END), first_name");
const QString kCourses = QStringLiteral("SELECT * FROM courses WHERE display_string LIKE ? ORDER BY display_string");
const QString kClasses = QStringLiteral("SELECT * FROM classes WHERE display_string LIKE ? ORDER BY display_string");
const QString kCount = QStringLiteral("SELECT * FROM people");

const QString kCountRows = QStringLiteral("SELECT count(*) FROM people");
const QString kAnyRow = QStringLiteral("SELECT 1 FROM people LIMIT 1");

// A worker reads this many rows per statement: between statements it holds
// no lock, so a write on the GUI connection waits a few milliseconds at most.
constexpr int kRowsPerRead = 2048;
// The GUI connection waits this long for a worker's read to end; the worker
// longer for a commit to end (a refresh writes a whole directory at once),
// looking often, as commits may follow each other closely.
constexpr int kGuiBusyTimeoutMs = 5000;
constexpr int kWorkerBusyTimeoutMs = 30000;
constexpr int kWorkerBusySleepMs = 2;
// Statements between checks whether a worker's load is still wanted.
constexpr int kCancelCheckOps = 4000;

qint64 g_backgroundLoadThreshold = 20000;
// Below this a scan takes a millisecond or two: a thread hop costs more.
qint64 g_backgroundSearchThreshold = 20000;

// Ranking groups of matched people, in the order the statement lists them:
// no ranking key (NULL sorts first), then keys "1…", "2…", "3…".
enum Bucket : uint8_t { NoKey = 0, ExactLast = 1, InLast = 2, InDisplay = 3, BucketCount = 4, NoMatch = 0xFF };

RecordRole roleFilter(int segment)
{
    switch (segment) {
    case FacStaff: return RecordRole::FacStaff;
    case Students: return RecordRole::Students;
    case Parents: return RecordRole::Parents;
    case Alumni: return RecordRole::Alumni;
    default: return RecordRole::Other; // no filter
    }
}

// `folded` is already folded with foldAscii.
bool equalsIgnoringAsciiCase(std::string_view raw, std::string_view folded)
{
    if (raw.size() != folded.size())
        return false;
    for (size_t k = 0; k < raw.size(); ++k) {
        if (foldAscii(raw[k]) != folded[k])
            return false;
    }
    return true;
}

// Calls hit(row) once for every row whose region of `text` contains the
// needle. Regions are NUL-separated and the needle holds no NUL, so a match
// never spans two values; one pass over the whole buffer beats a call per row.
template <typename Hit>
void scanRegions(const std::string &text, const std::vector<uint32_t> &start, const std::string &needle, Hit hit)
{
    const char *base = text.data();
    const size_t end = text.size();
    size_t pos = 0;
    uint32_t row = 0;
    while (pos < end) {
        const char *found = findBytes(base + pos, end - pos, needle.data(), needle.size());
        if (!found)
            break;
        const auto off = uint32_t(found - base);
        while (start[row + 1] <= off)
            ++row;
        hit(row);
        pos = start[row + 1];
    }
}

bool regionMatches(const std::string &text, const std::vector<uint32_t> &start, uint32_t row,
                   const ContainsPattern &pattern)
{
    uint32_t at = start[row];
    const uint32_t end = start[row + 1];
    while (at < end) {
        const std::string_view value(text.data() + at);
        if (pattern.matches(value))
            return true;
        at += uint32_t(value.size()) + 1;
    }
    return false;
}

// Calls hit(row) for every row with a NUL-ended value in its region that
// the pattern matches.
template <typename Hit>
void scanPattern(const std::string &text, const std::vector<uint32_t> &start, const ContainsPattern &pattern, Hit hit)
{
    const size_t rows = start.size() - 1;
    if (pattern.matchesAll()) {
        for (uint32_t row = 0; row < rows; ++row) {
            if (start[row + 1] > start[row])
                hit(row);
        }
    } else if (pattern.isPlain()) {
        scanRegions(text, start, pattern.plainNeedle(), hit);
    } else if (!pattern.longestLiteral().empty()) {
        // Only rows holding the pattern's longest plain run can match.
        scanRegions(text, start, pattern.longestLiteral(), [&](uint32_t row) {
            if (regionMatches(text, start, row, pattern))
                hit(row);
        });
    } else {
        for (uint32_t row = 0; row < rows; ++row) {
            if (regionMatches(text, start, row, pattern))
                hit(row);
        }
    }
}

std::vector<uint32_t> searchPeople(const PeopleTable &t, const ContainsPattern &pattern, const std::string &textFolded,
                                   int segment, std::vector<uint8_t> &bucket)
{
    const RecordRole want = roleFilter(segment);
    bucket.assign(t.size(), NoMatch);
    size_t counts[BucketCount] = {};
    auto rank = [&](uint32_t i) -> Bucket {
        if (t.fields[i][PeopleTable::LastName].isNull())
            return NoKey; // every branch of the CASE yields NULL
        // LOWER() folds ASCII letters only and keeps U+FFFE and U+FFFF apart.
        if (equalsIgnoringAsciiCase(t.view(i, PeopleTable::LastName), textFolded))
            return ExactLast;
        const std::string_view last = t.folded.view(t.lastFolded[i]);
        if (pattern.matches(likeView(last)))
            return InLast;
        if (t.displayAt[i] != PeopleTable::kNone &&
            pattern.matches(std::string_view(t.matchText.data() + t.displayAt[i])))
            return InDisplay;
        return NoKey;
    };
    auto hit = [&](uint32_t i) {
        if (want != RecordRole::Other && t.roles[i] != want)
            return;
        const Bucket b = rank(i);
        bucket[i] = b;
        ++counts[b];
    };
    scanPattern(t.matchText, t.matchStart, pattern, hit);

    size_t next[BucketCount];
    size_t total = 0;
    for (int b = 0; b < BucketCount; ++b) {
        next[b] = total;
        total += counts[b];
    }
    std::vector<uint32_t> rows(total);
    // Rows without a key are ordered by first_name alone; the others by key
    // (bucket, then last_name) and first_name, which the two stored orders give.
    if (counts[NoKey]) {
        for (uint32_t i : t.byFirstName) {
            if (bucket[i] == NoKey)
                rows[next[NoKey]++] = i;
        }
    }
    if (total > counts[NoKey]) {
        for (uint32_t i : t.byLastName) {
            const uint8_t b = bucket[i];
            if (b != NoKey && b != NoMatch)
                rows[next[b]++] = i;
        }
    }
    return rows;
}

// Forgiving: rows whose folded texts hold every word, by ranking group;
// within a group rows without a last name by first name (NULL sorting
// first), then by last name and first name.
std::vector<uint32_t> searchPeopleForgiving(const PeopleTable &t, const ForgivingQuery &query, int segment,
                                            std::vector<uint8_t> &group)
{
    const RecordRole want = roleFilter(segment);
    const std::vector<std::string> &words = query.words();
    group.assign(t.size(), NoMatch);
    size_t counts[ForgivingGroupCount] = {};
    size_t withoutLast = 0;
    scanRegions(t.foldedText, t.foldedStart, words[query.scanWord()], [&](uint32_t i) {
        if (want != RecordRole::Other && t.roles[i] != want)
            return;
        const char *region = t.foldedText.data() + t.foldedStart[i];
        const size_t size = t.foldedStart[i + 1] - t.foldedStart[i];
        for (size_t w = 0; w < words.size(); ++w) {
            if (w != query.scanWord() && !findBytes(region, size, words[w].data(), words[w].size()))
                return;
        }
        const auto names = t.foldedNames(i);
        const ForgivingGroup g = forgivingGroup(words, names[0], names[1], names[2]);
        group[i] = g;
        ++counts[g];
        withoutLast += t.fields[i][PeopleTable::LastName].isNull();
    });
    size_t next[ForgivingGroupCount];
    size_t total = 0;
    for (int g = 0; g < ForgivingGroupCount; ++g) {
        next[g] = total;
        total += counts[g];
    }
    std::vector<uint32_t> rows(total);
    if (withoutLast) {
        for (uint32_t i : t.byFirstName) {
            if (group[i] != NoMatch && t.fields[i][PeopleTable::LastName].isNull())
                rows[next[group[i]]++] = i;
        }
    }
    if (total > withoutLast) {
        for (uint32_t i : t.byLastName) {
            if (group[i] != NoMatch)
                rows[next[group[i]]++] = i;
        }
    }
    return rows;
}

std::vector<uint32_t> searchTitlesForgiving(const TitleTable &t, const ForgivingQuery &query,
                                            std::vector<uint8_t> &flag)
{
    const std::vector<std::string> &words = query.words();
    flag.assign(t.size(), 0);
    size_t count = 0;
    scanRegions(t.foldedText, t.foldedStart, words[query.scanWord()], [&](uint32_t i) {
        const char *region = t.foldedText.data() + t.foldedStart[i];
        const size_t size = t.foldedStart[i + 1] - t.foldedStart[i];
        for (size_t w = 0; w < words.size(); ++w) {
            if (w != query.scanWord() && !findBytes(region, size, words[w].data(), words[w].size()))
                return;
        }
        flag[i] = 1;
        ++count;
    });
    std::vector<uint32_t> rows;
    rows.reserve(count);
    for (uint32_t i : t.byDisplay) {
        if (flag[i])
            rows.push_back(i);
    }
    return rows;
}

std::vector<uint32_t> searchTitles(const TitleTable &t, const ContainsPattern &pattern, std::vector<uint8_t> &flag)
{
    if (pattern.matchesAll())
        return t.byDisplay;
    flag.assign(t.size(), 0);
    size_t count = 0;
    auto hit = [&](uint32_t i) {
        flag[i] = 1;
        ++count;
    };
    scanPattern(t.matchText, t.matchStart, pattern, hit);
    std::vector<uint32_t> rows;
    rows.reserve(count);
    for (uint32_t i : t.byDisplay) {
        if (flag[i])
            rows.push_back(i);
    }
    return rows;
}

enum class Kind { People, Courses, Classes };

const char *tableName(Kind kind)
{
    switch (kind) {
    case Kind::People: return "people";
    case Kind::Courses: return "courses";
    default: return "classes";
    }
}

// Copies one table, in rowid order as a plain "SELECT *" gives it. With
// rowsPerRead > 0 it reads runs of rows by id, letting go of the file's
// lock between runs; the copy is the same. Null when `cancel` was raised.
template <typename Table>
std::shared_ptr<Table> loadTable(Database &db, Kind kind, int rowsPerRead = 0,
                                 const std::atomic<bool> *cancel = nullptr)
{
    auto t = std::make_shared<Table>();
    const QString all = QStringLiteral("SELECT * FROM ") + QLatin1String(tableName(kind));
    std::array<int, Table::FieldCount + 1> columns{};
    const auto read = [&](Statement &st, bool first) {
        if (first) {
            if constexpr (std::is_same_v<Table, PeopleTable>) {
                columns = PeopleTable::columnsOf(st);
            } else if (kind == Kind::Courses) {
                columns = TitleTable::columnsOf(st, QStringLiteral("internal_course_id"), QStringLiteral("course_id"));
            } else {
                columns = TitleTable::columnsOf(st, QStringLiteral("class_pk"), QStringLiteral("description"));
            }
        }
        size_t rows = 0;
        while (st.step()) {
            t->append(st, columns);
            ++rows;
        }
        return rows;
    };
    if (rowsPerRead <= 0) {
        Statement st = db.prepare(all);
        read(st, true);
    } else {
        const QString order = QStringLiteral(" ORDER BY id LIMIT ") + QString::number(rowsPerRead);
        Statement head = db.prepare(all + order);
        Statement rest;
        for (bool first = true;; first = false) {
            if (cancel && cancel->load(std::memory_order_relaxed))
                return nullptr;
            const int64_t last = first ? 0 : t->ids.back();
            if (!first) {
                if (!rest.isValid())
                    rest = db.prepare(all + QStringLiteral(" WHERE id > ?") + order);
                rest.reset();
                rest.bind(1, QString::number(last)); // compared as a number: id is an INTEGER column
            }
            Statement &run = first ? head : rest;
            const size_t rows = read(run, first);
            if (rows < size_t(rowsPerRead))
                break;
            // Each run starts past the last one's id; a run that did not
            // move on would repeat for ever.
            if (!first && t->ids.back() <= last)
                throw DatabaseException(QStringLiteral("Rows out of id order"), SQLITE_CORRUPT);
        }
    }
    if (!t->index(cancel))
        return nullptr;
    return t;
}

bool wantsKind(Kind kind, int segment)
{
    switch (kind) {
    case Kind::People: return searchesPeople(segment);
    case Kind::Courses: return searchesCourses(segment);
    default: return searchesClasses(segment);
    }
}

// The typed text, ready for either kind of matching.
struct Query {
    Query(const QString &text, Matching matching)
    {
        if (matching == Matching::Forgiving)
            forgiving.emplace(text);
        else
            utf8 = text.toUtf8();
        exact.emplace(std::string_view(utf8.constData(), size_t(utf8.size())));
        folded = foldAscii(std::string_view(utf8.constData(), size_t(utf8.size())));
    }
    // A forgiving text without words.
    bool empty() const { return forgiving && forgiving->empty(); }

    QByteArray utf8;
    std::optional<ContainsPattern> exact;
    std::string folded;
    std::optional<ForgivingQuery> forgiving;
};

// The tables one search reads; a kind that was not searched or failed to
// load is null.
struct Snapshot {
    std::shared_ptr<const PeopleTable> people;
    std::shared_ptr<const TitleTable> courses;
    std::shared_ptr<const TitleTable> classes;
};

// Reads only the immutable tables it is given: runs on any thread.
SearchResults searchCopy(const Snapshot &copy, const Query &q, int segment, std::vector<uint8_t> &scratch)
{
    SearchResults out;
    if (copy.people) {
        out.people = copy.people;
        out.personRows = q.forgiving ? searchPeopleForgiving(*copy.people, *q.forgiving, segment, scratch)
                                     : searchPeople(*copy.people, *q.exact, q.folded, segment, scratch);
    }
    for (const bool courses : {true, false}) {
        const auto &table = courses ? copy.courses : copy.classes;
        if (!table)
            continue;
        (courses ? out.courses : out.classes) = table;
        (courses ? out.courseRows : out.classRows) = q.forgiving ? searchTitlesForgiving(*table, *q.forgiving, scratch)
                                                                 : searchTitles(*table, *q.exact, scratch);
    }
    return out;
}

void reportDatabaseError(const DatabaseException &e, const QString &statement, const QString &location)
{
    reportError(QStringLiteral("DatabaseException"), statement, location, &e);
}

int charCount(std::string_view utf8)
{
    int n = 0;
    for (char c : utf8)
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

} // namespace

bool searchesPeople(int segment)
{
    return segment >= All && segment <= Alumni;
}

bool searchesCourses(int segment)
{
    return segment == All || segment == Courses;
}

bool searchesClasses(int segment)
{
    return segment == All || segment == Classes;
}

bool isPersonRole(const QString &rowRole)
{
    static const QStringList names = {QStringLiteral("Nursery"),  QStringLiteral("K"),       QStringLiteral("PK"),
                                      QStringLiteral("facstaff"), QStringLiteral("parents"), QStringLiteral("students"),
                                      QStringLiteral("alumni")};
    return names.contains(rowRole, Qt::CaseInsensitive) ||
           rowRole.contains(QLatin1String("Grade"), Qt::CaseInsensitive);
}

QString peopleStatement(int segment)
{
    static const QString conditions[] = {QString(), QStringLiteral(" AND role='facstaff'"),
                                         QStringLiteral(" AND role='students'"), QStringLiteral(" AND role='parents'"),
                                         QStringLiteral(" AND role='alumni'")};
    const QString &role = searchesPeople(segment) ? conditions[segment] : conditions[0];
    return kPeopleWhere + role + kPeopleOrder;
}

QString coursesStatement()
{
    return kCourses;
}

QString classesStatement()
{
    return kClasses;
}

QString countStatement()
{
    return kCount;
}

QString composedName(const PeopleTable &t, uint32_t row)
{
    const std::string_view first = t.view(row, PeopleTable::FirstName), last = t.view(row, PeopleTable::LastName),
                           pref = t.view(row, PeopleTable::PreferredName), email = t.view(row, PeopleTable::Email);
    std::string s;
    s.reserve(first.size() + pref.size() + last.size() + email.size() + 8);
    s.append(first);
    if (pref.empty()) {
        s.append(" ");
    } else {
        s.append(" \"").append(pref).append("\" ");
    }
    s.append(last);
    if (charCount(email) >= 2)
        s.append(" (").append(email).append(")");
    return storedText(s.data(), qsizetype(s.size()));
}

SearchResults::Kind SearchResults::kind(int row) const
{
    if (size_t(row) < personRows.size())
        return Kind::Person;
    if (size_t(row) < personRows.size() + courseRows.size())
        return Kind::Course;
    return Kind::Class;
}

QString SearchResults::text(int row, int column) const
{
    if (row < 0 || row >= size())
        return {};
    auto r = size_t(row);
    if (r < personRows.size()) {
        const uint32_t i = personRows[r];
        switch (column) {
        case Text: return composedName(*people, i);
        case Detail: return people->text(i, PeopleTable::Email);
        case RowRole:
            return people->view(i, PeopleTable::CurrentGrade).empty() ? people->text(i, PeopleTable::Role)
                                                                      : people->text(i, PeopleTable::CurrentGrade);
        case Key: return people->text(i, PeopleTable::PersonPk);
        default: return {};
        }
    }
    r -= personRows.size();
    const bool course = r < courseRows.size();
    if (!course)
        r -= courseRows.size();
    const TitleTable &t = course ? *courses : *classes;
    const uint32_t i = course ? courseRows[r] : classRows[r];
    switch (column) {
    case Text: return t.text(i, TitleTable::DisplayString);
    case Detail: return t.text(i, TitleTable::Detail);
    case RowRole: return course ? QStringLiteral("course") : QStringLiteral("class");
    case Key: return t.text(i, TitleTable::Key);
    default: return {};
    }
}

int64_t SearchResults::recordId(int row) const
{
    auto r = size_t(row);
    if (r < personRows.size())
        return people->ids[personRows[r]];
    r -= personRows.size();
    if (r < courseRows.size())
        return courses->ids[courseRows[r]];
    r -= courseRows.size();
    return classes->ids[classRows[r]];
}

struct SearchEngine::Tables {
    std::shared_ptr<const PeopleTable> people;
    std::shared_ptr<const TitleTable> courses;
    std::shared_ptr<const TitleTable> classes;
    unsigned peopleGeneration = 0;
    unsigned coursesGeneration = 0;
    unsigned classesGeneration = 0;
    std::vector<uint8_t> scratch;

    // The current tables that a search of `segment` reads.
    Snapshot snapshot(int segment, unsigned generation) const
    {
        Snapshot copy;
        if (wantsKind(Kind::People, segment) && current(Kind::People, generation))
            copy.people = people;
        if (wantsKind(Kind::Courses, segment) && current(Kind::Courses, generation))
            copy.courses = courses;
        if (wantsKind(Kind::Classes, segment) && current(Kind::Classes, generation))
            copy.classes = classes;
        return copy;
    }
    size_t rows() const
    {
        return (people ? people->size() : 0) + (courses ? courses->size() : 0) + (classes ? classes->size() : 0);
    }

    bool current(Kind kind, unsigned generation) const
    {
        switch (kind) {
        case Kind::People: return people && peopleGeneration == generation;
        case Kind::Courses: return courses && coursesGeneration == generation;
        default: return classes && classesGeneration == generation;
        }
    }
};

// One worker load: set up on the engine's thread, filled in by the worker,
// then handed back whole.
struct SearchEngine::Load {
    unsigned generation = 0;
    QString file;
    QByteArray key;
    bool wanted[3] = {};
    // Out-of-date copies, freed by the worker: a million rows take the GUI
    // thread tens of milliseconds to free.
    std::vector<std::shared_ptr<const void>> retired;
    std::atomic<bool> cancel{false};

    std::shared_ptr<const PeopleTable> people;
    std::shared_ptr<const TitleTable> courses;
    std::shared_ptr<const TitleTable> classes;
    bool failed = false;

    void run();
};

void SearchEngine::Load::run()
{
    Database db;
    bool open = true;
    try {
        db.setFile(file);
        db.setKey(key);
        db.setReadOnly(true);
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
    } catch (const DatabaseException &) {
        failed = true;
        open = false;
    }
    // By now a list that showed rows of these copies has let go of them too.
    retired.clear();
    if (!open)
        return;
    // Interrupts a statement that runs on after the load stopped mattering.
    sqlite3_progress_handler(
        db.handle(), kCancelCheckOps,
        [](void *flag) { return int(static_cast<std::atomic<bool> *>(flag)->load(std::memory_order_relaxed)); },
        &cancel);
    for (const Kind kind : {Kind::People, Kind::Courses, Kind::Classes}) {
        if (!wanted[int(kind)])
            continue;
        try {
            if (kind == Kind::People)
                people = loadTable<PeopleTable>(db, kind, kRowsPerRead, &cancel);
            else
                (kind == Kind::Courses ? courses : classes) = loadTable<TitleTable>(db, kind, kRowsPerRead, &cancel);
        } catch (const DatabaseException &) {
            // The GUI connection meets the failure again and reports it.
            failed = true;
        }
        if (cancel.load(std::memory_order_relaxed))
            return;
    }
}

// The background search: one thread that runs the newest request. A
// request that is overtaken before it starts is never run.
struct SearchEngine::Searcher {
    struct Job {
        uint64_t ticket = 0;
        unsigned generation = 0;
        Snapshot copy;
        std::shared_ptr<const Query> query;
        int segment = 0;
    };

    std::mutex mutex;
    std::condition_variable wake;
    std::optional<Job> next;
    bool stop = false;
    std::function<void()> hook;
    std::thread thread;

    void run(SearchEngine *engine, QObject *inbox)
    {
        std::vector<uint8_t> scratch;
        for (;;) {
            Job job;
            std::function<void()> before;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [this] { return stop || next.has_value(); });
                if (stop)
                    return;
                job = std::move(*next);
                next.reset();
                before = hook;
            }
            if (before)
                before();
            SearchResults rows = searchCopy(job.copy, *job.query, job.segment, scratch);
            // Tables and rows are freed on the engine's thread with the
            // rest of them; an engine already gone drops the call.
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
    , tables_(std::make_unique<Tables>())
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

bool SearchEngine::searchInBackground(const QString &text, int segment, Matching matching)
{
    const unsigned generation = cacheGeneration();
    if (!isCurrent() || qint64(tables_->rows()) < g_backgroundSearchThreshold)
        return false;
    auto query = std::make_shared<const Query>(text, matching);
    if (query->empty() || (!query->forgiving && needsStatements(query->utf8)))
        return false;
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
        searcher_->next =
            Searcher::Job{ticket, generation, tables_->snapshot(segment, generation), std::move(query), segment};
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

void SearchEngine::setWorkerSearchHook(std::function<void()> hook)
{
    if (searcher_) {
        std::lock_guard lock(searcher_->mutex);
        searcher_->hook = hook;
    }
    workerHook_ = std::move(hook);
}

qint64 SearchEngine::backgroundLoadThreshold()
{
    return g_backgroundLoadThreshold;
}

void SearchEngine::setBackgroundLoadThreshold(qint64 rows)
{
    g_backgroundLoadThreshold = rows;
}

qint64 SearchEngine::backgroundSearchThreshold()
{
    return g_backgroundSearchThreshold;
}

void SearchEngine::setBackgroundSearchThreshold(qint64 rows)
{
    g_backgroundSearchThreshold = rows;
}

bool SearchEngine::isCurrent() const
{
    const unsigned g = cacheGeneration();
    return tables_->current(Kind::People, g) && tables_->current(Kind::Courses, g) &&
           tables_->current(Kind::Classes, g);
}

bool SearchEngine::prepare()
{
    const unsigned generation = cacheGeneration();
    if (load_ && load_->generation != generation)
        load_->cancel = true; // its tables are dropped when it lands
    if (isCurrent())
        return true;
    if (load_)
        return false;
    if (generation == failedGeneration_ || !suitsWorker())
        return true;
    return !startLoad(generation);
}

bool SearchEngine::suitsWorker()
{
    // A temporary or in-memory database has no file to open twice.
    if (!db_.isOpen())
        return false;
    const char *file = sqlite3_db_filename(db_.handle(), "main");
    if (!file || !*file)
        return false;
    // The largest ids bound the row counts from above and cost a lookup
    // each, where counting would read every page.
    qint64 rows = 0;
    try {
        for (const Kind kind : {Kind::People, Kind::Courses, Kind::Classes}) {
            Statement st = db_.prepare(QStringLiteral("SELECT max(id) FROM ") + QLatin1String(tableName(kind)));
            if (st.step())
                rows += st.text(0).toLongLong();
        }
    } catch (const DatabaseException &) {
        return false; // search() meets the failure and reports it
    }
    return rows >= g_backgroundLoadThreshold;
}

bool SearchEngine::startLoad(unsigned generation)
{
    auto load = std::make_shared<Load>();
    load->generation = generation;
    load->file = QString::fromUtf8(sqlite3_db_filename(db_.handle(), "main"));
    load->key = db_.key();
    Tables &tb = *tables_;
    for (const Kind kind : {Kind::People, Kind::Courses, Kind::Classes})
        load->wanted[int(kind)] = !tb.current(kind, generation);
    // Out-of-date copies go to the worker, which frees them before it builds
    // the new ones, as a load on this thread does.
    if (load->wanted[int(Kind::People)] && tb.people)
        load->retired.push_back(std::move(tb.people));
    if (load->wanted[int(Kind::Courses)] && tb.courses)
        load->retired.push_back(std::move(tb.courses));
    if (load->wanted[int(Kind::Classes)] && tb.classes)
        load->retired.push_back(std::move(tb.classes));
    for (auto &table : retired_)
        load->retired.push_back(std::move(table));
    retired_.clear();
    if (!inbox_)
        inbox_ = std::make_unique<QObject>();
    // The worker holds the file's shared lock for one read at a time; a
    // commit here waits for that read instead of failing as busy.
    db_.setBusyTimeout(kGuiBusyTimeoutMs);
    QObject *inbox = inbox_.get();
    try {
        worker_ = std::thread([this, load, inbox, hook = loadHook_] {
            if (hook)
                hook();
            load->run();
            QMetaObject::invokeMethod(
                inbox, [this, load] { land(load); }, Qt::QueuedConnection);
        });
    } catch (const std::system_error &) {
        db_.setBusyTimeout(0);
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
    db_.setBusyTimeout(0);
    const unsigned generation = cacheGeneration();
    if (!load->cancel && load->generation == generation) {
        Tables &tb = *tables_;
        if (load->people && !tb.current(Kind::People, generation)) {
            tb.people = load->people;
            tb.peopleGeneration = generation;
        }
        if (load->courses && !tb.current(Kind::Courses, generation)) {
            tb.courses = load->courses;
            tb.coursesGeneration = generation;
        }
        if (load->classes && !tb.current(Kind::Classes, generation)) {
            tb.classes = load->classes;
            tb.classesGeneration = generation;
        }
        if (load->failed)
            failedGeneration_ = generation;
    } else {
        // Dropped as out of date: the next worker frees them.
        if (load->people)
            retired_.push_back(std::move(load->people));
        if (load->courses)
            retired_.push_back(std::move(load->courses));
        if (load->classes)
            retired_.push_back(std::move(load->classes));
    }
    if (loadFinished_)
        loadFinished_();
}

bool SearchEngine::needsStatements(const QByteArray &text) const
{
    // What the in-memory matcher does not model is left to SQLite itself: a
    // NUL ends the pattern early, and an over-long pattern is an error.
    if (text.contains('\0'))
        return true;
    // After a "%" SQLite looks for a character below U+0081 byte by byte, so
    // U+0080 there matches the byte 0x80 inside another character (À, Ā,
    // †, ...) and the rest of the pattern is compared from the middle of
    // that character, where U+0081 to U+00BF match its remaining bytes.
    // Nobody types U+0080; the statements answer it. Texts in the copy are
    // written from QString, valid UTF-8, so no other character can start a
    // match inside a character.
    if (text.contains("\xC2\x80"))
        return true;
    if (!db_.handle())
        return false;
    const int limit = sqlite3_limit(db_.handle(), SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1);
    return text.size() + 2 > limit;
}

SearchResults SearchEngine::search(const QString &text, int segment, const QString &location)
{
    return search(text, segment, Matching::Exact, location);
}

void SearchEngine::ensureLoaded(int kind, unsigned generation)
{
    Tables &tb = *tables_;
    const auto k = Kind(kind);
    if (tb.current(k, generation))
        return;
    // The old copy goes first: two copies of a large directory never
    // live side by side.
    switch (k) {
    case Kind::People:
        tb.people.reset();
        tb.people = loadTable<PeopleTable>(db_, k);
        tb.peopleGeneration = generation;
        break;
    case Kind::Courses:
        tb.courses.reset();
        tb.courses = loadTable<TitleTable>(db_, k);
        tb.coursesGeneration = generation;
        break;
    case Kind::Classes:
        tb.classes.reset();
        tb.classes = loadTable<TitleTable>(db_, k);
        tb.classesGeneration = generation;
        break;
    }
}

SearchResults SearchEngine::search(const QString &text, int segment, Matching matching, const QString &location)
{
    const Query query(text, matching);
    if (query.empty())
        return search(QString(), segment, Matching::Exact, location);
    if (!query.forgiving && needsStatements(query.utf8))
        return searchByStatements(text, segment, location);

    // Kinds that fail to load are reported and left out; the others still
    // give their rows.
    const unsigned generation = cacheGeneration();
    for (const Kind kind : {Kind::People, Kind::Courses, Kind::Classes}) {
        if (!wantsKind(kind, segment))
            continue;
        try {
            ensureLoaded(int(kind), generation);
        } catch (const DatabaseException &e) {
            reportDatabaseError(e,
                                kind == Kind::People    ? peopleStatement(segment)
                                : kind == Kind::Courses ? kCourses
                                                        : kClasses,
                                location);
        }
    }
    return searchCopy(tables_->snapshot(segment, generation), query, segment, tables_->scratch);
}

SearchResults SearchEngine::searchByStatements(const QString &text, int segment, const QString &location)
{
    SearchResults out;
    const QString pattern = QLatin1Char('%') + text + QLatin1Char('%');
    if (searchesPeople(segment)) {
        const QString sql = peopleStatement(segment);
        auto t = std::make_shared<PeopleTable>();
        out.people = t;
        try {
            Statement st = db_.prepare(sql);
            st.bindAll({pattern, pattern, pattern, pattern, pattern, text, pattern, pattern});
            const auto columns = PeopleTable::columnsOf(st);
            while (st.step()) {
                t->append(st, columns);
                out.personRows.push_back(uint32_t(t->size() - 1));
            }
        } catch (const DatabaseException &e) {
            reportDatabaseError(e, sql, location);
        }
    }
    for (const bool courses : {true, false}) {
        if (courses ? !searchesCourses(segment) : !searchesClasses(segment))
            continue;
        const QString &sql = courses ? kCourses : kClasses;
        auto t = std::make_shared<TitleTable>();
        (courses ? out.courses : out.classes) = t;
        auto &rows = courses ? out.courseRows : out.classRows;
        try {
            Statement st = db_.prepare(sql);
            st.bind(1, pattern);
            const auto columns =
                courses ? TitleTable::columnsOf(st, QStringLiteral("internal_course_id"), QStringLiteral("course_id"))
                        : TitleTable::columnsOf(st, QStringLiteral("class_pk"), QStringLiteral("description"));
            while (st.step()) {
                t->append(st, columns);
                rows.push_back(uint32_t(t->size() - 1));
            }
        } catch (const DatabaseException &e) {
            reportDatabaseError(e, sql, location);
        }
    }
    return out;
}

SearchEngine::MemoryUse SearchEngine::memoryUse() const
{
    MemoryUse use;
    const Tables &tb = *tables_;
    if (tb.people) {
        use.copy += tb.people->copyBytes();
        use.folded += tb.people->foldedBytes();
    }
    for (const auto &table : {tb.courses, tb.classes}) {
        if (table) {
            use.copy += table->copyBytes();
            use.folded += table->foldedBytes();
        }
    }
    return use;
}

int SearchEngine::cachedRecordCount(const QString &location)
{
    if (tables_->current(Kind::People, cacheGeneration()))
        return int(tables_->people->size());
    try {
        Statement st = db_.prepare(kCountRows);
        return st.step() ? st.text(0).toInt() : 0;
    } catch (const DatabaseException &e) {
        reportDatabaseError(e, kCount, location);
        return 0;
    }
}

bool SearchEngine::hasCachedRecords(const QString &location)
{
    if (tables_->current(Kind::People, cacheGeneration()))
        return tables_->people->size() > 0;
    try {
        Statement st = db_.prepare(kAnyRow);
        return st.step();
    } catch (const DatabaseException &e) {
        reportDatabaseError(e, kCount, location);
        return false;
    }
}

void SearchEngine::warmUp()
{
    const unsigned generation = cacheGeneration();
    try {
        for (const Kind kind : {Kind::People, Kind::Courses, Kind::Classes})
            ensureLoaded(int(kind), generation);
    } catch (const DatabaseException &) {
        // The search that needs the table meets the failure again and reports it.
    }
}

} // namespace dw::search
