#include "search/SnapshotBuilder.h"

#include "base/Errors.h"
#include "search/LikeMatch.h"
#include "search/TextFolder.h"
#include "search/TwoCores.h"
#include "store/Database.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <numeric>
#include <sqlite3.h>

namespace dw::search {

namespace {

// A worker reads this many rows per statement: between statements it holds
// no lock, so a write on another connection waits a few milliseconds at most.
constexpr int kRowsPerRead = 2048;

struct StopRequested {};

inline void checkStop(const std::atomic<bool> *stop)
{
    if (stop && stop->load(std::memory_order_relaxed))
        throw StopRequested{};
}

// Rows as read, before they are ordered: texts in one arena.
struct RawRows {
    struct Ref {
        uint32_t off = 0;
        int32_t len = -1; // < 0: NULL
    };
    std::string bytes;
    std::vector<Ref> refs; // fieldCount per row
    std::vector<int64_t> ids;
    int fieldCount = 0;

    size_t size() const { return ids.size(); }
    bool isNull(size_t row, int f) const { return refs[row * size_t(fieldCount) + size_t(f)].len < 0; }
    std::string_view view(size_t row, int f) const
    {
        const Ref r = refs[row * size_t(fieldCount) + size_t(f)];
        return r.len < 0 ? std::string_view() : std::string_view(bytes.data() + r.off, size_t(r.len));
    }
};

int64_t rowId(const Statement &st, int col)
{
    if (col < 0 || st.isNull(col))
        return 0;
    int size = 0;
    const char *data = st.rawText(col, &size);
    int64_t id = 0;
    std::from_chars(data, data + size, id);
    return id;
}

// Copies the named columns of one table in rowid order, in runs of rows by
// id; `columns` ends with the id column.
void readTable(Database &db, const char *table, const std::vector<QString> &names, RawRows &out,
               const std::atomic<bool> *stop)
{
    out.fieldCount = int(names.size());
    const QString all = QStringLiteral("SELECT * FROM ") + QLatin1String(table);
    const QString order = QStringLiteral(" ORDER BY id LIMIT ") + QString::number(kRowsPerRead);
    Statement head = db.prepare(all + order);
    Statement rest;
    std::vector<int> columns;
    int idColumn = -1;
    for (bool first = true;; first = false) {
        checkStop(stop);
        const int64_t last = first ? 0 : out.ids.back();
        if (!first) {
            if (!rest.isValid())
                rest = db.prepare(all + QStringLiteral(" WHERE id > ?") + order);
            rest.reset();
            rest.bind(1, QString::number(last)); // compared as a number: id is an INTEGER column
        }
        Statement &run = first ? head : rest;
        if (first) {
            for (const QString &name : names)
                columns.push_back(run.columnIndex(name));
            idColumn = run.columnIndex(QStringLiteral("id"));
        }
        size_t rows = 0;
        while (run.step()) {
            for (const int col : columns) {
                RawRows::Ref ref;
                if (col >= 0 && !run.isNull(col)) {
                    int size = 0;
                    const char *data = run.rawText(col, &size);
                    ref = {uint32_t(out.bytes.size()), int32_t(size)};
                    if (out.bytes.size() + size_t(size) > UINT32_MAX)
                        throw SnapshotTooLarge();
                    out.bytes.append(data, size_t(size));
                }
                out.refs.push_back(ref);
            }
            out.ids.push_back(rowId(run, idColumn));
            ++rows;
        }
        if (rows < size_t(kRowsPerRead))
            break;
        // Each run starts past the last one's id; a run that did not move
        // on would repeat for ever.
        if (!first && out.ids.back() <= last)
            throw DatabaseException(QStringLiteral("Rows out of id order"), SQLITE_CORRUPT);
    }
}

// NULL sorts before every text; texts by their bytes (BINARY).
inline int nullsFirstCompare(bool aNull, std::string_view a, bool bNull, std::string_view b)
{
    if (aNull || bNull)
        return int(bNull) - int(aNull);
    return a.compare(b);
}

// A value as LIKE sees it: cut at NUL, folded.
void assignLike(std::string &out, std::string_view text)
{
    out.assign(likeView(text));
    foldLikeInPlace(out);
}

RecordRole roleOf(std::string_view role)
{
    // The role filter is "role='facstaff'": exact bytes, letter case included.
    if (role == "facstaff")
        return RecordRole::FacStaff;
    if (role == "students")
        return RecordRole::Students;
    if (role == "parents")
        return RecordRole::Parents;
    if (role == "alumni")
        return RecordRole::Alumni;
    return RecordRole::Other;
}

void lowerAsciiInto(std::string &out, std::string_view text)
{
    out.assign(text);
    for (char &c : out)
        c = foldAscii(c);
}

enum PersonColumn { PkCol, FirstCol, LastCol, PrefCol, EmailCol, GradeCol, RoleCol, DisplayCol, PersonColumns };

// The people in the order the ranking needs, and each one's place when
// everyone is ordered by first name. Stable, so ties keep rowid order.
void orderPeople(const RawRows &p, std::vector<uint32_t> &order, std::vector<uint32_t> &firstRank,
                 const std::atomic<bool> *stop)
{
    const auto n = uint32_t(p.size());
    auto firstLess = [&](uint32_t a, uint32_t b) {
        return nullsFirstCompare(p.isNull(a, FirstCol), p.view(a, FirstCol), p.isNull(b, FirstCol),
                                 p.view(b, FirstCol)) < 0;
    };
    // The two orders do not depend on each other: one core sorts by first
    // name, the other those with a last name by last name.
    std::vector<uint32_t> byFirst, withLast;
    onTwoCores([&](int half) {
        if (half == 1) {
            byFirst.resize(n);
            std::iota(byFirst.begin(), byFirst.end(), 0u);
            std::stable_sort(byFirst.begin(), byFirst.end(), [&](uint32_t a, uint32_t b) {
                checkStop(stop);
                return firstLess(a, b);
            });
            return;
        }
        for (uint32_t i = 0; i < n; ++i) {
            if (!p.isNull(i, LastCol))
                withLast.push_back(i);
        }
        std::stable_sort(withLast.begin(), withLast.end(), [&](uint32_t a, uint32_t b) {
            checkStop(stop);
            const int c = p.view(a, LastCol).compare(p.view(b, LastCol));
            return c != 0 ? c < 0 : firstLess(a, b);
        });
    });
    order.clear();
    order.reserve(n);
    for (uint32_t i : byFirst) {
        if (p.isNull(i, LastCol))
            order.push_back(i);
    }
    order.insert(order.end(), withLast.begin(), withLast.end());
    std::vector<uint32_t>().swap(withLast);
    std::vector<uint32_t> rankOf(n);
    for (uint32_t k = 0; k < n; ++k)
        rankOf[byFirst[k]] = k;
    firstRank.resize(n);
    for (uint32_t k = 0; k < n; ++k)
        firstRank[k] = rankOf[order[k]];
}

// The match region of one person: last name, display_string, then the
// forms of the search condition that no kept value already holds.
void matchRegion(const RawRows &p, uint32_t i, SnapshotWriter &w, std::array<std::string, 4> &forms,
                 std::string &display)
{
    const std::string_view first = p.view(i, FirstCol), last = p.view(i, LastCol), pref = p.view(i, PrefCol);
    const bool hasFirst = !p.isNull(i, FirstCol), hasLast = !p.isNull(i, LastCol), hasPref = !p.isNull(i, PrefCol),
               hasDisplay = !p.isNull(i, DisplayCol);
    uint8_t has = 0;
    if (hasLast) {
        std::string &l = forms[0];
        assignLike(l, last);
        w.match.append(l).push_back('\0');
        has |= Snapshot::LastPresent;
        // "last, first" or "last, preferred" starts with the whole last name
        // (cut where LIKE cuts it), so a hit there is a hit of the condition.
        if (hasFirst || hasPref)
            has |= Snapshot::LastCounts;
    }
    std::array<std::string_view, 5> kept;
    size_t keptCount = 0;
    if (hasDisplay) {
        assignLike(display, p.view(i, DisplayCol));
        w.match.append(display).push_back('\0');
        kept[keptCount++] = display;
        has |= Snapshot::DisplayPresent;
    }
    // A NULL part makes the whole form NULL.
    size_t count = 0;
    auto form = [&](std::string_view a, std::string_view sep, std::string_view b) {
        std::string concat;
        concat.reserve(a.size() + sep.size() + b.size());
        concat.append(a).append(sep).append(b);
        assignLike(forms[count++], concat);
    };
    if (hasFirst && hasLast)
        form(first, " ", last);
    if (hasPref && hasLast)
        form(pref, " ", last);
    if (hasLast && hasFirst)
        form(last, ", ", first);
    if (hasLast && hasPref)
        form(last, ", ", pref);
    // "%text%" matches a value when it matches some part of it, so a form
    // found inside another kept value adds nothing. Longest first, so a
    // shorter form meets the longer ones it may lie in.
    std::array<size_t, 4> order = {0, 1, 2, 3};
    for (size_t k = 1; k < count; ++k) {
        for (size_t j = k; j > 0 && forms[order[j]].size() > forms[order[j - 1]].size(); --j)
            std::swap(order[j], order[j - 1]);
    }
    for (size_t k = 0; k < count; ++k) {
        const std::string &f = forms[order[k]];
        bool inside = false;
        for (size_t j = 0; j < keptCount && !inside; ++j)
            inside = kept[j].find(f) != std::string_view::npos;
        if (inside)
            continue;
        w.match.append(f).push_back('\0');
        kept[keptCount++] = f;
    }
    w.matchHas.push_back(char(has));
}

// The forgiving search's region of one person: each folded name that the
// folded display_string does not already hold as typed, then the display.
void foldedRegion(const RawRows &p, uint32_t i, TextFolder &folder, std::string &out, std::string &has,
                  std::vector<uint32_t> &nameStarts, std::string &display, std::string &name)
{
    uint32_t starts = 0;
    static constexpr std::pair<int, uint8_t> names[] = {
        {FirstCol, Snapshot::FoldedFirst}, {PrefCol, Snapshot::FoldedPreferred}, {LastCol, Snapshot::FoldedLast}};
    uint8_t bits = 0;
    const size_t start = out.size();
    const bool hasDisplay = !p.isNull(i, DisplayCol);
    display.clear();
    if (hasDisplay)
        folder.appendFolded(p.view(i, DisplayCol), display);
    for (const auto &[col, part] : names) {
        if (p.isNull(i, col))
            continue;
        const std::string_view text = p.view(i, col);
        if (TextFolder::isPlain(text)) {
            // Words hold no NUL, so the display_string finds every word of
            // a name inside it; the ranking reads the name as stored.
            lowerAsciiInto(name, text);
            starts |= Snapshot::nameStartsOf(name, col == LastCol);
            if (hasDisplay && display.find(name) != std::string::npos)
                continue;
        } else {
            name.clear();
            folder.appendFolded(text, name);
            starts |= Snapshot::nameStartsOf(name, col == LastCol);
        }
        out.append(name).push_back('\0');
        bits |= part;
    }
    if (hasDisplay) {
        out.append(display).push_back('\0');
        bits |= Snapshot::FoldedDisplay;
    }
    // Plain text folds as LIKE folds it: the match region already holds
    // it, and most people's names are plain.
    if (bits == Snapshot::FoldedDisplay && TextFolder::isPlain(p.view(i, DisplayCol))) {
        out.resize(start);
        bits = Snapshot::FoldedInMatch;
    }
    has.push_back(char(bits));
    nameStarts.push_back(starts);
}

void addPeople(const RawRows &p, SnapshotWriter &w, const std::atomic<bool> *stop)
{
    std::vector<uint32_t> order;
    orderPeople(p, order, w.firstRank, stop);
    const auto n = uint32_t(order.size());
    // The forgiving search's texts depend on nothing else built here: they
    // are folded on a second core meanwhile.
    std::string folded, foldedHas;
    std::vector<uint32_t> nameStarts;
    std::vector<uint32_t> foldedStart;
    onTwoCores([&](int half) {
        if (half == 1) {
            TextFolder folder;
            std::string display, name;
            foldedStart.reserve(n);
            for (uint32_t k = 0; k < n; ++k) {
                if (k % 4096 == 0)
                    checkStop(stop);
                foldedStart.push_back(SnapshotWriter::offset(folded));
                foldedRegion(p, order[k], folder, folded, foldedHas, nameStarts, display, name);
            }
            return;
        }
        std::array<std::string, 4> forms;
        std::string display;
        for (uint32_t k = 0; k < n; ++k) {
            if (k % 4096 == 0)
                checkStop(stop);
            const uint32_t i = order[k];
            w.ids.push_back(p.ids[i]);
            w.roles.push_back(char(roleOf(p.view(i, RoleCol))));
            w.shownStart.push_back(SnapshotWriter::offset(w.shown));
            for (const int col : {PkCol, FirstCol, LastCol, PrefCol, EmailCol, GradeCol, RoleCol})
                w.addField(p.view(i, col), p.isNull(i, col));
            const size_t start = w.match.size();
            w.matchStart.push_back(SnapshotWriter::offset(w.match));
            matchRegion(p, i, w, forms, display);
            w.letters.push_back(Snapshot::lettersOf(std::string_view(w.match).substr(start)));
        }
    });
    // The people come first: the arenas are still theirs alone.
    w.folded = std::move(folded);
    w.foldedHas = std::move(foldedHas);
    w.nameStarts = std::move(nameStarts);
    w.foldedStart = std::move(foldedStart);
    w.people = n;
}

enum TitleColumn { KeyCol, DetailCol, TitleDisplayCol };

// Courses or classes with a display_string, by it; the others never match.
uint32_t addTitles(const RawRows &t, SnapshotWriter &w, const std::atomic<bool> *stop)
{
    std::vector<uint32_t> order;
    for (uint32_t i = 0; i < uint32_t(t.size()); ++i) {
        if (!t.isNull(i, TitleDisplayCol))
            order.push_back(i);
    }
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        checkStop(stop);
        return t.view(a, TitleDisplayCol) < t.view(b, TitleDisplayCol);
    });
    TextFolder folder;
    std::string display;
    for (uint32_t k = 0; k < uint32_t(order.size()); ++k) {
        if (k % 4096 == 0)
            checkStop(stop);
        const uint32_t i = order[k];
        w.ids.push_back(t.ids[i]);
        w.roles.push_back(char(RecordRole::Other));
        w.shownStart.push_back(SnapshotWriter::offset(w.shown));
        for (const int col : {KeyCol, DetailCol, TitleDisplayCol})
            w.addField(t.view(i, col), t.isNull(i, col));
        w.matchStart.push_back(SnapshotWriter::offset(w.match));
        assignLike(display, t.view(i, TitleDisplayCol));
        w.match.append(display).push_back('\0');
        w.matchHas.push_back(char(Snapshot::DisplayPresent));
        w.foldedStart.push_back(SnapshotWriter::offset(w.folded));
        folder.appendFolded(t.view(i, TitleDisplayCol), w.folded);
        w.folded.push_back('\0');
        w.foldedHas.push_back(char(Snapshot::FoldedDisplay));
    }
    return uint32_t(order.size());
}

} // namespace

struct SnapshotRows::Impl {
    RawRows people, courses, classes;

    static void add(RawRows &rows, int64_t id, std::initializer_list<Field> fields)
    {
        rows.fieldCount = int(fields.size());
        for (const Field &f : fields) {
            RawRows::Ref ref;
            if (!f.null) {
                if (rows.bytes.size() + f.text.size() > UINT32_MAX)
                    throw SnapshotTooLarge();
                ref = {uint32_t(rows.bytes.size()), int32_t(f.text.size())};
                rows.bytes.append(f.text);
            }
            rows.refs.push_back(ref);
        }
        rows.ids.push_back(id);
    }
};

SnapshotRows::SnapshotRows()
    : d_(std::make_unique<Impl>())
{
    d_->people.fieldCount = PersonColumns;
    d_->courses.fieldCount = d_->classes.fieldCount = 3;
}

SnapshotRows::~SnapshotRows() = default;
SnapshotRows::SnapshotRows(SnapshotRows &&) noexcept = default;
SnapshotRows &SnapshotRows::operator=(SnapshotRows &&) noexcept = default;

void SnapshotRows::addPerson(int64_t id, const Field (&f)[8])
{
    Impl::add(d_->people, id, {f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]});
}

void SnapshotRows::addCourse(int64_t id, Field key, Field detail, Field display)
{
    Impl::add(d_->courses, id, {key, detail, display});
}

void SnapshotRows::addClass(int64_t id, Field key, Field detail, Field display)
{
    Impl::add(d_->classes, id, {key, detail, display});
}

size_t SnapshotRows::memoryBytes() const
{
    size_t n = 0;
    for (const RawRows *r : {&d_->people, &d_->courses, &d_->classes})
        n += r->bytes.capacity() + r->refs.capacity() * sizeof(RawRows::Ref) + r->ids.capacity() * sizeof(int64_t);
    return n;
}

std::shared_ptr<const Snapshot> SnapshotRows::build(const std::atomic<bool> *stop)
try {
    // The rows go as soon as their part is built: they and the new snapshot
    // are never both whole in memory.
    Impl rows = std::move(*d_);
    *d_ = Impl();
    d_->people.fieldCount = PersonColumns;
    d_->courses.fieldCount = d_->classes.fieldCount = 3;
    SnapshotWriter w;
    addPeople(rows.people, w, stop);
    rows.people = RawRows();
    w.courses = addTitles(rows.courses, w, stop);
    rows.courses = RawRows();
    w.classes = addTitles(rows.classes, w, stop);
    rows.classes = RawRows();
    w.shownStart.push_back(SnapshotWriter::offset(w.shown));
    w.matchStart.push_back(SnapshotWriter::offset(w.match));
    w.foldedStart.push_back(SnapshotWriter::offset(w.folded));
    return w.finish();
} catch (const StopRequested &) {
    return nullptr;
}

void readRows(Database &db, SnapshotRows &rows, const std::atomic<bool> *stop, std::vector<TableFailure> *failures)
try {
    // A table that cannot be read costs its own rows only.
    auto guarded = [&](TableKind table, RawRows &into, auto read) {
        try {
            read();
        } catch (const DatabaseException &e) {
            into = RawRows();
            into.fieldCount = table == TableKind::People ? PersonColumns : 3;
            if (!failures)
                throw;
            failures->push_back({table, e});
        }
    };
    SnapshotRows::Impl &d = *rows.d_;
    guarded(TableKind::People, d.people, [&] {
        readTable(db, "people",
                  {QStringLiteral("person_pk"), QStringLiteral("first_name"), QStringLiteral("last_name"),
                   QStringLiteral("preferred_name"), QStringLiteral("email_1"), QStringLiteral("current_grade"),
                   QStringLiteral("role"), QStringLiteral("display_string")},
                  d.people, stop);
    });
    for (const bool courses : {true, false}) {
        RawRows &into = courses ? d.courses : d.classes;
        guarded(courses ? TableKind::Courses : TableKind::Classes, into, [&] {
            readTable(db, courses ? "courses" : "classes",
                      {courses ? QStringLiteral("internal_course_id") : QStringLiteral("class_pk"),
                       courses ? QStringLiteral("course_id") : QStringLiteral("description"),
                       QStringLiteral("display_string")},
                      into, stop);
        });
    }
} catch (const StopRequested &) {
    throw SnapshotRows::Stopped();
}

std::shared_ptr<const Snapshot> buildSnapshot(Database &db, const std::atomic<bool> *stop,
                                              std::vector<TableFailure> *failures)
{
    SnapshotRows rows;
    try {
        readRows(db, rows, stop, failures);
    } catch (const SnapshotRows::Stopped &) {
        return nullptr;
    }
    return rows.build(stop);
}

} // namespace dw::search
