// The list's type-ahead over result rows: the snapshot's bytes decide where
// they can, and every answer is the one Qt's case-insensitive startsWith
// gives on the shown texts, from every starting row.
#include "search/SearchResults.h"
#include "search/SnapshotBuilder.h"

#include <QtTest>

using namespace dw::search;

namespace {

// A null pointer gives a default Field, so a missing name stays absent; any text, even "", gives a
// Field holding that text, which keeps the "Blank" person's empty first name distinct from the
// absent one.
SnapshotRows::Field f(const char *text)
{
    return text ? SnapshotRows::Field{text, false} : SnapshotRows::Field{};
}

// Names that take each path: plain ASCII, letters beyond ASCII, the Kelvin
// sign (which folds onto "k"), no first name, a first name shorter than the
// prefix, courses and classes.
SearchResults sampleResults()
{
    struct Person {
        const char *first, *last, *pref, *email;
    };
    const Person people[] = {
        {"Ann", "Smith", nullptr, "ann@x.org"}, {"anna", "Lee", nullptr, nullptr},   {"Änne", "Ross", nullptr, nullptr},
        {"\u212Aim", "Park", nullptr, nullptr}, {"Kim", "Lowe", nullptr, nullptr},   {nullptr, "Nobody", "Bo", nullptr},
        {"A", "Nn", nullptr, nullptr},          {"Straße", "Weg", nullptr, nullptr}, {"ZOË", "Ray", "Zo", "z@x.org"},
        {"", "Blank", nullptr, nullptr},
    };
    SnapshotRows rows;
    int64_t id = 0;
    for (const Person &p : people) {
        const std::string pk = std::to_string(++id);
        // A missing first name still leaves the joining space, so the display reads " Nobody"; the
        // empty first name gives " Blank".
        const std::string display = std::string(p.first ? p.first : "") + ' ' + p.last;
        // Eight fields in the order addPerson takes them: key, first, last, preferred, email, an
        // always-absent sixth, role, display.
        const SnapshotRows::Field fields[8] = {f(pk.c_str()), f(p.first), f(p.last),    f(p.pref),
                                               f(p.email),    f(nullptr), f("parents"), f(display.c_str())};
        rows.addPerson(id, fields);
    }
    rows.addCourse(++id, f("c1"), f("A1"), f("Art 101"));
    rows.addCourse(++id, f("c2"), f("Ä1"), f("Ärger"));
    rows.addClass(++id, f("k1"), f("Lab"), f("art lab"));
    rows.addClass(++id, f("k2"), f("Bio"), f("Biology"));

    SearchResults r;
    r.snapshot = rows.build();
    // Every snapshot row is shown, in order, so result row i is snapshot row i.
    for (uint32_t row = 0; row < r.snapshot->rowCount(); ++row)
        r.rows.push_back(row);
    r.people = r.snapshot->peopleCount();
    r.courses = r.snapshot->courseCount();
    return r;
}

} // namespace

class TstSearchResults : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void typeAheadAgreesWithQt_data()
    {
        QTest::addColumn<QString>("prefix");
        for (const char *p :
             {"a",     "A",       "an", "ANN", "ä",  "Ä",    "k", "K",   "\u212A", "kim", "a n", "a nn", "st",
              "straß", "strasse", "z",  "zoë", "ZO", " \"b", " ", "art", "ärg",    "bio", "x",   ""})
            QTest::newRow(p) << QString::fromUtf8(p);
    }
    void typeAheadAgreesWithQt()
    {
        QFETCH(QString, prefix);
        const SearchResults r = sampleResults();
        // Ten people, two courses and two classes.
        QCOMPARE(r.size(), 14);
        // from = -1 starts the scan at row 0; every other start is checked too.
        for (int from = -1; from < r.size(); ++from) {
            int expected = -1;
            // The scan wraps and visits from itself last: from 13 with 14 rows tries row 0 first
            // (k = 1) and row 13 last (k = 14). An empty prefix never matches, so it expects -1.
            for (int k = 1; k <= r.size() && !prefix.isEmpty(); ++k) {
                const int row = (from + k) % r.size();
                if (r.text(row, SearchResults::Text).startsWith(prefix, Qt::CaseInsensitive)) {
                    expected = row;
                    break;
                }
            }
            QVERIFY2(r.findStartingWith(prefix, from) == expected, qPrintable(QStringLiteral("from %1: %2, not %3")
                                                                                  .arg(from)
                                                                                  .arg(r.findStartingWith(prefix, from))
                                                                                  .arg(expected)));
        }
    }

    // With no rows there is nothing to wrap over, so the answer is -1.
    void typeAheadOnNoRows() { QCOMPARE(SearchResults().findStartingWith(QStringLiteral("a"), -1), -1); }
};

QTEST_GUILESS_MAIN(TstSearchResults)
#include "tst_searchresults.moc"
