/*
 * Copies rows of the people and title tables from a statement into byte arenas and precomputes
 * what searches read: folded texts that reproduce SQL LIKE matching, the forgiving search's
 * separately folded texts, and row orders sorted as SQLite would sort them. Callers append every
 * row first, then call index. On the people table the LIKE texts and sort orders are built on the
 * calling thread while the forgiving texts are folded on a second one. A stop flag, checked every
 * 4096 rows and inside each sort comparison, abandons the build by throwing Stopped, which index
 * turns into a false result with the derived vectors partly written.
 */
#include "search/DirectoryCache.h"

#include "search/LikeMatch.h"
#include "search/TextFolder.h"
#include "store/Database.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <numeric>
#include <system_error>
#include <thread>

namespace dw::search {

namespace {

// SQLite's BINARY collation: bytes as unsigned, then length.
inline int binaryCompare(std::string_view a, std::string_view b)
{
    // char_traits<char> compares bytes as unsigned char, and on a common prefix the shorter text
    // sorts first.
    return a.compare(b);
}

// NULL sorts before every text, as in SQLite.
inline int nullsFirstCompare(bool aNull, std::string_view a, bool bNull, std::string_view b)
{
    // Example: NULL against "A" gives int(false) - int(true) = -1, so NULL sorts first; two NULLs
    // give 0.
    if (aNull || bNull)
        return int(bNull) - int(aNull);
    return binaryCompare(a, b);
}

// A value as LIKE sees it: cut at NUL, folded.
void assignFolded(std::string &out, std::string_view text)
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
    // Any other text, and a NULL role, which views as empty, is Other.
    return RecordRole::Other;
}

// Reads the id column's text as a decimal number; a missing column, a NULL, text that does not
// start with a digit or a number out of range all give 0, and anything after the leading digits is
// ignored.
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

// Thrown out of a sort to abandon an index that is no longer wanted.
struct Stopped {};

// Checking on every call costs one relaxed load; sorts throw Stopped out.
inline void checkStop(const std::atomic<bool> *stop)
{
    // A null stop pointer means the build cannot be stopped.
    if (stop && stop->load(std::memory_order_relaxed))
        throw Stopped{};
}

template <typename T> size_t bytesOf(const std::vector<T> &v)
{
    // Counts capacity rather than size, so the figure is the memory actually reserved.
    return v.capacity() * sizeof(T);
}

void lowerAsciiInto(std::string &out, std::string_view text)
{
    out.assign(text);
    for (char &c : out)
        c = foldAscii(c);
}

// Folding seldom makes a text longer (ß, æ and œ keep their length in
// UTF-8) and drops accents, so the stored lengths with their NULs are
// enough: the arena is allocated once instead of doubling its way up, which
// for a million rows would hold two copies at once.
size_t withSlack(size_t bytes)
{
    // Example: an estimate of 64,000 bytes reserves 65,000.
    return bytes + bytes / 64;
}

// Only a clearly oversized arena is copied into a smaller one.
void trimSlack(std::string &text)
{
    // Example: with 100,000 bytes used, the arena is shrunk only when its capacity exceeds
    // 116,596.
    if (text.capacity() > text.size() + text.size() / 8 + 4096)
        text.shrink_to_fit();
}

// The names a row's folded region may hold, in their order there.
constexpr std::pair<PeopleTable::Field, PeopleTable::FoldedPart> kFoldedNames[] = {
    {PeopleTable::FirstName, PeopleTable::FoldedFirst},
    {PeopleTable::PreferredName, PeopleTable::FoldedPreferred},
    {PeopleTable::LastName, PeopleTable::FoldedLast}};

// A negative column index or a NULL gives a null TextRef that adds no bytes to the arena.
TextRef column(TextArena &arena, const Statement &st, int col)
{
    if (col < 0 || st.isNull(col))
        return arena.add(nullptr, 0, true);
    int size = 0;
    const char *data = st.rawText(col, &size);
    return arena.add(data, size, false);
}

} // namespace

TextRef TextArena::add(const char *data, int size, bool null)
{
    if (null)
        return {};
    // Offsets are kept as uint32_t, so each TextRef points correctly only while the arena stays
    // below 4 GiB.
    TextRef ref{uint32_t(bytes_.size()), int32_t(size)};
    bytes_.append(data, size_t(size));
    return ref;
}

QString TextArena::text(TextRef ref) const
{
    // An empty text and a NULL both read as an empty but non-null QString.
    if (ref.isNull() || ref.len == 0)
        return QString(QLatin1String(""));
    return storedText(bytes_.data() + ref.off, ref.len);
}

// The order must follow Field, with id added last at index FieldCount; column() and rowId() read a
// negative index as an absent column.
std::array<int, PeopleTable::FieldCount + 1> PeopleTable::columnsOf(const Statement &st)
{
    return {st.columnIndex(QStringLiteral("person_pk")), st.columnIndex(QStringLiteral("first_name")),
            st.columnIndex(QStringLiteral("last_name")), st.columnIndex(QStringLiteral("preferred_name")),
            st.columnIndex(QStringLiteral("email_1")),   st.columnIndex(QStringLiteral("current_grade")),
            st.columnIndex(QStringLiteral("role")),      st.columnIndex(QStringLiteral("display_string")),
            st.columnIndex(QStringLiteral("id"))};
}

void PeopleTable::append(const Statement &st, const std::array<int, FieldCount + 1> &columns)
{
    std::array<TextRef, FieldCount> row;
    for (int f = 0; f < FieldCount; ++f)
        row[size_t(f)] = column(raw, st, columns[size_t(f)]);
    fields.push_back(row);
    // The role is derived from the stored bytes as the row is added, so roles stays parallel to
    // fields and ids.
    roles.push_back(roleOf(raw.view(row[Role])));
    ids.push_back(rowId(st, columns[FieldCount]));
}

bool PeopleTable::index(const std::atomic<bool> *stop)
{
    // The forgiving search's texts depend on nothing else built here: they
    // are folded on a second core meanwhile.
    bool folded = false;
    std::exception_ptr failure;
    std::thread folding;
    try {
        // The thread captures folded and failure by reference; the Join guard below joins it
        // before they leave scope, even when indexExact throws.
        folding = std::thread([&] {
            try {
                folded = foldAll(stop);
            } catch (...) {
                failure = std::current_exception(); // out of memory, met on this thread below
            }
        });
    } catch (const std::system_error &) {
        // When no thread can be started, folding runs here, before the exact index.
        folded = foldAll(stop);
    }
    struct Join {
        std::thread &t;
        ~Join()
        {
            if (t.joinable())
                t.join();
        }
    } join{folding};
    // Runs alongside foldAll. It writes matchText, folded and the sort orders, while foldAll
    // writes only foldedText, foldedStart and foldedHas; both only read fields and raw.
    const bool exact = indexExact(stop);
    if (folding.joinable())
        folding.join();
    // A failure on the folding thread is rethrown only after the join, so the thread never
    // outlives this call.
    if (failure)
        std::rethrow_exception(failure);
    // False when either half was stopped.
    return exact && folded;
}

bool PeopleTable::foldAll(const std::atomic<bool> *stop)
try {
    const auto n = uint32_t(size());
    TextFolder folder;
    std::string foldedDisplay, name;
    foldedText.clear();
    {
        // The estimate counts each display_string and each non-NULL name that foldText may store,
        // each with its NUL. A plain name is counted only when the row has no display_string, on
        // the expectation that it lies inside the display_string.
        size_t bytes = 0;
        for (const auto &r : fields) {
            // Names are kept unless they are plain and inside the display_string.
            const bool display = !r[DisplayString].isNull();
            bytes += display ? size_t(r[DisplayString].len) + 1 : 0;
            for (const Field f : {FirstName, PreferredName, LastName}) {
                if (!r[f].isNull() && (!display || !TextFolder::isPlain(raw.view(r[f]))))
                    bytes += size_t(r[f].len) + 1;
            }
        }
        foldedText.reserve(withSlack(bytes));
    }
    // Holds n+1 starts, so row i's range ends at foldedStart[i + 1]; the last entry is set after
    // the loop.
    foldedStart.assign(size_t(n) + 1, 0);
    foldedHas.assign(n, 0);
    for (uint32_t i = 0; i < n; ++i) {
        if (i % 4096 == 0)
            checkStop(stop);
        foldText(i, folder, foldedDisplay, name);
    }
    // Closes the last row's range.
    foldedStart[n] = uint32_t(foldedText.size());
    trimSlack(foldedText);
    return true;
} catch (const Stopped &) {
    return false;
}

bool PeopleTable::indexExact(const std::atomic<bool> *stop)
try {
    const auto n = uint32_t(size());
    matchText.clear();
    matchStart.assign(size_t(n) + 1, 0);
    // Holds kNone until a display_string is stored for the row.
    displayAt.assign(n, kNone);
    lastFolded.assign(n, TextRef{});
    std::array<std::string, 4> forms;
    std::string display;
    std::array<std::string_view, 5> kept;
    for (uint32_t i = 0; i < n; ++i) {
        if (i % 4096 == 0)
            checkStop(stop);
        matchStart[i] = uint32_t(matchText.size());
        const auto &r = fields[i];
        // A NULL views as empty, so the has flags below keep NULL apart from empty text.
        const std::string_view first = raw.view(r[FirstName]), last = raw.view(r[LastName]),
                               pref = raw.view(r[PreferredName]);
        const bool hasFirst = !r[FirstName].isNull(), hasLast = !r[LastName].isNull(),
                   hasPref = !r[PreferredName].isNull();
        // The five conditions of the WHERE clause; a NULL part makes the whole form NULL.
        size_t count = 0;
        auto form = [&](std::string_view a, std::string_view sep, std::string_view b) {
            std::string concat;
            concat.reserve(a.size() + sep.size() + b.size());
            concat.append(a).append(sep).append(b);
            assignFolded(forms[count++], concat);
        };
        // Example: first "Ann" and last "Lee" give "Ann Lee" and "Lee, Ann" before folding; a
        // preferred name adds two more forms.
        if (hasFirst && hasLast)
            form(first, " ", last);
        if (hasPref && hasLast)
            form(pref, " ", last);
        if (hasLast && hasFirst)
            form(last, ", ", first);
        if (hasLast && hasPref)
            form(last, ", ", pref);
        // "%text%" matches a value when it matches some part of it, so a form
        // found inside another kept value adds nothing and is left out.
        size_t keptCount = 0;
        // The display_string is stored first and its offset recorded in displayAt, so it is always
        // the first entry of the row's range when present.
        if (!r[DisplayString].isNull()) {
            assignFolded(display, raw.view(r[DisplayString]));
            displayAt[i] = uint32_t(matchText.size());
            matchText.append(display).push_back('\0');
            // kept holds views into display and forms, which stay unchanged until the next row.
            kept[keptCount++] = display;
        }
        // Longest first, so a shorter form meets the longer ones it may lie in.
        std::array<size_t, 4> order = {0, 1, 2, 3};
        // An insertion sort of at most four indices, longest first; the strict > keeps forms of
        // equal length in their built order. Example: when the preferred name equals the first
        // name, the second "Ann Lee" is found inside the first and dropped.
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
            matchText.append(f).push_back('\0');
            kept[keptCount++] = f;
        }
        // The whole last name is folded into its own arena so that "last_name LIKE ?" can be
        // compared without walking the row's match texts.
        if (hasLast) {
            const std::string f = foldLike(last);
            lastFolded[i] = folded.add(f.data(), int(f.size()), false);
        }
    }
    matchStart[n] = uint32_t(matchText.size());

    byFirstName.resize(n);
    // Holds every row, and NULL first names sort first.
    std::iota(byFirstName.begin(), byFirstName.end(), 0u);
    auto firstLess = [this](uint32_t a, uint32_t b) {
        return nullsFirstCompare(fields[a][FirstName].isNull(), view(a, FirstName), fields[b][FirstName].isNull(),
                                 view(b, FirstName)) < 0;
    };
    // stable_sort keeps rows with equal first names in load order; checkStop inside the comparison
    // may throw Stopped in the middle of the sort.
    std::stable_sort(byFirstName.begin(), byFirstName.end(), [&](uint32_t a, uint32_t b) {
        checkStop(stop);
        return firstLess(a, b);
    });

    byLastName.clear();
    // Rows with a NULL last name are left out of byLastName.
    for (uint32_t i = 0; i < n; ++i) {
        if (!fields[i][LastName].isNull())
            byLastName.push_back(i);
    }
    std::stable_sort(byLastName.begin(), byLastName.end(), [&](uint32_t a, uint32_t b) {
        checkStop(stop);
        const int c = binaryCompare(view(a, LastName), view(b, LastName));
        // Ties on the last name fall back to the first name with NULLs first, and then to load
        // order.
        return c != 0 ? c < 0 : firstLess(a, b);
    });
    return true;
} catch (const Stopped &) {
    return false;
}

void PeopleTable::foldText(uint32_t i, TextFolder &folder, std::string &display, std::string &name)
{
    foldedStart[i] = uint32_t(foldedText.size());
    const auto &r = fields[i];
    uint8_t has = 0;
    const bool hasDisplay = !r[DisplayString].isNull();
    display.clear();
    if (hasDisplay)
        folder.appendFolded(raw.view(r[DisplayString]), display);
    // The order of kFoldedNames fixes the order of texts in the row's region, and foldedNames
    // walks it the same way.
    for (const auto &[field, part] : kFoldedNames) {
        if (r[field].isNull())
            continue;
        const std::string_view text = raw.view(r[field]);
        if (TextFolder::isPlain(text)) {
            // Words hold no NUL, so the display_string finds every word of
            // a name inside it; the ranking reads the name as stored.
            lowerAsciiInto(name, text);
            // Example: if "ann" occurs in the folded display_string, first name "Ann" is not
            // stored and its FoldedFirst bit stays clear.
            if (hasDisplay && display.find(name) != std::string::npos)
                continue;
        } else {
            name.clear();
            folder.appendFolded(text, name);
        }
        foldedText.append(name).push_back('\0');
        has |= part;
    }
    if (hasDisplay) {
        foldedText.append(display).push_back('\0');
        has |= FoldedDisplay;
    }
    // The display_string comes after the names, so foldedNames can read the names from the
    // region's start.
    foldedHas[i] = has;
}

std::array<std::string_view, 3> PeopleTable::foldedNames(uint32_t row) const
{
    // Walks the row's NUL-ended texts in kFoldedNames order, stepping past each one present; a
    // name whose bit is clear falls back to the stored text, which is empty when NULL.
    const char *at = foldedText.data() + foldedStart[row];
    const uint8_t has = foldedHas[row];
    std::array<std::string_view, 3> out;
    for (size_t k = 0; k < 3; ++k) {
        const auto [field, part] = kFoldedNames[k];
        if (has & part) {
            out[k] = std::string_view(at);
            at += out[k].size() + 1;
        } else {
            out[k] = view(row, field);
        }
    }
    return out;
}

size_t PeopleTable::copyBytes() const
{
    // Sums the capacities of everything except the forgiving texts, which foldedBytes counts on
    // their own.
    return bytesOf(ids) + bytesOf(fields) + bytesOf(roles) + raw.capacity() + matchText.capacity() +
           bytesOf(matchStart) + bytesOf(displayAt) + bytesOf(lastFolded) + folded.capacity() + bytesOf(byLastName) +
           bytesOf(byFirstName);
}

size_t PeopleTable::foldedBytes() const
{
    return foldedText.capacity() + bytesOf(foldedStart) + bytesOf(foldedHas);
}

size_t TitleTable::copyBytes() const
{
    return bytesOf(ids) + bytesOf(fields) + raw.capacity() + matchText.capacity() + bytesOf(matchStart) +
           bytesOf(byDisplay);
}

size_t TitleTable::foldedBytes() const
{
    return foldedText.capacity() + bytesOf(foldedStart);
}

std::array<int, TitleTable::FieldCount + 1> TitleTable::columnsOf(const Statement &st, const QString &keyColumn,
                                                                  const QString &detailColumn)
{
    // The order must follow Field: key, detail, display_string, and then id at index FieldCount.
    return {st.columnIndex(keyColumn), st.columnIndex(detailColumn), st.columnIndex(QStringLiteral("display_string")),
            st.columnIndex(QStringLiteral("id"))};
}

void TitleTable::append(const Statement &st, const std::array<int, FieldCount + 1> &columns)
{
    std::array<TextRef, FieldCount> row;
    for (int f = 0; f < FieldCount; ++f)
        row[size_t(f)] = column(raw, st, columns[size_t(f)]);
    fields.push_back(row);
    ids.push_back(rowId(st, columns[FieldCount]));
}

// Builds the LIKE and forgiving texts in one pass on this thread, then sorts.
bool TitleTable::index(const std::atomic<bool> *stop)
try {
    const auto n = uint32_t(size());
    matchText.clear();
    matchStart.assign(size_t(n) + 1, 0);
    byDisplay.clear();
    std::string display;
    TextFolder folder;
    foldedText.clear();
    {
        size_t bytes = 0;
        for (const auto &r : fields)
            bytes += r[DisplayString].isNull() ? 0 : size_t(r[DisplayString].len) + 1;
        foldedText.reserve(withSlack(bytes));
    }
    foldedStart.assign(size_t(n) + 1, 0);
    for (uint32_t i = 0; i < n; ++i) {
        if (i % 4096 == 0)
            checkStop(stop);
        matchStart[i] = uint32_t(matchText.size());
        foldedStart[i] = uint32_t(foldedText.size());
        // A NULL display_string leaves both of the row's ranges empty, because matchStart[i]
        // equals matchStart[i + 1], and keeps the row out of byDisplay.
        if (!fields[i][DisplayString].isNull()) {
            assignFolded(display, raw.view(fields[i][DisplayString]));
            matchText.append(display).push_back('\0');
            byDisplay.push_back(i);
            folder.appendFolded(raw.view(fields[i][DisplayString]), foldedText);
            foldedText.push_back('\0');
        }
    }
    matchStart[n] = uint32_t(matchText.size());
    foldedStart[n] = uint32_t(foldedText.size());
    trimSlack(foldedText);
    // Sorted by the stored bytes after the fill; ties keep load order.
    std::stable_sort(byDisplay.begin(), byDisplay.end(), [&](uint32_t a, uint32_t b) {
        checkStop(stop);
        return binaryCompare(raw.view(fields[a][DisplayString]), raw.view(fields[b][DisplayString])) < 0;
    });
    return true;
} catch (const Stopped &) {
    return false;
}

} // namespace dw::search
