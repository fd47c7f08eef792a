/*
 * Builds the statement texts that search failures are reported under, and reads result rows back
 * out of a snapshot. A SearchResults holds row indexes into a shared Snapshot. Its people and
 * courses counts split those indexes into three groups, and kind() maps a list position to its
 * group. text() decodes a row's fields from the snapshot bytes on every call, and composedName()
 * builds a person's shown name. findStartingWith() walks the rows in a circle and uses lead bytes
 * and raw ASCII field bytes, so that a row's QString is built only when those bytes cannot decide.
 */
#include "search/SearchResults.h"

#include "search/SnapshotQuery.h"
#include "store/Database.h"

#include <QStringList>
#include <algorithm>
#include <string>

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

// Counts UTF-8 characters by skipping continuation bytes (10xxxxxx). For "é" (C3 A9) only C3
// counts, giving 1.
int charCount(std::string_view utf8)
{
    int n = 0;
    for (char c : utf8)
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

} // namespace

// QStringList::contains compares whole entries, so "K" matches "k" but not "Kelly"; only "Grade"
// is matched inside a longer role.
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
    // Indexed by segment: 0 adds no role condition, and 1 to 4 each keep one role. A segment that
    // searchesPeople() rejects gets the empty condition.
    static const QString conditions[] = {QString(), QStringLiteral(" AND role='facstaff'"),
                                         QStringLiteral(" AND role='students'"), QStringLiteral(" AND role='parents'"),
                                         QStringLiteral(" AND role='alumni'")};
    const QString &role = searchesPeople(segment) ? conditions[segment] : conditions[0];
    // The role condition lands after the closing parenthesis of the name alternatives, so the AND
    // applies to all of them.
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

// Reads the four fields straight from the stored bytes and builds UTF-8 once. The extra 8 bytes
// cover the separators: space and quotes (4), then " (" and ")" (3). NULL and empty fields both
// read as empty, so "Ann", NULL, "Lee", "a@b" gives "Ann Lee (a@b)".
QString composedName(const Snapshot &s, uint32_t row)
{
    const std::string_view first = s.field(row, Snapshot::FirstName).text, last = s.field(row, Snapshot::LastName).text,
                           pref = s.field(row, Snapshot::PreferredName).text,
                           email = s.field(row, Snapshot::Email).text;
    std::string t;
    t.reserve(first.size() + pref.size() + last.size() + email.size() + 8);
    t.append(first);
    if (pref.empty()) {
        t.append(" ");
    } else {
        t.append(" \"").append(pref).append("\" ");
    }
    t.append(last);
    // Counts characters, not bytes, so a single non-ASCII character of two bytes is left out.
    if (charCount(email) >= 2)
        t.append(" (").append(email).append(")");
    return storedText(t.data(), qsizetype(t.size()));
}

// With people=2 and courses=3, rows 0–1 are Person, 2–4 Course, and 5 onward Class. There is no
// upper check here.
SearchResults::Kind SearchResults::kind(int row) const
{
    if (size_t(row) < people)
        return Kind::Person;
    if (size_t(row) < size_t(people) + courses)
        return Kind::Course;
    return Kind::Class;
}

QString SearchResults::text(int row, int column) const
{
    // text() checks the row, but recordId() indexes directly, so callers pass it only rows below
    // size().
    if (row < 0 || row >= size())
        return {};
    const uint32_t r = rows[size_t(row)];
    const Snapshot &s = *snapshot;
    switch (kind(row)) {
    case Kind::Person:
        switch (column) {
        case Text: return composedName(s, r);
        case Detail: return s.text(r, Snapshot::Email);
        case RowRole:
            // Shows the current grade when one is stored, else the role. Both an empty and a NULL
            // grade fall back to the role.
            return s.field(r, Snapshot::CurrentGrade).text.empty() ? s.text(r, Snapshot::Role)
                                                                   : s.text(r, Snapshot::CurrentGrade);
        case Key: return s.text(r, Snapshot::PersonPk);
        default: return {};
        }
    case Kind::Course:
    case Kind::Class:
        switch (column) {
        case Text: return s.text(r, Snapshot::DisplayString);
        case Detail: return s.text(r, Snapshot::Detail);
        case RowRole: return kind(row) == Kind::Course ? QStringLiteral("course") : QStringLiteral("class");
        case Key: return s.text(r, Snapshot::Key);
        default: return {};
        }
    }
    return {};
}

int64_t SearchResults::recordId(int row) const
{
    return snapshot->id(rows[size_t(row)]);
}

int SearchResults::findStartingWith(const QString &prefix, int from) const
{
    const int n = size();
    if (n == 0 || prefix.isEmpty())
        return -1;
    const QByteArray utf8 = prefix.toUtf8();
    const std::string_view want(utf8.constData(), size_t(utf8.size()));
    const auto isAscii = [](std::string_view t) {
        return std::all_of(t.begin(), t.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    };
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c; };
    // Text beyond ASCII may fold onto ASCII (the Kelvin sign onto "k"):
    // such a prefix is compared as Qt compares it, row by row.
    const bool asciiPrefix = isAscii(want);
    const bool foldsBeyondAscii = !asciiPrefix && !isAscii(prefix.toCaseFolded().toStdString());
    const Snapshot &s = *snapshot;
    // Any start outside -1..n-1 becomes -1, the top.
    if (from < -1 || from >= n)
        from = -1;
    const char first = asciiPrefix ? lower(want.front()) : 0;
    // Row runs from+1 round to from itself. With n=5 and from=3 the order is 4, 0, 1, 2, 3; with
    // from=-1 it is 0 to 4.
    for (int k = 1; k <= n; ++k) {
        const int row = (from + k) % n;
        const uint32_t r = rows[size_t(row)];
        // A text that starts with another ASCII letter than an ASCII prefix
        // cannot match, whatever follows.
        if (const uint8_t b = s.leadByte(r); asciiPrefix && b != 0 && b < 0x80 && lower(char(b)) != first)
            continue;
        // The shown text begins with the first name, or the display string.
        const std::string_view lead =
            s.field(r, kind(row) == Kind::Person ? int(Snapshot::FirstName) : int(Snapshot::DisplayString)).text;
        // A lead shorter than the prefix may still match the composed name. "Ann L" against the
        // first name "Ann" matches "Ann Lee", so such rows, and non-ASCII leads, go to the full
        // comparison below.
        if (lead.size() >= want.size() && isAscii(lead)) {
            if (foldsBeyondAscii)
                continue; // ASCII never folds onto what the prefix holds
            if (asciiPrefix) {
                if (std::equal(want.begin(), want.end(), lead.begin(),
                               [&](char a, char b) { return lower(a) == lower(b); }))
                    return row;
                continue;
            }
        }
        if (text(row, Text).startsWith(prefix, Qt::CaseInsensitive))
            return row;
    }
    return -1;
}

} // namespace dw::search
