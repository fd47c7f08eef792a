/*
 * Checks an in-memory directory search against the SQL statements it replaces. Seeded random
 * directories of people, courses and classes are written to keyed SQLite files, and each search's
 * rows are compared with what the reference statements give for the same text and segment. For the
 * forgiving search, the reference is a slow re-implementation that folds texts in UTF-16. Rows
 * with equal sort keys may come in any order, so neighbouring expected rows are grouped by a key
 * string and each group is compared as a set. Other slots hold the engine's worker at fixed points
 * through hooks and semaphores, so that loads, searches, cancellations and cache-generation bumps
 * happen in a set order; they then check which results are delivered or dropped and which failures
 * are reported.
 */
#include "base/Errors.h"
#include "search/ForgivingQuery.h"
#include "search/LikeMatch.h"
#include "search/SearchEngine.h"
#include "search/SearchEngineProbe.h"
#include "search/SnapshotBuilder.h"
#include "search/TextFolder.h"
#include "store/CacheGeneration.h"
#include "store/Database.h"
#include "store/Schema.h"
#include "support/TestUtil.h"

#include <QRandomGenerator>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <atomic>
#include <map>
#include <optional>
#include <sqlite3.h>
#include <tuple>

using dw::search::SearchEngine;
using dw::search::SearchEngineProbe;
using dw::search::SearchResults;
using Opt = std::optional<QString>;

namespace {

// The statements as the program has always issued them: the reference that
// the in-memory search must reproduce row for row.
const QString kPeopleHead = QStringLiteral(
    "SELECT *FROM people WHERE ( first_name || ' ' || last_name LIKE? OR preferred_name || ' ' || last_name LIKE? OR  "
    "last_name || ', ' || first_name LIKE? OR  last_name || ', ' || preferred_name LIKE? OR display_string LIKE? )");
// Three placeholders: the raw text for the exact last-name test, then the %text% pattern twice. A
// row that none of the WHEN arms hits gets a NULL key, which SQLite sorts before any text, and
// first_name breaks ties between equal keys.
const QString kPeopleTail = QStringLiteral(
    "ORDER BY (CASE WHEN LOWER(last_name) = LOWER(?) THEN 1 || last_name WHEN last_name LIKE ? THEN 2 || last_name "
    "WHEN display_string LIKE ? THEN 3 || last_name END), first_name");
// Indexed by people segment: entry 0 adds no condition and entries 1 to 4 pick one role each, in
// the same order as roleOf in compareForgivingWithReference.
const QString kRoleConditions[] = {QString(), QStringLiteral(" AND role='facstaff'"),
                                   QStringLiteral(" AND role='students'"), QStringLiteral(" AND role='parents'"),
                                   QStringLiteral(" AND role='alumni'")};
// Courses and classes each have one LIKE over display_string and are ordered by it, so rows with
// the same display_string may come back in any order; compareWithStatements allows for that.
const QString kCourses = QStringLiteral("SELECT * FROM courses WHERE display_string LIKE ? ORDER BY display_string");
const QString kClasses = QStringLiteral("SELECT * FROM classes WHERE display_string LIKE ? ORDER BY display_string");
// The ORDER BY expression alone, to tell which neighbouring rows SQL may list in any order.
const QString kSortKeys = QStringLiteral(
    "SELECT id, (CASE WHEN LOWER(last_name) = LOWER(?) THEN 1 || last_name WHEN last_name LIKE ? THEN 2 || last_name "
    "WHEN display_string LIKE ? THEN 3 || last_name END), first_name FROM people");

// The segment must index kRoleConditions, 0 to 4, so callers pass only segments that search
// people.
QString peopleReference(int segment)
{
    return kPeopleHead + kRoleConditions[segment] + kPeopleTail;
}

// A stored text byte for byte (a leading U+FEFF included).
QString stored(const dw::Statement &st, int col)
{
    // A negative column index and a NULL value both give a null QString, so a column the statement
    // lacks reads like a NULL one.
    if (col < 0 || st.isNull(col))
        return QString();
    // Reads the raw UTF-8 bytes and converts them with dw::storedText, so that the expected texts
    // keep every character as stored, a leading U+FEFF included.
    int size = 0;
    const char *data = st.rawText(col, &size);
    return dw::storedText(data, size);
}
QString stored(const dw::Statement &st, const QString &name)
{
    return stored(st, st.columnIndex(name));
}

// Marks NULL as '<NULL>' and any other value with a leading '=', so a NULL sort key and an empty
// one give different group strings; e.g. an empty first_name gives '=', a NULL one '<NULL>'.
QString bytesOrNull(const dw::Statement &st, int col)
{
    return st.isNull(col) ? QStringLiteral("<NULL>") : QStringLiteral("=") + stored(st, col);
}

// Columns of one people row in insert order; std::nullopt is written as a missing value and an
// engaged optional as text, even when it is empty.
struct Person {
    Opt pk, first, last, pref, email, grade, role, display;
};

// A row as the list shows it, composed from the table's columns.
QStringList personRowTexts(const dw::Statement &st)
{
    const QString first = stored(st, QStringLiteral("first_name")), last = stored(st, QStringLiteral("last_name")),
                  pref = stored(st, QStringLiteral("preferred_name")), email = stored(st, QStringLiteral("email_1")),
                  grade = stored(st, QStringLiteral("current_grade"));
    QString name =
        pref.isEmpty() ? first + u' ' + last : first + QStringLiteral(" \"") + pref + QStringLiteral("\" ") + last;
    // The e-mail joins the name only from two code points up, counted with toUcs4, so 'é' stays
    // out: it is two UTF-8 bytes but one code point.
    if (email.toUcs4().size() >= 2)
        name += QStringLiteral(" (") + email + u')';
    // A NULL grade and an empty one both read as empty here, so either falls back to the role
    // column.
    return {name, email, grade.isEmpty() ? stored(st, QStringLiteral("role")) : grade,
            stored(st, QStringLiteral("person_pk"))};
}

} // namespace

// Registered so that Person can be a QTest data column in rowTexts_data.
Q_DECLARE_METATYPE(Person)

namespace {

// The four shown columns of one result row, in the order personRowTexts and the course and class
// readers build them.
QStringList resultTexts(const SearchResults &r, int row)
{
    return {r.text(row, 0), r.text(row, 1), r.text(row, 2), r.text(row, 3)};
}

// One row the engine must give: its record id, the key that says which neighbours it may swap
// with, and its four texts.
struct Expected {
    qint64 id;
    QString group;
    QStringList texts;
};

// A search's rows against the rows expected in that order; neighbouring
// rows of one group may come in any order.
void compareRows(const SearchResults &got, const std::vector<Expected> &expected, const QString &text, int segment)
{
    // Sizes are compared first, so the loop below reads got only at indexes it holds.
    QCOMPARE(got.size(), int(expected.size()));
    // Walks runs of equal group keys; e.g. groups p1, p1, p2 give the runs 0..1 and 2..2, and the
    // engine's order may differ only within a run.
    for (size_t begin = 0; begin < expected.size();) {
        size_t end = begin + 1;
        while (end < expected.size() && expected[end].group == expected[begin].group)
            ++end;
        std::vector<std::pair<qint64, QStringList>> want, have;
        for (size_t i = begin; i < end; ++i) {
            want.emplace_back(expected[i].id, expected[i].texts);
            have.emplace_back(got.recordId(int(i)), resultTexts(got, int(i)));
        }
        // Sorting both sides by id and texts turns each run into a multiset comparison: swaps
        // within the run pass, but a missing, extra or changed row fails.
        std::sort(want.begin(), want.end());
        std::sort(have.begin(), have.end());
        // QFAIL leaves only this function; callers check QTest::currentTestFailed before they go
        // on.
        if (want != have) {
            QFAIL(qPrintable(QStringLiteral("text \"%1\" segment %2: rows %3..%4 differ; first expected id %5 "
                                            "(%6), got id %7 (%8)")
                                 .arg(text)
                                 .arg(segment)
                                 .arg(begin)
                                 .arg(end - 1)
                                 .arg(want.front().first)
                                 .arg(want.front().second.join(u'|'))
                                 .arg(have.front().first)
                                 .arg(have.front().second.join(u'|'))));
        }
        begin = end;
    }
}

// Lets the worker's result arrive; the timeout is a ceiling, not a figure.
void waitForLoad(const SearchEngine &engine)
{
    // QTRY_VERIFY_WITH_TIMEOUT turns the event loop while it waits, which lets the queued load
    // result reach the engine and clear isLoading.
    QTRY_VERIFY_WITH_TIMEOUT(!engine.isLoading(), 120000);
}

// What the background search delivers, in order: rows, or nothing for a
// cache that changed under it.
struct Deliveries {
    // Installs a handler that appends each delivery, an empty optional included, so a test can
    // count what arrived and in what order.
    explicit Deliveries(SearchEngine &engine)
        : engine_(engine)
    {
        engine.setSearchFinishedHandler([this](std::optional<SearchResults> r) { got.push_back(std::move(r)); });
    }
    // Removes the handler before this object goes, because the installed handler captures this.
    ~Deliveries() { engine_.setSearchFinishedHandler({}); }
    // Not copyable: a copy would own no handler while the installed one still points at the
    // original.
    Deliveries(const Deliveries &) = delete;
    Deliveries &operator=(const Deliveries &) = delete;

    std::vector<std::optional<SearchResults>> got;

private:
    SearchEngine &engine_;
};

// The background search's answer also arrives through the event loop, which the QTRY macro turns
// while it waits.
void waitForSearch(const SearchEngine &engine)
{
    QTRY_VERIFY_WITH_TIMEOUT(!engine.isSearching(), 120000);
}

// Compares position by position, with no grouping, because both sides come from the same engine
// and the same copy.
void compareResults(const SearchResults &got, const SearchResults &want)
{
    QCOMPARE(got.size(), want.size());
    for (int i = 0; i < got.size(); ++i) {
        QCOMPARE(got.recordId(i), want.recordId(i));
        QCOMPARE(resultTexts(got, i), resultTexts(want, i));
    }
}

// A worker search held at its start, so requests can be ordered
// around it without timing.
struct HeldSearches {
    // The worker runs the hook as each search starts: it counts the run, signals started, then
    // blocks until the test releases gate. Each gate permit lets one held search go on. The object
    // must outlive the engine because the hook captures this, so the tests declare it before the
    // engine.
    void hold(SearchEngine &engine)
    {
        SearchEngineProbe::setWorkerSearchHook(engine, [this] {
            ++ran;
            started.release();
            gate.acquire();
        });
    }
    // Both start at zero: started is released by the worker and acquired by the test, gate the
    // other way round.
    QSemaphore started, gate;
    // Atomic because the worker increments it while the test thread reads it.
    std::atomic<int> ran{0};
};

// The search on the calling thread, after checking that the worker's
// search of the same copy gives the same rows in the same order.
void searchBothWays(SearchEngine &engine, const QString &text, int segment, dw::search::Matching matching,
                    SearchResults &out)
{
    // The calling-thread answer is the reference for the background one.
    out = engine.search(text, segment, matching);
    if (!engine.isCurrent())
        return; // a kind failed to load: only search() answers
    // Deliveries lives only for this call, so its handler is removed again before the next call
    // installs its own.
    Deliveries d(engine);
    QVERIFY(engine.searchInBackground(text, segment, matching));
    waitForSearch(engine);
    // Exactly one delivery holding rows is expected, because the cache is not bumped between the
    // two searches and the worker's copy stays current.
    QCOMPARE(d.got.size(), size_t(1));
    QVERIFY(d.got[0].has_value());
    compareResults(*d.got[0], out);
}

} // namespace

// Qt Test object: each private slot is a test, and each slot ending in _data fills the rows of the
// slot of the same name.
class TstSearchEngine : public QObject {
    Q_OBJECT
private:
    // Holds every database file of the run; the files go with it when the test object is
    // destroyed.
    QTemporaryDir dir_;
    // Numbers the files, so each newDatabase call gets a fresh file: db1.sqlite, db2.sqlite and so
    // on.
    int files_ = 0;

    // Creates and opens a new file and applies the schema; a failure stops the whole run with
    // qFatal, since no test can go on without a database.
    std::unique_ptr<dw::Database> newDatabase()
    {
        auto db = std::make_unique<dw::Database>();
        db->setFile(dir_.filePath(QStringLiteral("db%1.sqlite").arg(++files_)));
        // Set before createFile; a connection opened later uses whatever key is set at that time,
        // which workerThatCannotReadIsReportedOnce relies on.
        db->setKey("search test key");
        if (!db->createFile())
            qFatal("cannot create the test database");
        db->execute(dw::schemaScript());
        return db;
    }

    static void insertPerson(dw::Database &db, const Person &p)
    {
        // std::nullopt becomes a null QString. An engaged value becomes non-null text, and an
        // engaged null QString is turned into an empty one, so a missing part stays apart from an
        // empty part.
        auto v = [](const Opt &o) { return o ? (o->isNull() ? QString::fromLatin1("") : *o) : QString(); };
        dw::Statement st = db.prepare(QStringLiteral(
            "INSERT INTO people (person_pk, first_name, last_name, preferred_name, username, email_1, current_grade, "
            "role, display_string) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"));
        // person_pk is bound twice, the second time as the username.
        st.bindAll(
            {v(p.pk), v(p.first), v(p.last), v(p.pref), v(p.pk), v(p.email), v(p.grade), v(p.role), v(p.display)});
        st.step();
    }
    static void insertCourse(dw::Database &db, const Opt &key, const Opt &code, const Opt &name)
    {
        auto v = [](const Opt &o) { return o ? (o->isNull() ? QString::fromLatin1("") : *o) : QString(); };
        // course_name and display_string both take the title, and subject is fixed.
        db.execute(QStringLiteral("INSERT INTO courses (internal_course_id, course_id, course_name, subject, "
                                  "display_string) VALUES (?, ?, ?, 'Math', ?)"),
                   {v(key), v(code), v(name), v(name)});
    }
    static void insertClass(dw::Database &db, const Opt &key, const Opt &description)
    {
        auto v = [](const Opt &o) { return o ? (o->isNull() ? QString::fromLatin1("") : *o) : QString(); };
        // description is also the display_string; class_id, school_level and course are fixed.
        db.execute(QStringLiteral("INSERT INTO classes (class_pk, class_id, school_level, course, description, "
                                  "display_string) VALUES (?, 'C1', 'Upper', 'Algebra', ?, ?)"),
                   {v(key), v(description), v(description)});
    }

    // A few thousand people meant to hit every rule: NULL and empty parts,
    // preferred names, one-character e-mails, grades, wildcard characters,
    // non-ASCII letters and mixed case, texts that start with U+FEFF,
    // characters with a 0x80 byte and U+FFFD to U+FFFF; plus courses and
    // classes.
    std::unique_ptr<dw::Database> randomDirectory(quint32 seed, int people)
    {
        // The seed fixes every pick, so a failing text and segment can be reproduced on the same
        // directory.
        auto db = newDatabase();
        QRandomGenerator rng(seed);
        // Draws one entry uniformly; entries repeated in a pool, such as empty preferred names,
        // NULL grades and roles, weight those values.
        auto pick = [&rng](const QList<Opt> &pool) { return pool.at(int(rng.bounded(quint32(pool.size())))); };
        // Mixes LIKE wildcards, a quote, a comma and a space, letters in both cases, non-ASCII
        // letters, and U+FFFD to U+FFFF and U+FEFF.
        const QString alphabet = QStringLiteral("aAbBsSmMiIoO'_% ,öÖéÉ李-À†\uFFFD\uFFFE\uFFFF\uFEFF");
        auto randomText = [&]() -> Opt {
            // 0 to 6 characters, so an empty text comes up about one time in seven.
            const int n = int(rng.bounded(0u, 7u));
            QString s;
            for (int i = 0; i < n; ++i)
                s += alphabet.at(int(rng.bounded(quint32(alphabet.size()))));
            return s;
        };
        // Names chosen so that prefixes, case variants and comma forms of one another occur
        // together; e.g. 'Smi', 'SMI', 'Smith' and 'Smithson' all hold 'smi'.
        const QList<Opt> firsts = {std::nullopt, "",    "Anna", "ANNA", "anna",      "Bob",   "Robert",
                                   "Smi",        "Zoë", "Ölaf", "öla",  "José",      "Émile", "O'Brien",
                                   "a_b",        "A%B", "Li",   "Jo",   "Ann-Marie", "son",   "Ø",
                                   "李",         "x",   "_",    "%",    "Grace",     "ab",    "aXb"};
        const QList<Opt> lasts = {
            std::nullopt,  "",    "Smith", "SMITH",      "smi",    "Smi",    "SMI",    "Smithson",     "O'Brien",
            "O'Bannon",    "o'b", "Jones", "Johnson",    "Müller", "MÜLLER", "Öberg",  "öberg",        "Ng",
            "Li",          "a_b", "a%b",   "Anderson, ", "son, ",  "Li Wei", "Ørsted", "van der Berg", "Zz",
            "Smi\u00a0th", "ab"};
        // Four of the twelve entries are empty, so most people have an empty or NULL preferred
        // name.
        const QList<Opt> prefs = {std::nullopt, "", "", "", "", "Bob", "Bobby", "Smitty", "Öli", "_x", "Annie", "smi"};
        const QList<Opt> emails = {std::nullopt, "",         "x",         "é",       "a@b.org", "anna.smith@school.org",
                                   "ob@x.io",    "A_B@x.io", "100%@x.io", "SMI@X.IO"};
        // Texts that start with U+FEFF (built in UTF-16: from UTF-8 it would
        // be dropped), characters with a 0x80 byte, and U+FFFD to U+FFFF.
        const QString bom(QChar(0xFEFF));
        const QList<Opt> unusualFirsts = {bom + "Anna", "Àlex"};
        const QList<Opt> unusualLasts = {bom + "Smith", "Dag†ger", QStringLiteral("x\uFFFDy"),
                                         QStringLiteral("x\uFFFEy"), QStringLiteral("X\uFFFFY")};
        // Letters that only the forgiving search folds, one of them decomposed.
        const QList<Opt> foldedFirsts = {"Søren", "Łukasz", "Văn An", "ＡＮＮＡ"};
        const QList<Opt> foldedLasts = {"Nguyễn", QStringLiteral("Nguye\u0302\u0303n"), "STRAẞE", "Straße",
                                        "O’Brien", "Gruﬀydd"};
        // The pools used below: the plain names plus the unusual and folded ones, and the e-mails
        // plus one that starts with U+FEFF.
        const QList<Opt> allFirsts = firsts + unusualFirsts + foldedFirsts,
                         allLasts = lasts + unusualLasts + foldedLasts,
                         allEmails = emails + QList<Opt>{bom + "a@b.org"};
        // Three of the nine entries are NULL, so '(Faculty)' is common in composed display
        // strings.
        const QList<Opt> grades = {std::nullopt, std::nullopt, std::nullopt, "",        "K",
                                   "PK",         "Grade 9",    "Nursery",    "grade 10"};
        const QList<Opt> roles = {"facstaff", "students", "parents", "alumni",     "facstaff",
                                  "students", "parents",  "alumni",  std::nullopt, "Students"};
        // All inserts go into one transaction, which the commit after the course and class loop
        // ends.
        dw::Transaction tx(*db);
        for (int i = 0; i < people; ++i) {
            Person p;
            // The pk runs from 1000 to 5999, so with thousands of people many rows share one.
            p.pk = QString::number(1000 + rng.bounded(5000u)); // repeats, as a person can hold several roles
            // About one pk in fifty gets a leading U+FEFF.
            if (rng.bounded(50u) == 0)
                p.pk = bom + *p.pk;
            // One person in ten gets random first and last names instead of pooled ones.
            const bool wild = rng.bounded(10u) == 0;
            p.first = wild ? randomText() : pick(allFirsts);
            p.last = wild ? randomText() : pick(allLasts);
            p.pref = pick(prefs);
            p.email = pick(allEmails);
            p.grade = pick(grades);
            p.role = pick(roles);
            // Display string: NULL for d 0, random text for d 1, composed for d 2 to 9, so eight
            // people in ten have a display string that holds the name forms the statements also
            // test.
            const int d = int(rng.bounded(10u));
            if (d == 0) {
                p.display = std::nullopt;
            } else if (d == 1) {
                p.display = randomText();
            } else {
                // Composed the way the record import composes it.
                const QString first = p.first.value_or(QString()), last = p.last.value_or(QString()),
                              pref = p.pref.value_or(QString()), email = p.email.value_or(QString());
                QString s = pref.isEmpty() ? first + u' ' + last
                                           : first + QStringLiteral(" \"") + pref + QStringLiteral("\" ") + last;
                if (email.size() >= 2)
                    s += QStringLiteral(" (") + email + u')';
                s += QStringLiteral(" (") + (p.grade ? *p.grade : QStringLiteral("Faculty")) + u')';
                p.display = s;
            }
            insertPerson(*db, p);
        }
        const QList<Opt> titles = {std::nullopt, "",          "Algebra",       "algebra", "ALGEBRA II",
                                   "Art",        "Chemistry", "Smith Seminar", "Öko",     "a_b lab",
                                   "100% Math",  "Li",        "Physics, AP"};
        // 300 courses and 300 classes, with a random title one time in eight. Course codes repeat
        // every 17, and class keys start at 50000 so they differ from course keys.
        for (int i = 0; i < 300; ++i) {
            insertCourse(*db, QString::number(i), QStringLiteral("C%1").arg(i % 17),
                         rng.bounded(8u) == 0 ? randomText() : pick(titles));
            insertClass(*db, QString::number(50000 + i), rng.bounded(8u) == 0 ? randomText() : pick(titles));
        }
        tx.commit();
        // Commits first, then bumps the generation, so any engine built or asked afterwards knows
        // that a copy it holds is out of date.
        dw::bumpCacheGeneration();
        return db;
    }

    // Runs the reference statements and checks the engine's rows against
    // them: same rows, same order, rows with equal sort keys compared as sets.
    void compareWithStatements(dw::Database &db, SearchEngine &engine, const QString &text, int segment)
    {
        SearchResults got;
        searchBothWays(engine, text, segment, dw::search::Matching::Exact, got);
        // searchBothWays may already have failed a check; in that case the comparison with the
        // statements is skipped.
        if (QTest::currentTestFailed())
            return;
        // The text is not escaped, so _ and % in it act as wildcards for both the statements and
        // the engine.
        const QString pattern = u'%' + text + u'%';
        std::vector<Expected> expected;

        // A reference statement that fails keeps the rows it gave before.
        if (dw::search::searchesPeople(segment))
            try {
                // A sort key for each row id, read first so that each people row can carry the
                // group string of its ORDER BY values.
                std::map<qint64, QString> keys;
                dw::Statement k = db.prepare(kSortKeys);
                // The same binding order as the tail of the people statement: raw text, pattern,
                // pattern.
                k.bindAll({text, pattern, pattern});
                while (k.step())
                    keys[k.text(0).toLongLong()] = bytesOrNull(k, 1) + u'\x1f' + bytesOrNull(k, 2);
                dw::Statement st = db.prepare(peopleReference(segment));
                // Five patterns for the five LIKEs in the WHERE clause, then the text and two
                // patterns for the ORDER BY.
                st.bindAll({pattern, pattern, pattern, pattern, pattern, text, pattern, pattern});
                while (st.step()) {
                    const qint64 id = st.text(QStringLiteral("id")).toLongLong();
                    // The 'p' prefix keeps a people group from equalling a course or class group
                    // next to it.
                    expected.push_back({id, QStringLiteral("p") + keys.at(id), personRowTexts(st)});
                }
            } catch (const dw::DatabaseException &) {
            }
        // Courses are read before classes, the order in which the engine lists them after the
        // people.
        for (int kind = 0; kind < 2; ++kind) {
            const bool courses = kind == 0;
            if (courses ? !dw::search::searchesCourses(segment) : !dw::search::searchesClasses(segment))
                continue;
            // Each kind is read in its own try, so a failing courses statement still lets the
            // classes add their rows.
            try {
                dw::Statement st = db.prepare(courses ? kCourses : kClasses);
                st.bind(1, pattern);
                const int display = st.columnIndex(QStringLiteral("display_string"));
                while (st.step()) {
                    const QStringList texts =
                        courses
                            ? QStringList{stored(st, display), stored(st, QStringLiteral("course_id")),
                                          QStringLiteral("course"), stored(st, QStringLiteral("internal_course_id"))}
                            : QStringList{stored(st, display), stored(st, QStringLiteral("description")),
                                          QStringLiteral("class"), stored(st, QStringLiteral("class_pk"))};
                    // Courses tie on equal display_string, and the 'c' and 'k' prefixes keep the
                    // two kinds apart.
                    expected.push_back(
                        {st.text(QStringLiteral("id")).toLongLong(),
                         (courses ? QStringLiteral("c") : QStringLiteral("k")) + bytesOrNull(st, display), texts});
                }
            } catch (const dw::DatabaseException &) {
            }
        }

        compareRows(got, expected, text, segment);
    }

    // A row as the long way reads it: folded here, in UTF-16, for the forgiving reference.
    struct FoldedRow {
        int kind = 0; // 0 person, 1 course, 2 class
        // Tells a NULL role from an empty one, which role alone cannot.
        bool hasRole = false;
        std::string role;
        Opt first, preferred, last, display; // folded
        // Raw stored bytes, used as sort keys; displayBytes is set only for courses and classes.
        std::string firstBytes, lastBytes, displayBytes;
        // Its group stays empty here; compareForgivingWithReference fills it in from the sort key.
        Expected row;
    };
    // Reads every people, course and class row once, folding each text with TextFolder::fold and
    // keeping the raw bytes. A NULL column becomes an empty Opt, so it holds no word and sorts as
    // missing.
    static std::vector<FoldedRow> foldedRows(dw::Database &db)
    {
        auto folded = [](const dw::Statement &st, const char *column) -> Opt {
            const int col = st.columnIndex(QLatin1String(column));
            return st.isNull(col) ? Opt() : dw::search::TextFolder::fold(stored(st, col));
        };
        auto bytes = [](const dw::Statement &st, const char *column) {
            int size = 0;
            const char *data = st.rawText(st.columnIndex(QLatin1String(column)), &size);
            // A column without data, such as a NULL one, is kept as an empty byte string.
            return std::string(data ? data : "", size_t(size));
        };
        std::vector<FoldedRow> rows;
        dw::Statement people = db.prepare(QStringLiteral("SELECT * FROM people"));
        while (people.step()) {
            FoldedRow r;
            r.hasRole = !people.isNull(people.columnIndex(QStringLiteral("role")));
            r.role = bytes(people, "role");
            r.first = folded(people, "first_name");
            r.preferred = folded(people, "preferred_name");
            r.last = folded(people, "last_name");
            r.display = folded(people, "display_string");
            r.firstBytes = bytes(people, "first_name");
            r.lastBytes = bytes(people, "last_name");
            // The row's texts are the ones the engine shows, the same as in the exact search.
            r.row = {people.text(QStringLiteral("id")).toLongLong(), QString(), personRowTexts(people)};
            rows.push_back(r);
        }
        // Courses get kind 1 and classes kind 2, which also orders them after the people groups.
        for (const int kind : {1, 2}) {
            const bool courses = kind == 1;
            dw::Statement st =
                db.prepare(courses ? QStringLiteral("SELECT * FROM courses") : QStringLiteral("SELECT * FROM classes"));
            while (st.step()) {
                FoldedRow r;
                r.kind = kind;
                r.display = folded(st, "display_string");
                r.displayBytes = bytes(st, "display_string");
                const QString shown = stored(st, QStringLiteral("display_string"));
                r.row = {st.text(QStringLiteral("id")).toLongLong(), QString(),
                         courses ? QStringList{shown, stored(st, QStringLiteral("course_id")), QStringLiteral("course"),
                                               stored(st, QStringLiteral("internal_course_id"))}
                                 : QStringList{shown, stored(st, QStringLiteral("description")),
                                               QStringLiteral("class"), stored(st, QStringLiteral("class_pk"))}};
                rows.push_back(r);
            }
        }
        return rows;
    }

    // The forgiving search done the long way: every row matched, grouped
    // and sorted from its texts folded in UTF-16.
    void compareForgivingWithReference(const std::vector<FoldedRow> &table, SearchEngine &engine, const QString &text,
                                       int segment)
    {
        SearchResults got;
        searchBothWays(engine, text, segment, dw::search::Matching::Forgiving, got);
        if (QTest::currentTestFailed())
            return;
        // The query splits the text into words; with none, e.g. ' , ', the forgiving search must
        // list what an empty text lists.
        const dw::search::ForgivingQuery query(text);
        if (query.empty()) {
            // No words: what an empty text lists.
            const SearchResults all = engine.search(QString(), segment);
            QCOMPARE(got.size(), all.size());
            for (int i = 0; i < got.size(); ++i) {
                QCOMPARE(got.recordId(i), all.recordId(i));
                QCOMPARE(resultTexts(got, i), resultTexts(all, i));
            }
            return;
        }
        QStringList words;
        // Words come back as UTF-8 std::strings and are converted, so they can be compared in
        // UTF-16 with the folded texts.
        for (const std::string &w : query.words())
            words << QString::fromStdString(w);
        // A row matches when every word lies inside at least one of its texts, not necessarily the
        // same one; e.g. the words 'an' and 'sm' match first name 'anna' with last name 'smith'.
        auto holdsEvery = [&words](const QStringList &texts) {
            return std::all_of(words.begin(), words.end(), [&](const QString &w) {
                return std::any_of(texts.begin(), texts.end(), [&](const QString &t) { return t.contains(w); });
            });
        };
        // Group, then a missing last name first, last name, missing first name first, first name.
        using Key = std::tuple<int, bool, std::string, bool, std::string>;
        // Key fields: the group rank, then whether a last name is present (false sorts first) and
        // its bytes, then the same for the first name.
        std::vector<std::pair<Key, Expected>> rows;
        // One role per people segment, in kRoleConditions' order; entry 0 goes with All, which
        // accepts any role.
        static const char *const roleOf[] = {"", "facstaff", "students", "parents", "alumni"};
        for (const FoldedRow &r : table) {
            if (r.kind == 0) {
                // Outside All, a person needs a non-NULL role whose bytes equal the segment's
                // role.
                if (!dw::search::searchesPeople(segment) ||
                    (segment != dw::search::All && (!r.hasRole || r.role != roleOf[segment])))
                    continue;
                QStringList texts;
                for (const Opt &t : {r.first, r.preferred, r.last, r.display}) {
                    if (t)
                        texts << *t;
                }
                if (!holdsEvery(texts))
                    continue;
                // forgivingGroup ranks the match from the words and the folded first, preferred
                // and last names; NULL names are passed as empty.
                const int group = dw::search::forgivingGroup(query.words(), r.first.value_or(QString()).toStdString(),
                                                             r.preferred.value_or(QString()).toStdString(),
                                                             r.last.value_or(QString()).toStdString());
                rows.push_back({{group, bool(r.last), r.lastBytes, bool(r.first), r.firstBytes}, r.row});
            } else {
                if (r.kind == 1 ? !dw::search::searchesCourses(segment) : !dw::search::searchesClasses(segment))
                    continue;
                if (!r.display || !holdsEvery({*r.display}))
                    continue;
                // Courses and classes rank after every people group, courses first, and sort by
                // their display bytes; their first-name part is empty.
                rows.push_back({{dw::search::ForgivingGroupCount + r.kind, true, r.displayBytes, true, {}}, r.row});
            }
        }
        // stable_sort keeps table order among equal keys, but equal keys share one group string,
        // so compareRows lets those rows come in any order.
        std::stable_sort(rows.begin(), rows.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
        std::vector<Expected> expected;
        for (auto &[key, row] : rows) {
            const auto &[group, hasLast, last, hasFirst, first] = key;
            // The whole key goes into the group string, with the byte strings in hex, so only rows
            // equal in every key field share a run.
            row.group = QStringLiteral("%1 %2 %3 %4 %5")
                            .arg(group)
                            .arg(hasLast)
                            .arg(QString::fromLatin1(QByteArray::fromStdString(last).toHex()))
                            .arg(hasFirst)
                            .arg(QString::fromLatin1(QByteArray::fromStdString(first).toHex()));
            expected.push_back(row);
        }
        compareRows(got, expected, text, segment);
    }

private Q_SLOTS:
    void likeAgreesWithSqlite_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("value");
        const QStringList texts = {"",   "a",   "A",  "%",  "_",   "__", "a_b", "a%b", "ö",   "Ö",  "_ö",
                                   "ö_", "o'b", ", ", "%_", "_%_", "b_", "李",  "s_n", "%%a", "é_", "a__b"};
        const QStringList values = {"",      "a",       "B",        "ab",        "axb", "aöb", "a李b", "Öberg",
                                    "öberg", "O'Brien", "Smith, ",  "x, y",      "bö",  "li",  "李",   "é",
                                    "É",     "son",     "Anderson", "a\u00e9xb", "x_y", "a%b"};
        const QStringList unusualTexts = {QStringLiteral("\uFFFD"),  QStringLiteral("\uFFFE"),
                                          QStringLiteral("a\uFFFF"), QStringLiteral("_\uFFFE"),
                                          QStringLiteral("\uFEFF"),  QStringLiteral("\u00a0")};
        const QStringList unusualValues = {QStringLiteral("\uFFFD"),
                                           QStringLiteral("x\uFFFEy"),
                                           QStringLiteral("a\uFFFF"),
                                           QStringLiteral("\uFEFFab"),
                                           "†",
                                           "a\u00a0b"};
        // Every text against every value: 28 texts by 28 values, 784 rows.
        for (const QString &t : texts + unusualTexts) {
            for (const QString &v : values + unusualValues)
                QTest::addRow("\"%s\" in \"%s\"", qPrintable(t), qPrintable(v)) << t << v;
        }
    }
    void likeAgreesWithSqlite()
    {
        QFETCH(QString, text);
        QFETCH(QString, value);
        // A function-local static: the database is created on the first row and kept for all the
        // others.
        static auto db = newDatabase();
        dw::Statement st = db->prepare(QStringLiteral("SELECT ? LIKE ?"));
        // LIKE's left side is the value and its right side the %text% pattern.
        st.bindAll({value, u'%' + text + u'%'});
        QVERIFY(st.step());
        // SQLite gives 1 for a match and 0 otherwise.
        const bool sqlite = st.text(0) == QLatin1String("1");
        const QByteArray t = text.toUtf8(), v = value.toUtf8();
        // The engine's side: the text compiled as a contains pattern and the value folded the way
        // the engine folds for LIKE, both taken as UTF-8 bytes.
        const dw::search::ContainsPattern pattern(std::string_view(t.constData(), size_t(t.size())));
        const std::string folded = dw::search::foldLike(std::string_view(v.constData(), size_t(v.size())));
        QCOMPARE(pattern.matches(dw::search::likeView(folded)), sqlite);
    }

    void findBytesAgreesWithFind()
    {
        // Needles near the ends of haystacks of every length, on a small
        // alphabet so that partial matches are frequent.
        QRandomGenerator rng(7);
        // Seed 7 fixes all 4000 rounds. Haystacks are 0 to 79 bytes and needles 1 to 5, drawn from
        // four byte values, two of them above 0x7F.
        for (int round = 0; round < 4000; ++round) {
            std::string hay(rng.bounded(0u, 80u), 'a');
            for (char &c : hay)
                c = "ab\xc3\xb6"[rng.bounded(4u)];
            std::string needle(rng.bounded(1u, 6u), 'a');
            for (char &c : needle)
                c = "ab\xc3\xb6"[rng.bounded(4u)];
            // In a third of the rounds the needle is planted at the very end of the haystack,
            // where a scan that stops too early would miss it.
            if (rng.bounded(3u) == 0 && hay.size() >= needle.size())
                hay.replace(hay.size() - needle.size(), needle.size(), needle);
            // std::string_view::find is the reference; findBytes answers with a pointer, null when
            // the needle is absent, which is mapped to npos.
            const size_t want = std::string_view(hay).find(needle);
            const char *got = dw::search::findBytes(hay.data(), hay.size(), needle.data(), needle.size());
            QCOMPARE(got ? size_t(got - hay.data()) : std::string_view::npos, want);
        }
    }

    void searchGivesTheStatementsRowsInTheirOrder_data()
    {
        QTest::addColumn<QString>("text");
        const QStringList queries = {"",    "a",  "A",    "%",   "_",     "a_b",   "smi",       "SMI", "Smi",   "O'B",
                                     "o'b", "ö",  "Ö",    ", ",  "son, ", "s, ",   "zzqqxx",    "%s%", "s_n",   "__",
                                     "é",   "jo", "100%", "a%b", " ",     "(",     "@",         "K",   "grade", "li",
                                     "_ö",  "%_", "李",   "bob", "\"",    "smith", "Bob Jones", "x)"};
        // Written as UTF-16: a leading U+FEFF would be lost on the way from UTF-8.
        const QStringList unusual = {
            QStringLiteral("\uFEFF"),       QStringLiteral("\uFEFFsmi"), QStringLiteral("\u0080"),
            QStringLiteral("\u0080\u00a0"), QStringLiteral("%\u0080"),   QStringLiteral("\u0080_"),
            QStringLiteral("\uFFFD"),       QStringLiteral("\uFFFE"),    QStringLiteral("x\uFFFFy"),
            QStringLiteral("_\uFFFF"),      QStringLiteral("†"),         QStringLiteral("À"),
            // A NUL ends the pattern: what comes before it must end a value.
            QStringLiteral("smith") + QChar(0), QStringLiteral("anna smith") + QChar(0),
            QStringLiteral("Smith, Anna") + QChar(0) + QStringLiteral("x"), QStringLiteral("bob jones") + QChar(0),
            QString(QChar(0)) + QStringLiteral("smi")};
        // Each query becomes one row, checked against every segment.
        for (const QString &q : queries + unusual)
            QTest::addRow("\"%s\"", qPrintable(q)) << q;
    }
    void searchGivesTheStatementsRowsInTheirOrder()
    {
        QFETCH(QString, text);
        // Static: one 3000-person directory and one engine serve every data row, so later rows
        // search a snapshot loaded long before.
        static auto db = randomDirectory(20260613, 3000);
        static SearchEngine engine(*db);
        // Collects the engine's reports; none are expected for these texts.
        testutil::ReportSink sink;
        for (int segment = 0; segment < dw::search::SegmentCount; ++segment) {
            compareWithStatements(*db, engine, text, segment);
            if (QTest::currentTestFailed())
                return;
        }
        QVERIFY(sink.reports.isEmpty());
    }

    // Typed one after another on one engine, so each search may test only
    // the rows of the one before it.
    void narrowingAgreesWithTheStatements_data()
    {
        QTest::addColumn<QStringList>("steps"); // "segment:text", or "~segment:text" for forgiving
        QTest::newRow("typing on") << QStringList{"0:s", "0:sm", "0:smi", "0:smit", "0:smith"};
        QTest::newRow("backspace") << QStringList{"0:smith", "0:smit", "0:smi", "0:sm", "0:s", "0:"};
        QTest::newRow("back and on again") << QStringList{"0:li", "0:l", "0:lo", "0:li", "0:li "};
        QTest::newRow("role narrows, then widens")
            << QStringList{"0:smi", "2:smi", "2:smit", "0:smit", "3:sm", "5:a", "0:a"};
        QTest::newRow("courses and classes") << QStringList{"0:al", "5:alg", "6:alg", "0:alg", "6:a"};
        QTest::newRow("wildcards") << QStringList{"0:a", "0:a_", "0:a_b", "0:a%", "0:a%b", "0:%", "0:%_", "0:_%_"};
        QTest::newRow("letter case and unusual bytes")
            << QStringList{"0:\u00f6", "0:\u00f6B", "0:S", "0:SM", "0:\u2020", "0:x\ufffd", "0:x\ufffe"};
        QTest::newRow("forgiving words")
            << QStringList{"~0:smi", "~0:smi a", "~0:smi an", "~0:an", "~0:an smi", "~2:an smi", "~0:zoe"};
    }
    void narrowingAgreesWithTheStatements()
    {
        QFETCH(QStringList, steps);
        // The directory and its folded rows are shared by all rows, but each row gets its own
        // engine, so its steps start from no earlier search.
        static auto db = randomDirectory(20261214, 3000);
        static const std::vector<FoldedRow> rows = foldedRows(*db);
        SearchEngine engine(*db);
        testutil::ReportSink sink;
        for (const QString &step : steps) {
            const bool forgiving = step.startsWith(u'~');
            const qsizetype colon = step.indexOf(u':');
            // E.g. '~2:an smi' gives forgiving matching, segment 2 and the text 'an smi'; '0:'
            // gives segment 0 and an empty text.
            const int segment = step.mid(forgiving ? 1 : 0, colon - (forgiving ? 1 : 0)).toInt();
            const QString text = step.mid(colon + 1);
            if (forgiving)
                compareForgivingWithReference(rows, engine, text, segment);
            else
                compareWithStatements(*db, engine, text, segment);
            if (QTest::currentTestFailed())
                return;
        }
        QVERIFY(sink.reports.isEmpty());
    }

    // Matched rows are read off a bit set per bucket, split between two
    // threads on a 64-row word, and one-letter texts are answered from each
    // row's letter summary: directories around a word and a half, with
    // one-letter names and people without first or preferred names.
    void everySizeAgreesWithTheStatements_data()
    {
        QTest::addColumn<int>("people");
        // 0 and 1 people, one 64-row word and either side of it, two words and one more, and a
        // larger count.
        for (const int people : {0, 1, 63, 64, 65, 129, 700})
            QTest::addRow("%d people", people) << people;
    }
    void everySizeAgreesWithTheStatements()
    {
        QFETCH(int, people);
        // The seed depends on the size, so each row gets its own directory.
        auto db = randomDirectory(quint32(20261215 + people), people);
        {
            dw::Transaction tx(*db);
            // People with one-letter names, no first or preferred name, no last name or no display
            // string, for the one-letter and letter-summary cases.
            const std::vector<Person> extra = {
                {"9001", "Ann", "A", {}, "a@x.io", {}, "students", "Ann A (a@x.io) (Faculty)"},
                {"9002", {}, "a", {}, {}, {}, "students", "a"},
                {"9003", {}, "b", {}, {}, {}, "parents", "Bea b"},
                {"9004", "A", {}, "Z", "z", "K", "students", {}},
                {"9005", "Bo", "b", {}, {}, {}, "alumni", {}},
                {"9006", "Ål", "Öz-a", "Ab", {}, {}, "students", "Ål \"Ab\" Öz-a"},
                {"9007", "Cy", "Smith", {}, {}, {}, "facstaff", "Cy Smith"}};
            for (const Person &p : extra)
                insertPerson(*db, p);
            tx.commit();
            dw::bumpCacheGeneration();
        }
        const std::vector<FoldedRow> rows = foldedRows(*db);
        SearchEngine engine(*db);
        testutil::ReportSink sink;
        // One-letter texts in both cases, wildcards, a text that matches nothing, texts of several
        // words and the empty text.
        const QStringList texts = {"a", "A", "b", "z", "sm", "SM", "a_", "_", "%", "%a", "ö", "-", "'", "zzqqxx",
                                   "a b", "b a z", ""};
        for (const QString &text : texts) {
            for (int segment = 0; segment < dw::search::SegmentCount; ++segment) {
                compareWithStatements(*db, engine, text, segment);
                compareForgivingWithReference(rows, engine, text, segment);
                if (QTest::currentTestFailed())
                    return;
            }
        }
        QVERIFY(sink.reports.isEmpty());
    }

    void peopleRankedByLastName()
    {
        auto db = newDatabase();
        // Inserted in an order unlike the expected one.
        insertPerson(*db, {"1", "Smith", "Adams", "", "", {}, "facstaff", "Smith Adams (Faculty)"});
        insertPerson(*db, {"2", "Ann", "Smith", "", "", {}, "facstaff", "Ann Smith (Faculty)"});
        insertPerson(*db, {"3", "Zed", "Smi", "", "", {}, "facstaff", "Zed Smi (Faculty)"});
        insertPerson(*db, {"4", "Al", "Brown", "", "asmi@x.org", {}, "facstaff", "Al Brown (asmi@x.org) (Faculty)"});
        insertPerson(*db, {"5", "Bea", "Smith", "", "", {}, "students", "Bea Smith (Grade 9)"});
        insertPerson(*db, {"6", "Cy", "Jones", "Smitty", "", {}, "facstaff", "Cy Jones (Faculty)"});
        dw::bumpCacheGeneration();
        SearchEngine engine(*db);
        // Person 5 is outside the facstaff segment. Person 6 matches only through 'Smitty Jones'
        // and gets a NULL key; 3 gets '1Smi', 2 gets '2Smith', and 1 and 4 match only by display
        // string and get '3Adams' and '3Brown'.
        const SearchResults r = engine.search(QStringLiteral("smi"), dw::search::FacStaff);
        QStringList keys;
        for (int i = 0; i < r.size(); ++i)
            keys << r.text(i, 3);
        // A match through the preferred name alone has no ranking key and,
        // NULL sorting first, leads; then the exact last name, last names
        // containing the text, and display texts containing it, by last name.
        QCOMPARE(keys, (QStringList{"6", "3", "2", "1", "4"}));
        // 'smith, a' lies only in the comma form 'Smith, Ann' of person 2; 'Smith, Bea' and the
        // other rows do not hold it.
        const SearchResults all = engine.search(QStringLiteral("smith, a"), dw::search::All);
        QCOMPARE(all.size(), 1);
        QCOMPARE(all.text(0, 3), QStringLiteral("2"));
    }

    void forgivingSearchFindsWhatExactMisses_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("segment");
        QTest::addColumn<QStringList>("keys"); // forgiving, in list order
        using dw::search::All;
        QTest::newRow("nguyen") << "nguyen" << int(All) << QStringList{"1"};
        QTest::newRow("zoe") << "zoe" << int(All) << QStringList{"2"};
        QTest::newRow("MULLER") << "MULLER" << int(All) << QStringList{"3"};
        QTest::newRow("soren") << "soren" << int(All) << QStringList{"4"};
        QTest::newRow("strasse") << "strasse" << int(All) << QStringList{"s1"};
        QTest::newRow("economie") << "economie" << int(All) << QStringList{"k1"};
        QTest::newRow("ligature") << "gruffydd" << int(All) << QStringList{"5"};
        QTest::newRow("plain apostrophe") << "o'brien" << int(All) << QStringList{"9"};
        QTest::newRow("full-width") << QStringLiteral("ＲＨＹＳ") << int(All) << QStringList{"5"};
        // The exact last name first, then every word starting a name, then the rest.
        QTest::newRow("smith anna") << "smith anna" << int(All) << QStringList{"6", "7", "8"};
        QTest::newRow("anna smith") << "anna smith" << int(All) << QStringList{"6", "7", "8"};
        QTest::newRow("anna s") << "anna s" << int(All) << QStringList{"6", "7", "8"};
        QTest::newRow("an sm: two prefixes") << "an sm" << int(All) << QStringList{"6", "7", "8"};
        // 'smith' also finds class k1 through its display string, after the people.
        QTest::newRow("smith") << "smith" << int(All) << QStringList{"6", "7", "8", "k1"};
        // The Students segment drops person 7, who is facstaff.
        QTest::newRow("an sm, students") << "an sm" << int(dw::search::Students) << QStringList{"6", "8"};
        QTest::newRow("smith, classes") << "Smith" << int(dw::search::Classes) << QStringList{"k1"};
    }
    void forgivingSearchFindsWhatExactMisses()
    {
        QFETCH(QString, text);
        QFETCH(int, segment);
        QFETCH(QStringList, keys);
        // Built once for all rows; the lambda captures this so it can call newDatabase.
        static auto db = [this] {
            auto d = newDatabase();
            insertPerson(*d, {"1", "Văn An", "Nguyễn", "", "", {}, "facstaff", "Nguyễn Văn An"});
            insertPerson(*d, {"2", "Zoë", "Adams", "", "", "Grade 9", "students", "Zoë Adams (Grade 9)"});
            insertPerson(*d, {"3", "Hans", "Müller", "", "", {}, "parents", "Hans Müller"});
            insertPerson(*d, {"4", "Søren", "Kierkegaard", "", "", {}, "alumni", "Søren Kierkegaard"});
            insertPerson(*d, {"5", "Rhys", "Gruﬀydd", "", "", {}, "parents", "Rhys Gruﬀydd"});
            // Persons 9 to 6 are inserted in descending order, so the expected order cannot come
            // from insert order.
            insertPerson(*d, {"9", "Siobhán", "O’Brien", "", "", {}, "alumni", "Siobhán O’Brien"});
            insertPerson(*d, {"8", "Joanna", "Blacksmith", "", "", "K", "students", "Joanna Blacksmith (K)"});
            insertPerson(*d, {"7", "Annabel", "Smithson", "", "", {}, "facstaff", "Annabel Smithson"});
            insertPerson(*d, {"6", "Anna", "Smith", "", "", "Grade 5", "students", "Anna Smith (Grade 5)"});
            insertCourse(*d, "s1", "DE1", "Straße und Verkehr");
            insertClass(*d, "k1", "Économie III (Smith-Jones) - Section 1");
            dw::bumpCacheGeneration();
            return d;
        }();
        SearchEngine engine(*db);
        testutil::ReportSink sink;
        const SearchResults r = engine.search(text, segment, dw::search::Matching::Forgiving);
        QStringList got;
        // Column 3 is person_pk for people and the course or class key otherwise.
        for (int i = 0; i < r.size(); ++i)
            got << r.text(i, 3);
        QCOMPARE(got, keys);
        // The rows themselves are those of the exact search.
        if (text == QLatin1String("nguyen"))
            QCOMPARE(resultTexts(r, 0), (QStringList{"Văn An Nguyễn", "", "facstaff", "1"}));
        // Switched off, today's rows.
        compareWithStatements(*db, engine, text, segment);
        QVERIFY(sink.reports.isEmpty());
    }

    void forgivingSearchAgreesWithTheLongWay_data()
    {
        QTest::addColumn<QString>("text");
        const QStringList queries = {
            "a",      "smi",        "SMITH",   "anna smith", "smith, anna", "an sm",  "o'b",    "brien",  "muller",
            "MÜLLER", "oberg",      "zoe",     "jose",       "emile",       "orsted", "o",      "li wei", "wei li",
            "marie",  "ann-marie",  "李",      "grade 9",    "bob jo",      "x",      "_",      "%",      "a_b",
            "100%",   "nguyen",     "van an",  "strasse",    "STRASSE",     "soren",  "lukasz", "e",      ", ,",
            "smi th", "school.org", "dag†ger", "ann lee zz", "(grade",      "k",      "gruffydd", "o’brien",
            "ａｎｎａ"};
        for (const QString &q : queries)
            QTest::addRow("\"%s\"", qPrintable(q)) << q;
        // U+FEFF at the start of a word.
        QTest::newRow("U+FEFF inside a word") << QStringLiteral("\uFEFFsmith");
        // An e with two combining marks, where the directory also holds the precomposed form.
        QTest::newRow("decomposed") << QStringLiteral("nguye\u0302\u0303n");
    }
    void forgivingSearchAgreesWithTheLongWay()
    {
        QFETCH(QString, text);
        // Directory, engine and folded rows are all static and shared by every data row.
        static auto db = randomDirectory(20261216, 3000);
        static SearchEngine engine(*db);
        static const std::vector<FoldedRow> rows = foldedRows(*db);
        testutil::ReportSink sink;
        for (int segment = 0; segment < dw::search::SegmentCount; ++segment) {
            compareForgivingWithReference(rows, engine, text, segment);
            if (QTest::currentTestFailed())
                return;
        }
        QVERIFY(sink.reports.isEmpty());
    }

    void rowTexts_data()
    {
        QTest::addColumn<Person>("person");
        QTest::addColumn<QStringList>("texts");
        QTest::newRow("preferred name and e-mail")
            << Person{"7", "Robert", "Jones", "Bob", "rj@school.org", {}, "facstaff", "x"}
            << QStringList{"Robert \"Bob\" Jones (rj@school.org)", "rj@school.org", "facstaff", "7"};
        QTest::newRow("one-character e-mail") << Person{"8", "Robert", "Jones", "Bob", "r", {}, "parents", "x"}
                                              << QStringList{"Robert \"Bob\" Jones", "r", "parents", "8"};
        // 'é' is one code point, so it stays out of the name even though it is two bytes in UTF-8.
        QTest::newRow("one non-ASCII character e-mail")
            << Person{"8", "Ann", "Lee", "", "é", {}, "parents", "x"} << QStringList{"Ann Lee", "é", "parents", "8"};
        QTest::newRow("student with grade") << Person{"9", "Ann", "Lee", {}, {}, "Grade 9", "students", "x"}
                                            << QStringList{"Ann Lee", "", "Grade 9", "9"};
        // The empty grade falls back to the role, and 'ab' has two code points, so it joins the
        // name.
        QTest::newRow("empty grade falls back to role") << Person{"9", "Ann", "Lee", "", "ab", "", "students", "x"}
                                                        << QStringList{"Ann Lee (ab)", "ab", "students", "9"};
        // Byte for byte: a key read back without its U+FEFF would miss in a later look-up.
        const QString bom(QChar(0xFEFF));
        QTest::newRow("texts that start with U+FEFF")
            << Person{bom + "11", bom + "Ann", "Lee", "", bom + "al@x.org", {}, "parents", "x"}
            << QStringList{bom + "Ann Lee (" + bom + "al@x.org)", bom + "al@x.org", "parents", bom + "11"};
        // The NULL first name reads as empty and leaves the joining space: ' Lee'.
        QTest::newRow("missing first name")
            << Person{"10", {}, "Lee", {}, {}, {}, "alumni", "Lee"} << QStringList{" Lee", "", "alumni", "10"};
    }
    void rowTexts()
    {
        QFETCH(Person, person);
        QFETCH(QStringList, texts);
        auto db = newDatabase();
        insertPerson(*db, person);
        dw::bumpCacheGeneration();
        SearchEngine engine(*db);
        // An empty text lists everyone, here the one person.
        const SearchResults r = engine.search(QString(), dw::search::All);
        QCOMPARE(r.size(), 1);
        QCOMPARE(resultTexts(r, 0), texts);
    }

    void coursesAndClassesFollowPeople()
    {
        auto db = newDatabase();
        // Inserted as class, course, person, course; the result must still list the people, then
        // the courses, then the classes.
        insertClass(*db, "c2", "Art history");
        insertCourse(*db, "77", "MA101", "Algebra");
        insertPerson(*db, {"1", "Art", "Zane", "", "", {}, "students", "Art Zane (Grade 9)"});
        insertCourse(*db, "78", "AR100", "Art");
        dw::bumpCacheGeneration();
        SearchEngine engine(*db);
        // Upper-case 'ART' still matches 'Art Zane', 'Art' and 'Art history'; 'Algebra' does not
        // hold it. For a class, column 1 is the description.
        const SearchResults all = engine.search(QStringLiteral("ART"), dw::search::All);
        QCOMPARE(all.size(), 3);
        QCOMPARE(resultTexts(all, 0), (QStringList{"Art Zane", "", "students", "1"}));
        QCOMPARE(resultTexts(all, 1), (QStringList{"Art", "AR100", "course", "78"}));
        QCOMPARE(resultTexts(all, 2), (QStringList{"Art history", "Art history", "class", "c2"}));
        QCOMPARE(engine.search(QStringLiteral("art"), dw::search::Courses).size(), 1);
        QCOMPARE(engine.search(QStringLiteral("art"), dw::search::Students).size(), 1);
        // The one person is a student, and the parents segment finds neither the course nor the
        // class.
        QCOMPARE(engine.search(QStringLiteral("art"), dw::search::Parents).size(), 0);
    }

    void reloadsWhenTheCacheChanges()
    {
        auto db = newDatabase();
        insertPerson(*db, {"1", "Ann", "Lee", "", "", {}, "students", "Ann Lee"});
        dw::bumpCacheGeneration();
        SearchEngine engine(*db);
        QCOMPARE(engine.search(QStringLiteral("lee"), dw::search::All).size(), 1);
        QCOMPARE(engine.cachedRecordCount(), 1);
        // Rows are deleted and inserted behind the engine's back; only the generation bump below
        // tells it.
        db->execute(QStringLiteral("DELETE FROM people"));
        insertPerson(*db, {"2", "Bo", "Leeds", "", "", {}, "students", "Bo Leeds"});
        insertPerson(*db, {"3", "Cy", "Lee", "", "", {}, "students", "Cy Lee"});
        insertCourse(*db, "1", "X", "Lee Seminar");
        dw::bumpCacheGeneration();
        // Cy Lee comes first, since the exact last name 'Lee' ranks above 'Leeds', which only
        // contains the text; the course follows the people.
        const SearchResults r = engine.search(QStringLiteral("lee"), dw::search::All);
        QCOMPARE(r.size(), 3);
        QCOMPARE(r.text(0, 3), QStringLiteral("3"));
        QCOMPARE(r.text(2, 2), QStringLiteral("course"));
        // Only people count, so the course does not.
        QCOMPARE(engine.cachedRecordCount(), 2);
    }

    void cachedRecordCountCountsPeopleOnly()
    {
        auto db = newDatabase();
        SearchEngine engine(*db);
        // On an empty directory the count is 0.
        QCOMPARE(engine.cachedRecordCount(), 0);
        // People whose other columns are all NULL still count.
        for (int i = 0; i < 3; ++i)
            insertPerson(*db, {QString::number(i), {}, {}, {}, {}, {}, {}, {}});
        insertCourse(*db, "1", "A", "Art");
        insertClass(*db, "2", "Art 1");
        dw::bumpCacheGeneration();
        QCOMPARE(engine.cachedRecordCount(), 3);
        // A search in between does not change the count.
        engine.search(QStringLiteral("a"), dw::search::All);
        QCOMPARE(engine.cachedRecordCount(), 3);
    }

    void failedKindIsReportedAndTheOthersStay_data()
    {
        QTest::addColumn<QString>("dropped");
        QTest::addColumn<QString>("statement");
        QTest::addColumn<QStringList>("kinds");
        // Each row gives the dropped table, the statement whose failure is reported, and the kinds
        // that still answer.
        QTest::newRow("people") << "people" << peopleReference(0) << QStringList{"course", "class"};
        QTest::newRow("courses") << "courses" << kCourses << QStringList{"students", "class"};
        QTest::newRow("classes") << "classes" << kClasses << QStringList{"students", "course"};
    }
    void failedKindIsReportedAndTheOthersStay()
    {
        QFETCH(QString, dropped);
        QFETCH(QString, statement);
        QFETCH(QStringList, kinds);
        auto db = newDatabase();
        insertPerson(*db, {"1", "Ann", "Lee", "", "", {}, "students", "Ann Lee"});
        insertCourse(*db, "2", "A", "Lee course");
        insertClass(*db, "3", "Lee class");
        // Dropped before the bump, so the engine's first load meets the missing table.
        db->execute(QStringLiteral("DROP TABLE ") + dropped);
        dw::bumpCacheGeneration();
        SearchEngine engine(*db);
        testutil::ReportSink sink;
        const SearchResults r = engine.search(QStringLiteral("lee"), dw::search::All);
        QStringList got;
        // Column 2 holds the grade or role for people, and 'course' or 'class' otherwise.
        for (int i = 0; i < r.size(); ++i)
            got << r.text(i, 2);
        QCOMPARE(got, kinds);
        // Exactly one report for the failed statement, with that statement as its context.
        QCOMPARE(sink.reports.size(), 1);
        QCOMPARE(sink.reports[0].kind, QStringLiteral("DatabaseException"));
        QCOMPARE(sink.reports[0].context, statement);
        QCOMPARE(sink.reports[0].location, QStringLiteral("Window1.SearchChanged"));
        QVERIFY(sink.reports[0].hasError);
        QCOMPARE(sink.reports[0].errorClass, QStringLiteral("DatabaseException"));

        // Cleared, so that what follows counts only the count's own reports.
        sink.reports.clear();
        // With people dropped, the count is 0 and reports its own failing statement; otherwise it
        // counts the one person without a report.
        QCOMPARE(engine.cachedRecordCount(), dropped == QLatin1String("people") ? 0 : 1);
        if (dropped == QLatin1String("people")) {
            QCOMPARE(sink.reports.size(), 1);
            QCOMPARE(sink.reports[0].context, QStringLiteral("SELECT * FROM people"));
            QCOMPARE(sink.reports[0].location, QStringLiteral("Window1.GetCachedRecordCount"));
        } else {
            QVERIFY(sink.reports.isEmpty());
        }
    }

    void textsLikeLeavesToSqliteStillAgree_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("reports");
        // A NUL ends the pattern early; past the LIKE length limit every statement fails.
        QTest::newRow("NUL inside") << QStringLiteral("Le") + QChar(0) + QStringLiteral("zz") << 0;
        // What comes before the NUL must end a value: a name form that lies
        // inside the display string, but not at its end, still matches.
        QTest::newRow("NUL after a name the display holds") << QStringLiteral("Ann Lee") + QChar(0) << 0;
        // The NUL ends the pattern after 'annie lee', which lies in the display string 'ANNIE LEE
        // (ALUMNA)' but not at its end.
        QTest::newRow("NUL after a preferred name") << QStringLiteral("annie lee") + QChar(0) + QStringLiteral("x")
                                                    << 0;
        // The text is 23 characters, so %text% is 25, past the limit of 20 set below: the people,
        // courses and classes statements each fail and report, 3 in all.
        QTest::newRow("over the pattern limit") << QStringLiteral("lee lee lee lee lee lee") << 3;
    }
    void textsLikeLeavesToSqliteStillAgree()
    {
        QFETCH(QString, text);
        QFETCH(int, reports);
        auto db = newDatabase();
        insertPerson(*db, {"1", "Ann", "Lee", "", "", {}, "students", "Ann Lee"});
        insertPerson(*db, {"2", "Bo", "Gale", "", "", {}, "students", "Bo Gale"});
        insertPerson(*db, {"4", "Ann", "Lee", "Annie", "", {}, "alumni", "ANNIE LEE (ALUMNA)"});
        insertPerson(*db, {"5", "Ann", "Lee", "", "", {}, "alumni", "ANN LEE (ALUMNA)"});
        insertCourse(*db, "2", "A", "Lee course");
        insertClass(*db, "3", "Lee class");
        dw::bumpCacheGeneration();
        // Limits LIKE patterns on this connection to 20 bytes.
        sqlite3_limit(db->handle(), SQLITE_LIMIT_LIKE_PATTERN_LENGTH, 20);
        SearchEngine engine(*db);
        testutil::ReportSink sink;
        compareWithStatements(*db, engine, text, dw::search::All);
        QCOMPARE(sink.reports.size(), reports);
        for (const testutil::Report &r : std::as_const(sink.reports))
            QCOMPARE(r.kind, QStringLiteral("DatabaseException"));
    }

    void statementTextsAreTheReportedOnes()
    {
        // Alumni is the last people segment, so s runs over every segment that has a role
        // condition.
        for (int s = 0; s <= dw::search::Alumni; ++s)
            QCOMPARE(dw::search::peopleStatement(s), peopleReference(s));
        QCOMPARE(dw::search::coursesStatement(), kCourses);
        QCOMPARE(dw::search::classesStatement(), kClasses);
        QCOMPARE(dw::search::countStatement(), QStringLiteral("SELECT * FROM people"));
    }

    void backgroundLoadMatchesTheLoadHere_data()
    {
        QTest::addColumn<int>("people");
        QTest::addColumn<int>("gapEvery"); // ids divisible by it are deleted; 0 keeps all
        // Row counts around the worker's runs of 2048 rows, and ids with gaps.
        QTest::newRow("no people") << 0 << 0;
        QTest::newRow("one run short") << 2047 << 0;
        QTest::newRow("exactly two runs") << 4096 << 0;
        // Deleting every third id from 6000 leaves 4000 people, with gaps across the run edges;
        // every third course goes too.
        QTest::newRow("gaps across runs") << 6000 << 3;
    }
    void backgroundLoadMatchesTheLoadHere()
    {
        QFETCH(int, people);
        QFETCH(int, gapEvery);
        auto db = randomDirectory(quint32(4711 + people), people);
        if (gapEvery) {
            db->execute(QStringLiteral("DELETE FROM people WHERE id % %1 = 0").arg(gapEvery));
            db->execute(QStringLiteral("DELETE FROM courses WHERE id % %1 = 0").arg(gapEvery));
            dw::bumpCacheGeneration();
        }
        // here loads on the calling thread when it is first searched; worker loads through
        // prepare().
        SearchEngine here(*db), worker(*db);
        // No copy exists yet, so prepare() gives false and a load starts on the worker.
        QVERIFY(!worker.prepare());
        QVERIFY(worker.isLoading());
        waitForLoad(worker);
        QVERIFY(worker.isCurrent());
        // With a current copy landed, prepare() starts nothing and gives true.
        QVERIFY(worker.prepare());
        for (const QString &text : {QString(), QStringLiteral("smi"), QStringLiteral("ö"), QStringLiteral("a_b")}) {
            for (int segment = 0; segment < dw::search::SegmentCount; ++segment) {
                // Each text and segment is searched on both engines, which must give the same rows
                // in the same order.
                const SearchResults want = here.search(text, segment), got = worker.search(text, segment);
                QCOMPARE(got.size(), want.size());
                for (int i = 0; i < got.size(); ++i) {
                    QCOMPARE(got.recordId(i), want.recordId(i));
                    QCOMPARE(resultTexts(got, i), resultTexts(want, i));
                }
            }
        }
        QCOMPARE(worker.cachedRecordCount(), here.cachedRecordCount());
    }

    void newerGenerationSupersedesALoad()
    {
        auto db = newDatabase();
        insertPerson(*db, {"1", "Ann", "Lee", "", "", {}, "students", "Ann Lee"});
        dw::bumpCacheGeneration();
        SearchEngine engine(*db);
        int finished = 0;
        // Counts every load that lands, outdated ones included.
        engine.setLoadFinishedHandler([&] { ++finished; });
        // Starts the load for the current generation.
        QVERIFY(!engine.prepare());
        insertPerson(*db, {"2", "Bo", "Newman", "", "", {}, "students", "Bo Newman"});
        // Bumped while that load runs, so the rows it reads are outdated.
        dw::bumpCacheGeneration();
        // One load at a time: the outdated one has to land first.
        QVERIFY(!engine.prepare());
        waitForLoad(engine);
        QCOMPARE(finished, 1);
        // The first load has landed, but for the old generation.
        QVERIFY(!engine.isCurrent());
        // Now a second load starts, for the new generation.
        QVERIFY(!engine.prepare());
        waitForLoad(engine);
        QCOMPARE(finished, 2);
        QVERIFY(engine.isCurrent());
        const SearchResults r = engine.search(QStringLiteral("newman"), dw::search::All);
        QCOMPARE(r.size(), 1);
        QCOMPARE(r.text(0, 3), QStringLiteral("2"));
        QCOMPARE(engine.cachedRecordCount(), 2);
    }

    void engineGoneBeforeItsLoadLands_data()
    {
        QTest::addColumn<bool>("superseded");
        QTest::newRow("loading") << false;
        QTest::newRow("superseded while loading") << true;
    }
    void engineGoneBeforeItsLoadLands()
    {
        QFETCH(bool, superseded);
        // A large directory, shared by both rows.
        static auto db = randomDirectory(99, 5000);
        bool finished = false;
        {
            SearchEngine engine(*db);
            engine.setLoadFinishedHandler([&] { finished = true; });
            // Bumped after construction, so prepare() has to load.
            dw::bumpCacheGeneration();
            QVERIFY(!engine.prepare());
            // In the second row a newer generation comes while the first load runs, so a second
            // prepare() is asked for.
            if (superseded) {
                dw::bumpCacheGeneration();
                QVERIFY(!engine.prepare());
            }
        }
        // A result still on its way must go with the engine.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        // The handler captures finished by reference, so it must not run once the engine is gone.
        QVERIFY(!finished);
    }

    void newestSearchWins_data()
    {
        QTest::addColumn<bool>("cancelFirst");
        QTest::addColumn<bool>("cacheChanges");
        QTest::newRow("overtaken while running and while waiting") << false << false;
        QTest::newRow("cancelled, then asked again") << true << false;
        QTest::newRow("cache changed during the search") << false << true;
    }
    void newestSearchWins()
    {
        QFETCH(bool, cancelFirst);
        QFETCH(bool, cacheChanges);
        auto db = newDatabase();
        insertPerson(*db, {"1", "Ann", "Lee", "", "", {}, "students", "Ann Lee"});
        insertPerson(*db, {"2", "Bo", "Smith", "", "", {}, "students", "Bo Smith"});
        insertCourse(*db, "3", "A", "Art");
        dw::bumpCacheGeneration();
        HeldSearches held;
        SearchEngine engine(*db);
        // warmUp loads the copy on this thread, so the searches below can go to the worker.
        engine.warmUp();
        QVERIFY(engine.isCurrent());
        // The reference rows for 'smi', found on the calling thread before the hook is in place.
        const SearchResults want = engine.search(QStringLiteral("smi"), dw::search::All);
        QCOMPARE(want.size(), 1);
        // From here on, every worker search stops at the gate until it is released.
        held.hold(engine);
        Deliveries d(engine);

        QVERIFY(engine.searchInBackground(QStringLiteral("lee"), dw::search::All, dw::search::Matching::Exact));
        held.started.acquire(); // the first search runs and waits at the gate
        if (cacheChanges) {
            dw::bumpCacheGeneration();
            held.gate.release();
            waitForSearch(engine);
            // Its rows belong to the old copy: the caller is told to ask again.
            QCOMPARE(d.got.size(), size_t(1));
            QVERIFY(!d.got[0].has_value());
            // The copy is stale now, so a background search is refused and no second search
            // reaches the hook.
            QVERIFY(!engine.searchInBackground(QStringLiteral("smi"), dw::search::All, dw::search::Matching::Exact));
            QCOMPARE(held.ran.load(), 1);
            return;
        }
        if (cancelFirst) {
            // Cancelling ends the pending search at once, while the held one still waits at the
            // gate.
            engine.cancelSearch();
            QVERIFY(!engine.isSearching());
        } else {
            // Replaced before it starts, so it never runs.
            QVERIFY(engine.searchInBackground(QStringLiteral("bo"), dw::search::All, dw::search::Matching::Exact));
        }
        // 'smi' takes the place of any search that has not started yet, and isSearching stays true
        // while it is pending.
        QVERIFY(engine.searchInBackground(QStringLiteral("smi"), dw::search::All, dw::search::Matching::Exact));
        QVERIFY(engine.isSearching());
        // Two permits: one for 'lee', held since it started, and one for 'smi'. A third search
        // would block, so ran must end at 2.
        held.gate.release(2);
        waitForSearch(engine);
        // The first one's rows came back first and were dropped.
        QCOMPARE(held.ran.load(), 2);
        QCOMPARE(d.got.size(), size_t(1));
        QVERIFY(d.got[0].has_value());
        compareResults(*d.got[0], want);
    }

    void engineGoneDuringASearch()
    {
        auto db = newDatabase();
        insertPerson(*db, {"1", "Ann", "Lee", "", "", {}, "students", "Ann Lee"});
        dw::bumpCacheGeneration();
        bool delivered = false;
        HeldSearches held;
        {
            SearchEngine engine(*db);
            engine.warmUp();
            held.hold(engine);
            // The handler captures delivered by reference, so it must not run once the engine is
            // gone.
            engine.setSearchFinishedHandler([&](std::optional<SearchResults>) { delivered = true; });
            QVERIFY(engine.searchInBackground(QStringLiteral("lee"), dw::search::All, dw::search::Matching::Exact));
            held.started.acquire();
            // The window closes while the worker searches: the engine waits
            // for it, and its rows go with the engine.
            held.gate.release();
        }
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QVERIFY(!delivered);
    }

    void searchHereWhenTheWorkerCannotAnswer_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("loaded");
        QTest::newRow("snapshot not loaded") << QStringLiteral("lee") << false;
        QTest::newRow("over the pattern limit") << QStringLiteral("lee lee lee lee lee lee") << true;
    }
    void searchHereWhenTheWorkerCannotAnswer()
    {
        QFETCH(QString, text);
        QFETCH(bool, loaded);
        auto db = newDatabase();
        insertPerson(*db, {"1", "Ann", "Lee", "", "", {}, "students", "Ann Lee"});
        dw::bumpCacheGeneration();
        // Patterns longer than 20 bytes fail on this connection.
        sqlite3_limit(db->handle(), SQLITE_LIMIT_LIKE_PATTERN_LENGTH, 20);
        SearchEngine engine(*db);
        // Only the second row loads; without a loaded copy the worker has nothing to search.
        if (loaded)
            engine.warmUp();
        // Both rows refuse, with false and no search pending, which leaves the text to search() on
        // the calling thread.
        QVERIFY(!engine.searchInBackground(text, dw::search::All, dw::search::Matching::Exact));
        QVERIFY(!engine.isSearching());
    }

    void workerAnswersWhatTheStatementsAnswer_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("forgiving");
        // Texts that once went to SQLite itself, and a directory of one row.
        QTest::newRow("one row") << QStringLiteral("lee") << false;
        QTest::newRow("text with NUL") << QStringLiteral("Le") + QChar(0) << false;
        QTest::newRow("NUL first") << QString(QChar(0)) + QStringLiteral("x") << false;
        QTest::newRow("U+0080") << QStringLiteral("\u0080") << false;
        QTest::newRow("U+0080 then more") << QStringLiteral("\u0080\u00a0") << false;
        QTest::newRow("forgiving text without words") << QStringLiteral(" , ") << true;
    }
    void workerAnswersWhatTheStatementsAnswer()
    {
        QFETCH(QString, text);
        QFETCH(bool, forgiving);
        auto db = newDatabase();
        insertPerson(*db, {"1", "Ann", "Lee", "", "", {}, "students", "Ann Lee"});
        insertPerson(*db, {"2", QStringLiteral("L\u00e0"), QStringLiteral("\u00c0ngel"), "", "", {}, "students",
                           QStringLiteral("L\u00e0 \u00c0ngel")});
        // A last name that holds a NUL character, and a NULL display string.
        insertPerson(*db, {"3", "Le", QStringLiteral("Le") + QChar(0) + QStringLiteral("zz"), "", "", {}, "parents", {}});
        dw::bumpCacheGeneration();
        SearchEngine engine(*db);
        engine.warmUp();
        if (forgiving) {
            SearchResults r;
            searchBothWays(engine, text, dw::search::All, dw::search::Matching::Forgiving, r);
            QCOMPARE(r.size(), 3); // the empty text lists everyone with a name
        } else {
            compareWithStatements(*db, engine, text, dw::search::All);
        }
    }

    // The window's engine never loads on its own thread: a worker that
    // cannot read is reported once, and its load is tried again later.
    void workerThatCannotReadIsReportedOnce()
    {
        auto db = newDatabase();
        insertPerson(*db, {"1", "Ann", "Lee", "", "", {}, "students", "Ann Lee"});
        insertCourse(*db, "2", "A", "Lee course");
        dw::bumpCacheGeneration();
        // The open connection keeps the key it was opened with; a second one
        // opened with this key cannot read the file.
        db->setKey("not the key");
        SearchEngine engine(*db);
        testutil::ReportSink sink;
        // Starts the worker's load, which fails to read the file.
        QVERIFY(!engine.prepare());
        waitForLoad(engine);
        // The read failed, so no copy is current.
        QVERIFY(!engine.isCurrent());
        // The failed load does not start another at once, so prepare() gives true.
        QVERIFY(engine.prepare());
        for (int keystroke = 0; keystroke < 3; ++keystroke) {
            // search() finds no rows and, as the count below shows, reports the failure only once
            // over the three keystrokes.
            QVERIFY(engine.search(QStringLiteral("lee"), dw::search::All).empty());
            QVERIFY(!engine.isCurrent());
        }
        QCOMPARE(sink.reports.size(), 1);
        QCOMPARE(sink.reports[0].kind, QStringLiteral("DatabaseException"));
        QCOMPARE(sink.reports[0].location, QStringLiteral("Window1.SearchChanged"));
    }

    // A table that fails to load (busy, say) costs its own rows until the
    // worker's next try finds it again; said once, never rebuilt here.
    void failedLoadIsRetriedOnTheWorker()
    {
        auto db = newDatabase();
        insertPerson(*db, {"1", "Ann", "Lee", "", "", {}, "students", "Ann Lee"});
        insertCourse(*db, "2", "A", "Lee course");
        db->execute(QStringLiteral("DROP TABLE classes"));
        dw::bumpCacheGeneration();
        SearchEngine engine(*db);
        int loads = 0;
        // Counts each load the worker runs.
        SearchEngineProbe::setWorkerLoadHook(engine, [&loads] { ++loads; });
        testutil::ReportSink sink;
        QVERIFY(!engine.prepare());
        waitForLoad(engine);
        QCOMPARE(loads, 1);
        QVERIFY(engine.prepare());
        QStringList kinds;
        const SearchResults first = engine.search(QStringLiteral("lee"), dw::search::All);
        for (int i = 0; i < first.size(); ++i)
            kinds << first.text(i, 2);
        QCOMPARE(kinds, (QStringList{"students", "course"}));
        QCOMPARE(sink.reports.size(), 1);
        // The one report names the classes statement.
        QCOMPARE(sink.reports[0].context, kClasses);
        // The table is back; keystrokes before the next try still answer
        // from what loaded, without a report or a load of their own.
        db->execute(QStringLiteral("CREATE TABLE classes ( id INTEGER  PRIMARY KEY, class_pk TEXT, class_id TEXT, "
                                   "school_level TEXT, course TEXT, description TEXT, display_string TEXT )"));
        // No generation bump: nothing in this write tells the engine about it.
        insertClass(*db, "3", "Lee class");
        for (int keystroke = 0; keystroke < 3; ++keystroke) {
            QVERIFY(engine.prepare());
            QCOMPARE(engine.search(QStringLiteral("lee"), dw::search::All).size(), 2);
        }
        QCOMPARE(sink.reports.size(), 1);
        QCOMPARE(loads, 1);
        // The worker tries again by itself.
        QTRY_VERIFY_WITH_TIMEOUT(engine.isCurrent(), 60000);
        // The second load picks up the recreated table and its one class.
        QCOMPARE(loads, 2);
        QCOMPARE(engine.search(QStringLiteral("lee"), dw::search::All).size(), 3);
        QCOMPARE(sink.reports.size(), 1);
    }

    void buildingStopsWhenNoLongerWanted()
    {
        auto db = newDatabase();
        for (int i = 0; i < 3; ++i)
            insertPerson(*db, {QString::number(i), "Ann", "Lee", "", "", {}, "students", "Ann Lee"});
        insertCourse(*db, "1", "A", "Art");
        std::atomic<bool> stop{true};
        // The builder reads the stop flag; with it set from the start, no snapshot comes back.
        QVERIFY(!dw::search::buildSnapshot(*db, &stop));
        stop = false;
        const auto snapshot = dw::search::buildSnapshot(*db, &stop);
        QVERIFY(snapshot);
        // 3 people and 1 course; the classes table is empty.
        QCOMPARE(snapshot->peopleCount(), 3u);
        QCOMPARE(snapshot->courseCount(), 1u);
    }

    void prepareLeavesTheLoadToSearch_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::newRow("connection never opened") << "closed";
        QTest::newRow("table missing") << "dropped";
        QTest::newRow("temporary database") << "temporary";
        QTest::newRow("tables current") << "current";
    }
    void prepareLeavesTheLoadToSearch()
    {
        QFETCH(QString, setup);
        std::unique_ptr<dw::Database> db;
        if (setup == QLatin1String("closed")) {
            db = std::make_unique<dw::Database>();
            db->setFile(dir_.filePath(QStringLiteral("never-opened.sqlite")));
        } else if (setup == QLatin1String("temporary")) {
            // No file is set before createFile.
            db = std::make_unique<dw::Database>();
            QVERIFY(db->createFile());
            db->execute(dw::schemaScript());
        } else {
            db = newDatabase();
        }
        // A connection that was never opened gets no person.
        if (db->isOpen())
            insertPerson(*db, {"1", "Ann", "Lee", "", "", {}, "students", "Ann Lee"});
        dw::bumpCacheGeneration();
        SearchEngine engine(*db);
        // Dropped after the engine exists.
        if (setup == QLatin1String("dropped")) {
            db->execute(QStringLiteral("DROP TABLE classes"));
        } else if (setup == QLatin1String("current")) {
            engine.warmUp();
            QVERIFY(engine.isCurrent());
        }
        testutil::ReportSink sink;
        // A worker that meets a missing table leaves it to search().
        if (setup == QLatin1String("dropped") && !engine.prepare())
            waitForLoad(engine);
        // Whatever the setup, prepare() now has nothing to wait for.
        QVERIFY(engine.prepare());
        QVERIFY(!engine.isLoading());
        const SearchResults r = engine.search(QStringLiteral("lee"), dw::search::All);
        // search() reads what this connection sees and reports what fails as
        // it always has.
        const int expected = setup == QLatin1String("closed") ? 0 : 1;
        QCOMPARE(r.size(), expected);
        // A connection that was never opened finds nothing and reports three failures, one per
        // statement of a search over All; a dropped classes table reports once; current tables
        // report nothing.
        const int reports = setup == QLatin1String("closed") ? 3 : setup == QLatin1String("dropped") ? 1 : 0;
        QCOMPARE(sink.reports.size(), reports);
        for (const testutil::Report &report : std::as_const(sink.reports)) {
            QCOMPARE(report.kind, QStringLiteral("DatabaseException"));
            QCOMPARE(report.location, QStringLiteral("Window1.SearchChanged"));
        }
    }

    void writesHereWaitForTheWorkersReads()
    {
        auto db = newDatabase();
        // 40000 people, so the worker's load takes long enough to overlap the writes below.
        db->execute(QStringLiteral("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 40000) "
                                   "INSERT INTO people (person_pk, first_name, last_name, role, display_string) "
                                   "SELECT x, 'Ann', 'Lee' || x, 'students', 'Ann Lee' || x FROM n"));
        dw::bumpCacheGeneration();
        SearchEngine engine(*db);
        QVERIFY(!engine.prepare());
        // The worker holds the file's shared lock while it reads; a write
        // here, alone or in a transaction, must wait for it and succeed.
        int writes = 0;
        // Writes for as long as the load lasts; processEvents lets the landed result end
        // isLoading.
        while (engine.isLoading()) {
            const QStringList values = {QStringLiteral("k%1").arg(writes)};
            try {
                // Odd writes go through a transaction, even ones alone.
                if (writes % 2) {
                    dw::Transaction tx(*db);
                    db->execute(QStringLiteral("INSERT INTO preferences (key, value) VALUES (?, 'v')"), values);
                    tx.commit();
                } else {
                    db->execute(QStringLiteral("INSERT INTO preferences (key, value) VALUES (?, 'v')"), values);
                }
            } catch (const dw::DatabaseException &e) {
                QFAIL(qPrintable(QStringLiteral("write %1 failed: %2").arg(writes).arg(e.message())));
            }
            ++writes;
            QCoreApplication::processEvents();
        }
        QVERIFY(engine.isCurrent());
        QCOMPARE(engine.cachedRecordCount(), 40000);
        dw::Statement st = db->prepare(QStringLiteral("SELECT count(*) FROM preferences"));
        QVERIFY(st.step());
        // Every write landed: the table holds exactly as many rows as writes were made.
        QCOMPARE(st.text(0).toInt(), writes);
    }

    void hasCachedRecordsAsTheCountSays_data()
    {
        QTest::addColumn<int>("people");
        QTest::addColumn<bool>("dropped");
        QTest::newRow("none") << 0 << false;
        QTest::newRow("some") << 3 << false;
        QTest::newRow("table missing") << 0 << true;
    }
    void hasCachedRecordsAsTheCountSays()
    {
        QFETCH(int, people);
        QFETCH(bool, dropped);
        auto db = newDatabase();
        for (int i = 0; i < people; ++i)
            insertPerson(*db, {QString::number(i), {}, {}, {}, {}, {}, {}, {}});
        if (dropped)
            db->execute(QStringLiteral("DROP TABLE people"));
        dw::bumpCacheGeneration();
        SearchEngine engine(*db);
        // Checked both before any load and after warmUp.
        for (const bool loaded : {false, true}) {
            if (loaded)
                engine.warmUp();
            testutil::ReportSink sink;
            // hasCachedRecords must agree with the count and report the same failures in the same
            // form; with people dropped, both report.
            QCOMPARE(engine.hasCachedRecords(), people > 0);
            const QList<testutil::Report> fromHas = sink.reports;
            sink.reports.clear();
            QCOMPARE(engine.cachedRecordCount(), people);
            QCOMPARE(fromHas.size(), sink.reports.size());
            for (int i = 0; i < fromHas.size(); ++i) {
                QCOMPARE(fromHas[i].kind, sink.reports[i].kind);
                QCOMPARE(fromHas[i].context, sink.reports[i].context);
                QCOMPARE(fromHas[i].location, sink.reports[i].location);
            }
        }
    }

    void personRoles_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<bool>("person");
        QTest::newRow("K") << "K" << true;
        QTest::newRow("pk lower case") << "pk" << true;
        QTest::newRow("Nursery") << "NURSERY" << true;
        QTest::newRow("grade anywhere") << "Upper gRaDe 10" << true;
        QTest::newRow("facstaff") << "FacStaff" << true;
        QTest::newRow("parents") << "parents" << true;
        QTest::newRow("students") << "students" << true;
        QTest::newRow("alumni") << "Alumni" << true;
        QTest::newRow("course") << "course" << false;
        QTest::newRow("class") << "class" << false;
        QTest::newRow("empty") << "" << false;
        // Grades and roles match in any case, and 'grade' counts anywhere in the text, but a 'K'
        // at the start of a word does not.
        QTest::newRow("K inside a word") << "Kindergarten" << false;
    }
    void personRoles()
    {
        QFETCH(QString, role);
        QFETCH(bool, person);
        QCOMPARE(dw::search::isPersonRole(role), person);
    }
};

// Runs the tests under a QCoreApplication, without a GUI; the moc include below supplies the
// Q_OBJECT code for the class defined in this file.
QTEST_GUILESS_MAIN(TstSearchEngine)
#include "tst_searchengine.moc"
