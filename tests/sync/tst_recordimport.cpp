/*
 * Tests RecordImport, which parses a page of JSON records for an entity key and inserts them as
 * rows into the people, courses or classes table. Each test runs against a fresh in-memory
 * database built from schemaScript(). Cases build pages from fixture objects changed one member at
 * a time, call importPage, then read the tables back as text rows, with kNull marking SQL NULL, to
 * compare whole rows or counts. Failing pages are judged by the ImportException's className and by
 * how many rows were inserted before the failure. Further cases cover keys repeated within one
 * entity, reuse of one insert statement across pages, and randomly mangled input.
 */
#include "store/Database.h"
#include "store/Schema.h"
#include "sync/RecordImport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QtTest>
#include <sqlite3.h>

using namespace dw;

namespace {

// Marks an expected SQL NULL in a row.
const QString kNull = QStringLiteral("<NULL>");

// Columns in the order rows are read back. Every expected row in the data tables follows this
// order, with display_string last.
const QStringList kPeopleColumns = {"person_pk", "first_name",    "last_name", "preferred_name", "username",
                                    "email_1",   "current_grade", "role",      "display_string"};
const QStringList kCourseColumns = {"internal_course_id", "course_id", "course_name", "subject", "display_string"};
const QStringList kClassColumns = {"class_pk", "class_id", "school_level", "course", "description", "display_string"};

// Any name other than people or courses maps to the class columns.
const QStringList &columnsOf(const QString &table)
{
    return table == QLatin1String("people")    ? kPeopleColumns
           : table == QLatin1String("courses") ? kCourseColumns
                                               : kClassColumns;
}

// Reads every column as text in id order, so rows compare as string lists whatever type was
// stored. NULL becomes kNull so it stays distinct from an empty string.
QList<QStringList> rowsOf(Database &db, const QString &table)
{
    QList<QStringList> rows;
    // Table and column names are formatted straight into the SQL. They come from this file's
    // constants and data rows, never from the pages.
    Statement st = db.prepare(QStringLiteral("SELECT %1 FROM %2 ORDER BY id").arg(columnsOf(table).join(u','), table));
    while (st.step()) {
        QStringList row;
        for (int i = 0; i < st.columnCount(); ++i)
            row << (st.isNull(i) ? kNull : st.text(i));
        rows << row;
    }
    return rows;
}

int rowCount(Database &db, const QString &table)
{
    Statement st = db.prepare(QStringLiteral("SELECT count(*) FROM ") + table);
    // count(*) yields exactly one row, so a single step reaches the value.
    st.step();
    return st.text(0).toInt();
}

// A complete student, to be changed one member at a time.
QJsonObject student()
{
    // Holds every member a person page needs. current_grade is what fills the last display part,
    // and neither preferred_name nor nick_name is set.
    return QJsonObject{{"person_pk", 201},   {"first_name", "Ann"},
                       {"last_name", "Lee"}, {"email_1", "ann@lee.example"},
                       {"username", "alee"}, {"current_grade", "9"}};
}

// Same person without a grade and with two roles. Rows expect only the first role's description in
// the display.
QJsonObject staff()
{
    QJsonObject o = student();
    o.remove(QStringLiteral("current_grade"));
    o.insert(QStringLiteral("roles"),
             QJsonArray{QJsonObject{{"description", "Faculty"}}, QJsonObject{{"description", "Coach"}}});
    return o;
}

// An undefined value removes the key, so QJsonValue::Undefined in a data row means the member is
// absent, while Null keeps it present with a null value.
QJsonObject with(QJsonObject o, const QString &key, const QJsonValue &value)
{
    if (value.isUndefined())
        o.remove(key);
    else
        o.insert(key, value);
    return o;
}

// Wraps one record in a top-level array, the only top-level shape the failure rows show importPage
// accepting.
QByteArray page(const QJsonObject &record)
{
    return QJsonDocument(QJsonArray{record}).toJson(QJsonDocument::Compact);
}

} // namespace

class TstRecordImport : public QObject {
    Q_OBJECT
private:
    // Rebuilt in init() and dropped in cleanup(), so every test function and every data row starts
    // with empty tables.
    std::unique_ptr<Database> db_;

private Q_SLOTS:
    void init()
    {
        db_ = std::make_unique<Database>();
        // The import's rules do not depend on the file; memory keeps the suite fast.
        db_->setFile(QStringLiteral(":memory:"));
        QVERIFY(db_->createFile());
        // The schema must exist before a RecordImport is built on the database.
        db_->execute(schemaScript());
    }
    void cleanup() { db_.reset(); }

    void recordBecomesRow_data()
    {
        QTest::addColumn<QString>("entity");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("table");
        QTest::addColumn<QStringList>("row");

        // people columns: person_pk first_name last_name preferred_name username email_1 current_grade role display
        QTest::newRow("course with a numeric id")
            << "courses" << page({{"id", 77}, {"course_id", "MA101"}, {"course_name", "Algebra"}, {"subject", "Math"}})
            << "courses" << QStringList{"77", "MA101", "Algebra", "Math", "Algebra"};
        // 77.0 is a whole number and is stored as 77, like the integer form. As in the row above,
        // a course's display string is its course_name.
        QTest::newRow("course id written 77.0")
            << "courses" << QByteArray(R"([{"id":77.0,"course_id":"MA101","course_name":"Algebra","subject":"Math"}])")
            << "courses" << QStringList{"77", "MA101", "Algebra", "Math", "Algebra"};
        // For a class the display string repeats the description.
        QTest::newRow("class")
            << "classes"
            << page({{"class_pk", 501},
                     {"class_id", "MA101-01"},
                     {"school_level", "Upper School"},
                     {"course", "Algebra"},
                     {"description", "Algebra - Section 1"}})
            << "classes"
            << QStringList{"501", "MA101-01", "Upper School", "Algebra", "Algebra - Section 1", "Algebra - Section 1"};
        // The entity key is matched without regard to case when the table is chosen.
        QTest::newRow("entity key in capitals still picks the table")
            << "COURSES" << page({{"id", 1}, {"course_id", "A"}, {"course_name", "B"}, {"subject", "C"}}) << "courses"
            << QStringList{"1", "A", "B", "C", "B"};
        // The numeric grade 9 is stored as text "9". The role column takes the entity key, and the
        // display is first name, quoted preferred name, last name, then the e-mail and the grade
        // each in parentheses.
        QTest::newRow("student with preferred name and numeric grade")
            << "students" << page(with(with(student(), "preferred_name", "Annie"), "current_grade", 9)) << "people"
            << QStringList{"201",   "Ann",      "Lee",
                           "Annie", "alee",     "ann@lee.example",
                           "9",     "students", R"(Ann "Annie" Lee (ann@lee.example) (9))"};
        // When preferred_name is absent, nick_name stands in for it and lands in the
        // preferred_name column.
        QTest::newRow("nick name when no preferred name")
            << "students" << page(with(student(), "nick_name", "Nan")) << "people"
            << QStringList{"201", "Ann",      "Lee",
                           "Nan", "alee",     "ann@lee.example",
                           "9",   "students", R"(Ann "Nan" Lee (ann@lee.example) (9))"};
        // A preferred_name that is present but null blocks the nick name and is stored as empty
        // text, and the quoted part drops out of the display.
        QTest::newRow("null preferred name beats nick name")
            << "students" << page(with(with(student(), "preferred_name", QJsonValue::Null), "nick_name", "Nan"))
            << "people" << QStringList{"201", "Ann",      "Lee",
                                       "",    "alee",     "ann@lee.example",
                                       "9",   "students", "Ann Lee (ann@lee.example) (9)"};
        // An empty string acts like null here: it is stored empty, the nick name is ignored and no
        // quotes are shown.
        QTest::newRow("empty preferred name beats nick name")
            << "students" << page(with(with(student(), "preferred_name", ""), "nick_name", "Nan")) << "people"
            << QStringList{"201", "Ann",      "Lee",
                           "",    "alee",     "ann@lee.example",
                           "9",   "students", "Ann Lee (ann@lee.example) (9)"};
        // An e-mail shorter than two characters stays in its column but is left out of the
        // display.
        QTest::newRow("one-character e-mail is left out")
            << "students" << page(with(student(), "email_1", "x")) << "people"
            << QStringList{"201", "Ann", "Lee", "", "alee", "x", "9", "students", "Ann Lee (9)"};
        // Two characters is the shortest e-mail that is shown.
        QTest::newRow("two-character e-mail is shown")
            << "students" << page(with(student(), "email_1", "xy")) << "people"
            << QStringList{"201", "Ann", "Lee", "", "alee", "xy", "9", "students", "Ann Lee (xy) (9)"};
        // These four UTF-8 bytes make one code point, two UTF-16 units. Length is counted in
        // characters, so this e-mail is left out like a one-character one.
        QTest::newRow("one character outside the BMP is one character")
            << "students" << page(with(student(), "email_1", QString::fromUtf8("\xF0\x9F\x98\x80"))) << "people"
            << QStringList{"201", "Ann",      "Lee",        "", "alee", QString::fromUtf8("\xF0\x9F\x98\x80"),
                           "9",   "students", "Ann Lee (9)"};
        // Null e-mail and user name become empty strings, not NULL, and the e-mail part disappears
        // from the display.
        QTest::newRow("null e-mail and user name are empty text")
            << "students" << page(with(with(student(), "email_1", QJsonValue::Null), "username", QJsonValue::Null))
            << "people" << QStringList{"201", "Ann", "Lee", "", "", "", "9", "students", "Ann Lee (9)"};
        // Without current_grade the grade column is NULL, and the last display part is the first
        // role's description; the second role is never used.
        QTest::newRow("staff: first role describes, grade stays NULL")
            << "facstaff" << page(staff()) << "people"
            << QStringList{"201", "Ann",      "Lee",
                           "",    "alee",     "ann@lee.example",
                           kNull, "facstaff", "Ann Lee (ann@lee.example) (Faculty)"};
        // A present current_grade, even a null one, fills the last part (empty here) and roles are
        // not consulted, so a student needs no roles member.
        QTest::newRow("present null grade: empty, roles never read")
            << "students" << page(with(student(), "current_grade", QJsonValue::Null)) << "people"
            << QStringList{
                   "201", "Ann", "Lee", "", "alee", "ann@lee.example", "", "students", "Ann Lee (ann@lee.example) ()"};
        // A role member in the record is ignored: the role column takes the entity key, here
        // alumni.
        QTest::newRow("role is the entity key, never a member")
            << "alumni" << page(with(staff(), "role", "teacher")) << "people"
            << QStringList{"201", "Ann",    "Lee",
                           "",    "alee",   "ann@lee.example",
                           kNull, "alumni", "Ann Lee (ann@lee.example) (Faculty)"};
        // 9007199254740993 is 2^53 + 1, which a double cannot hold exactly. The body is raw bytes
        // so the digits reach the import as written, and the row requires all of them kept. The
        // empty e-mail is left out of the display.
        QTest::newRow("integers beyond 2^53 keep every digit")
            << "students"
            << QByteArray(
                   R"([{"person_pk":9007199254740993,"first_name":"A","last_name":"B","email_1":"","username":"u","current_grade":-12}])")
            << "people" << QStringList{"9007199254740993", "A", "B", "", "u", "", "-12", "students", "A B (-12)"};
        // 1e20 is whole but beyond 64 bits, so it becomes its full decimal digits. 1.5 keeps its
        // written form and 0 becomes "0", since numbers go into text columns.
        QTest::newRow("whole numbers beyond 64 bits as digits, fractions as written")
            << "courses" << QByteArray(R"([{"id":1e20,"course_id":1.5,"course_name":"N","subject":0}])") << "courses"
            << QStringList{"100000000000000000000", "1.5", "N", "0", "N"};
        // Spaces around the first name are kept. The quotes inside the preferred name are doubled
        // within the display's own quotes, and the padded name plus the separating space give two
        // spaces.
        QTest::newRow("text kept as it is")
            << "parents"
            << page(with(with(with(staff(), "first_name", QString::fromUtf8(" Jürgen ")), "last_name", "van der Berg"),
                         "preferred_name", "\"J\""))
            << "people"
            << QStringList{"201",
                           QString::fromUtf8(" Jürgen "),
                           "van der Berg",
                           "\"J\"",
                           "alee",
                           "ann@lee.example",
                           kNull,
                           "parents",
                           QString::fromUtf8(R"( Jürgen  ""J"" van der Berg (ann@lee.example) (Faculty))")};
    }
    void recordBecomesRow()
    {
        QFETCH(QString, entity);
        QFETCH(QByteArray, body);
        QFETCH(QString, table);
        QFETCH(QStringList, row);
        RecordImport import(*db_);
        import.importPage(entity, body);
        // Each page holds one record, so the target table must hold exactly that row and the other
        // two tables none.
        QCOMPARE(rowsOf(*db_, table), QList<QStringList>{row});
        for (const QString &other : {QStringLiteral("people"), QStringLiteral("courses"), QStringLiteral("classes")}) {
            if (other != table)
                QCOMPARE(rowCount(*db_, other), 0);
        }
    }

    void unreadablePagesFail_data()
    {
        QTest::addColumn<QString>("entity");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("errorClass");
        QTest::addColumn<int>("rowsBefore"); // rows inserted before the failing record

        // One complete student object, spliced into bodies so that a failing part can follow a
        // valid record.
        const QByteArray good = QJsonDocument(student()).toJson(QJsonDocument::Compact);
        QTest::newRow("html error page") << "students" << QByteArray("<!DOCTYPE html><html><body>500</body></html>")
                                         << "JSONException" << 0;
        QTest::newRow("empty body") << "students" << QByteArray() << "JSONException" << 0;
        // A complete record precedes the cut, yet nothing is inserted: a page that does not parse
        // as JSON inserts nothing.
        QTest::newRow("truncated") << "students" << QByteArray("[" + good + ",{\"person_pk\":") << "JSONException" << 0;
        QTest::newRow("object at top") << "students" << QByteArray("{\"data\":[" + good + "]}") << "JSONException" << 0;
        QTest::newRow("number at top") << "students" << QByteArray("42") << "JSONException" << 0;
        QTest::newRow("array of numbers") << "courses" << QByteArray("[1,2]") << "JSONException" << 0;
        // Here the JSON parses, so the first record is inserted before the string element raises,
        // and rowsBefore is 1.
        QTest::newRow("second element not an object")
            << "students" << QByteArray("[" + good + ",\"x\"]") << "JSONException" << 1;
        // 100000 nested brackets must come back as a JSONException with nothing inserted.
        QTest::newRow("deeply nested") << "students" << QByteArray(100000, '[') + QByteArray(100000, ']')
                                       << "JSONException" << 0;
        // mid(1) drops the leading bracket of the one-record page, so the text becomes a
        // two-element array whose intact first record is inserted before the second one fails for
        // the missing member.
        for (const char *member : {"first_name", "last_name", "person_pk", "email_1", "username"}) {
            QTest::addRow("person without %s", member)
                << "students"
                << QByteArray("[" + good + "," + page(with(student(), member, QJsonValue::Undefined)).mid(1))
                << "KeyNotFoundException" << 1;
        }
        const QJsonObject course{{"id", 77}, {"course_id", "MA101"}, {"course_name", "Algebra"}, {"subject", "Math"}};
        // Every course member is required; with the single record missing one, nothing is
        // inserted.
        for (const char *member : {"id", "course_id", "course_name", "subject"}) {
            QTest::addRow("course without %s", member)
                << "courses" << page(with(course, member, QJsonValue::Undefined)) << "KeyNotFoundException" << 0;
        }
        const QJsonObject klass{
            {"class_pk", 1}, {"class_id", "A"}, {"school_level", "U"}, {"course", "C"}, {"description", "D"}};
        // Every class member is likewise required.
        for (const char *member : {"class_pk", "class_id", "school_level", "course", "description"}) {
            QTest::addRow("class without %s", member)
                << "classes" << page(with(klass, member, QJsonValue::Undefined)) << "KeyNotFoundException" << 0;
        }
        // Staff have no current_grade, so roles is required. Each malformed form of it has its own
        // exception class: absent, null, not an array, empty, or a first entry that is wrong.
        QTest::newRow("staff without roles")
            << "facstaff" << page(with(staff(), "roles", QJsonValue::Undefined)) << "KeyNotFoundException" << 0;
        QTest::newRow("roles null") << "facstaff" << page(with(staff(), "roles", QJsonValue::Null))
                                    << "NilObjectException" << 0;
        QTest::newRow("roles not an array")
            << "facstaff" << page(with(staff(), "roles", "Faculty")) << "TypeMismatchException" << 0;
        QTest::newRow("roles an object") << "facstaff"
                                         << page(with(staff(), "roles", QJsonObject{{"description", "Faculty"}}))
                                         << "TypeMismatchException" << 0;
        QTest::newRow("roles empty") << "facstaff" << page(with(staff(), "roles", QJsonArray{}))
                                     << "OutOfBoundsException" << 0;
        QTest::newRow("first role not an object")
            << "facstaff" << page(with(staff(), "roles", QJsonArray{"Faculty"})) << "TypeMismatchException" << 0;
        // Only the first role is read: a valid second role does not rescue a first one without a
        // description.
        QTest::newRow("first role without description")
            << "facstaff"
            << page(with(staff(), "roles", QJsonArray{QJsonObject{{"id", 1}}, QJsonObject{{"description", "Coach"}}}))
            << "KeyNotFoundException" << 0;
        // A member holding an array or an object instead of a scalar is a type mismatch.
        QTest::newRow("member holding an array")
            << "students" << page(with(student(), "first_name", QJsonArray{"Ann"})) << "TypeMismatchException" << 0;
        QTest::newRow("member holding an object")
            << "courses" << page(with(course, "course_name", QJsonObject{})) << "TypeMismatchException" << 0;
    }
    void unreadablePagesFail()
    {
        QFETCH(QString, entity);
        QFETCH(QByteArray, body);
        QFETCH(QString, errorClass);
        QFETCH(int, rowsBefore);
        RecordImport import(*db_);
        try {
            import.importPage(entity, body);
            // Reaching this line means importPage returned normally, which fails the row.
            QFAIL("the page was accepted");
        } catch (const ImportException &e) {
            QCOMPARE(e.className(), errorClass);
            // Besides its class name, every failure must carry a non-empty message.
            QVERIFY(!e.message().isEmpty());
        }
        // Courses and classes have their own tables; every other entity key writes to people.
        const QString table = entity == QLatin1String("courses")   ? QStringLiteral("courses")
                              : entity == QLatin1String("classes") ? QStringLiteral("classes")
                                                                   : QStringLiteral("people");
        QCOMPARE(rowCount(*db_, table), rowsBefore);
    }

    // Within one entity a key met twice means overlapping pages.
    void repeatedKeys_data()
    {
        QTest::addColumn<QString>("entity");
        QTest::addColumn<QJsonArray>("first");
        QTest::addColumn<QJsonArray>("second");
        QTest::addColumn<bool>("newEntityBetween");
        QTest::addColumn<QString>("repeated"); // empty: both pages import

        const QJsonObject course{{"id", 77}, {"course_id", "MA101"}, {"course_name", "Algebra"}, {"subject", "Math"}};
        const QJsonObject klass{{"class_pk", 501},
                                {"class_id", "MA101-01"},
                                {"course", "Algebra"},
                                {"description", "Algebra - Section 1"},
                                {"school_level", "Upper School"}};
        // pk(n) is the student fixture with person_pk set to n.
        const auto pk = [](int key) { return with(student(), "person_pk", key); };
        // Key 2 ends the first page and opens the second, so the second page raises with key 2.
        QTest::newRow("person on a later page")
            << "students" << QJsonArray{pk(1), pk(2)} << QJsonArray{pk(2), pk(3)} << false << "2";
        QTest::newRow("person twice on one page")
            << "parents" << QJsonArray{pk(5), pk(5)} << QJsonArray{} << false << "5";
        // A number and a text of the same digits name the same record.
        QTest::newRow("course as number, then as text")
            << "courses" << QJsonArray{course} << QJsonArray{with(course, "id", "77")} << false << "77";
        QTest::newRow("class on a later page") << "classes" << QJsonArray{klass} << QJsonArray{klass} << false << "501";
        // Calling startEntity() between the pages clears the keys seen, so the same key 1 imports
        // twice.
        QTest::newRow("another entity starts afresh")
            << "students" << QJsonArray{pk(1)} << QJsonArray{pk(1)} << true << "";
        // Neither a null key nor an empty-text key counts as an identity, so the two do not clash.
        QTest::newRow("empty keys identify nothing")
            << "students" << QJsonArray{with(student(), "person_pk", QJsonValue::Null)}
            << QJsonArray{with(student(), "person_pk", "")} << false << "";
        // 1, 10 and 100 share digits but are different keys.
        QTest::newRow("keys that differ")
            << "students" << QJsonArray{pk(1), pk(10)} << QJsonArray{pk(100)} << false << "";
    }
    void repeatedKeys()
    {
        QFETCH(QString, entity);
        QFETCH(QJsonArray, first);
        QFETCH(QJsonArray, second);
        QFETCH(bool, newEntityBetween);
        QFETCH(QString, repeated);
        RecordImport import(*db_);
        import.startEntity();
        try {
            // importPage returns how many records it imported, which must equal the page's size.
            QCOMPARE(import.importPage(entity, QJsonDocument(first).toJson()), first.size());
            if (newEntityBetween)
                import.startEntity();
            QCOMPARE(import.importPage(entity, QJsonDocument(second).toJson()), second.size());
            // Only rows with an empty repeated value may get here.
            QVERIFY2(repeated.isEmpty(), "the repeated key was accepted");
        } catch (const DuplicateRecordException &e) {
            // The key is reported as text, so the number 77 and the text "77" both show as 77.
            QCOMPARE(e.key(), repeated);
            QCOMPARE(e.className(), QStringLiteral("DuplicateRecordException"));
        }
    }

    void emptyPageAddsNothing()
    {
        RecordImport import(*db_);
        import.importPage(QStringLiteral("students"), "[]");
        import.importPage(QStringLiteral("courses"), " [ ] ");
        QCOMPARE(rowCount(*db_, QStringLiteral("people")), 0);
        QCOMPARE(rowCount(*db_, QStringLiteral("courses")), 0);
    }

    void failedInsertRaisesAndKeepsEarlierRows()
    {
        // The trigger aborts the insert of any person whose first name is Boom, so SQLite itself
        // fails on the page's second record.
        db_->execute(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON people WHEN NEW.first_name = 'Boom' "
                                    "BEGIN SELECT RAISE(ABORT, 'refused by test'); END;"));
        const QByteArray body = "[" + QJsonDocument(student()).toJson(QJsonDocument::Compact) + "," +
                                QJsonDocument(with(student(), "first_name", "Boom")).toJson(QJsonDocument::Compact) +
                                "]";
        RecordImport import(*db_);
        // SQLite's failure surfaces as DatabaseException, and the row inserted before it remains.
        QVERIFY_THROWS_EXCEPTION(DatabaseException, import.importPage(QStringLiteral("students"), body));
        QCOMPARE(rowCount(*db_, QStringLiteral("people")), 1);
        // The statement stays usable after the failure.
        import.importPage(QStringLiteral("students"), page(student()));
        // Key 201 is inserted a second time: with no startEntity() call, pages are not checked
        // against each other.
        QCOMPARE(rowCount(*db_, QStringLiteral("people")), 2);
    }

    void oneStatementPerTableForAllPages()
    {
        RecordImport import(*db_);
        QJsonArray records;
        for (int i = 0; i < 50; ++i)
            records.append(with(student(), "person_pk", i));
        const QByteArray body = QJsonDocument(records).toJson(QJsonDocument::Compact);
        for (int p = 0; p < 4; ++p)
            import.importPage(QStringLiteral("students"), body);
        import.importPage(QStringLiteral("parents"), page(staff()));
        import.importPage(QStringLiteral("courses"), page({{"id", 1}, {"course_id", "A"}, {"course_name", "B"}, {
                                                               "subject",
                                                               "C"
                                                           }}));
        int statements = 0;
        // sqlite3_next_stmt walks every prepared statement still open on the connection.
        for (sqlite3_stmt *st = sqlite3_next_stmt(db_->handle(), nullptr); st;
             st = sqlite3_next_stmt(db_->handle(), st))
            ++statements;
        // After four student pages, a parents page and a courses page only two statements remain,
        // so one insert per table is reused across pages and entity keys.
        QCOMPARE(statements, 2); // people and courses
        // 4 pages x 50 students + 1 parent = 201 rows. The repeated keys 0 to 49 are all kept
        // because startEntity() is never called.
        QCOMPARE(rowCount(*db_, QStringLiteral("people")), 201);
    }

    // Mangled pages must fail cleanly or import; never crash or hang.
    void mangledPagesNeverCrash()
    {
        QJsonArray records;
        records.append(student());
        records.append(staff());
        // Adds to the seed input a role whose description is null.
        records.append(with(staff(), "roles", QJsonArray{QJsonObject{{"description", QJsonValue::Null}}}));
        const QByteArray valid = QJsonDocument(records).toJson(QJsonDocument::Compact);
        // A fixed seed makes every run apply the same edits, so a failure repeats.
        QRandomGenerator rng(20240102);
        RecordImport import(*db_);
        int accepted = 0;
        for (int i = 0; i < 3000; ++i) {
            QByteArray body = valid;
            // One to four edits per body. Each edit overwrites a byte, deletes up to 8 bytes, or
            // inserts one character taken from the literal below.
            const int edits = 1 + int(rng.bounded(4));
            for (int e = 0; e < edits; ++e) {
                const int at = int(rng.bounded(body.size()));
                switch (rng.bounded(3)) {
                case 0: body[at] = char(rng.bounded(256)); break;
                case 1: body.remove(at, 1 + int(rng.bounded(8))); break;
                default: body.insert(at, "[{\"\":null},"[rng.bounded(12)]); break;
                }
            }
            try {
                import.importPage(i % 3 == 0 ? QStringLiteral("courses") : QStringLiteral("students"), body);
                ++accepted;
            } catch (const ImportException &) {
            }
        }
        // At least one of the 3000 bodies must be refused, which shows the edits do reach the
        // parser.
        QVERIFY(accepted < 3000);
    }
};

QTEST_GUILESS_MAIN(TstRecordImport)
#include "tst_recordimport.moc"
