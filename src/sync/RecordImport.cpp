/*
 * Parses a page body as a JSON array of objects and inserts one row per object into the people,
 * courses or classes table, chosen by the entity key. Each table's insert is prepared on first use
 * and kept. Members become text through valueText. Any fault in the body throws an ImportException
 * whose class name names the fault, and rows inserted before it stay. startEntity arms a key set,
 * so a repeated non-empty key within one entity throws DuplicateRecordException. When snapshot
 * rows are set, each inserted row is also handed on with the rowid SQLite just gave it.
 */
#include "sync/RecordImport.h"

#include "search/SnapshotBuilder.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <cmath>
#include <sqlite3.h>

namespace dw {

namespace {

// Empty text that binds as '' rather than NULL.
const QString &emptyText()
{
    // QStringLiteral("") is not null, so Bound binds it as '' where a default QString would bind
    // NULL.
    static const QString empty = QStringLiteral("");
    return empty;
}

// The column order of each insert fixes the bind order used in insertPerson, insertCourse and
// insertClass; changing one needs the other.
const QString kPeopleInsert =
    QStringLiteral("INSERT INTO people (first_name, last_name, person_pk, email_1, username, role, current_grade, "
                   "preferred_name, display_string) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?);");
const QString kCoursesInsert = QStringLiteral("INSERT INTO courses (course_id, internal_course_id, subject, "
                                              "course_name, display_string) VALUES (?, ?, ?, ?, ?);");
const QString kClassesInsert =
    QStringLiteral("INSERT INTO classes (class_pk, class_id, course, description, school_level, display_string) "
                   "VALUES (?, ?, ?, ?, ?, ?);");

// Being noreturn lets valueText end after its switch with no return value.
[[noreturn]] void fail(const char *className, const QString &message)
{
    throw ImportException(QString::fromLatin1(className), message);
}

// Only an absent member fails here. A member present as null reaches valueText and becomes empty
// text.
QString required(const QJsonObject &record, QLatin1String member, qsizetype index)
{
    const QJsonValue value = record.value(member);
    if (value.isUndefined())
        fail("KeyNotFoundException", QStringLiteral("Record %1 has no member \"%2\".").arg(index).arg(member));
    return RecordImport::valueText(value, member, index);
}

// At least two characters as a reader counts them (a surrogate pair is one).
bool atLeastTwoCharacters(const QString &text)
{
    // Example: "a" gives false and three code units give true. "ab" gives true, but a single
    // character stored as a surrogate pair gives false.
    if (text.size() != 2)
        return text.size() > 2;
    return !(text.at(0).isHighSurrogate() && text.at(1).isLowSurrogate());
}

// A value as the statement stores it: its UTF-8 bytes, or NULL.
struct Bound {
    // null follows QString::isNull, so only a default-constructed QString binds NULL; text from
    // emptyText binds ''.
    explicit Bound(const QString &value)
        : utf8(value.toUtf8())
        , null(value.isNull())
    {
    }
    search::SnapshotRows::Field field() const
    {
        // The view points into utf8, so it stays valid only while this Bound lives.
        return {std::string_view(utf8.constData(), size_t(utf8.size())), null};
    }
    QByteArray utf8;
    bool null;
};

// Positions count from 1 in list order, so the list must follow the statement's placeholders one
// for one.
void bindAll(Statement &st, std::initializer_list<const Bound *> values)
{
    int i = 0;
    for (const Bound *v : values) {
        ++i;
        if (v->null)
            st.bindNull(i);
        else
            st.bindText(i, v->utf8.constData(), v->utf8.size());
    }
}

} // namespace

DuplicateRecordException::DuplicateRecordException(QString key, qsizetype record)
    : ImportException(
          QStringLiteral("DuplicateRecordException"),
          QStringLiteral("Record %1 of the page repeats the key %2 of an earlier record.").arg(record).arg(key))
    , key_(std::move(key))
{
}

QString RecordImport::valueText(const QJsonValue &value, QLatin1String member, qsizetype record)
{
    switch (value.type()) {
    case QJsonValue::String: {
        const QString text = value.toString();
        // A field this long is not a name or an address but a broken
        // server; stored, it would slow every search and paint that meets it.
        if (text.size() > kMaxValueLength)
            fail("OutOfBoundsException", QStringLiteral("Member \"%1\" of record %2 is %3 characters long, more than "
                                                        "the %4 a field may hold.")
                                             .arg(member)
                                             .arg(record)
                                             .arg(text.size())
                                             .arg(kMaxValueLength));
        // A null string is swapped for the non-null empty text, so it binds as '' rather than
        // NULL.
        return text.isNull() ? emptyText() : text;
    }
    case QJsonValue::Null: return emptyText();
    case QJsonValue::Double: {
        // Integers keep all 64 bits; a whole number must never read "77.0".
        const qint64 whole = value.toInteger(0);
        const double d = value.toDouble();
        if (whole != 0 || d == 0)
            return QString::number(whole);
        // Example: 77 gives "77". 1e20 does not fit qint64 but is whole, so it prints as
        // 100000000000000000000. 2.5 prints in shortest form as "2.5".
        if (std::isfinite(d) && d == std::trunc(d))
            return QString::number(d, 'f', 0);
        return QString::number(d, 'g', QLocale::FloatingPointShortest);
    }
    case QJsonValue::Bool: return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Array:
    case QJsonValue::Object:
    // Every caller tests isUndefined before calling, so Undefined only falls through to the same
    // refusal as arrays and objects.
    case QJsonValue::Undefined: break;
    }
    fail("TypeMismatchException",
         QStringLiteral("Member \"%1\" of record %2 is not a text or number value.").arg(member).arg(record));
}

// Any key other than courses or classes, ignoring case, means people. insertPerson then stores
// that key as the person's role.
RecordImport::Table RecordImport::tableFor(const QString &entityKey)
{
    if (entityKey.compare(QLatin1String("courses"), Qt::CaseInsensitive) == 0)
        return Table::Courses;
    if (entityKey.compare(QLatin1String("classes"), Qt::CaseInsensitive) == 0)
        return Table::Classes;
    return Table::People;
}

QString RecordImport::insertStatement(const QString &entityKey)
{
    return insertStatement(tableFor(entityKey));
}

QString RecordImport::insertStatement(Table table)
{
    switch (table) {
    case Table::Courses: return kCoursesInsert;
    case Table::Classes: return kClassesInsert;
    case Table::People: break;
    }
    return kPeopleInsert;
}

Statement &RecordImport::statement(Table table)
{
    // A statement left invalid is prepared here; later records only rebind and reuse it.
    Statement &st = table == Table::People ? people_ : table == Table::Courses ? courses_ : classes_;
    if (!st.isValid())
        st = db_.prepare(insertStatement(table));
    return st;
}

void RecordImport::startEntity()
{
    // Clearing keys_ here limits the duplicate check to one entity. Before the first call
    // checkKeys_ is false and no key is compared.
    checkKeys_ = true;
    keys_.clear();
}

void RecordImport::noteKey(const QString &key, qsizetype index)
{
    if (!checkKeys_ || key.isEmpty())
        return;
    // Comparing the size before and after the insert finds an existing key with a single lookup.
    const qsizetype before = keys_.size();
    keys_.insert(key);
    if (keys_.size() == before)
        throw DuplicateRecordException(key, index);
}

qsizetype RecordImport::importPage(const QString &entityKey, const QByteArray &body)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    // A parse error is reported before the array test, with Qt's message and byte offset.
    if (error.error != QJsonParseError::NoError)
        fail("JSONException",
             QStringLiteral("The page is not JSON: %1 at offset %2.").arg(error.errorString()).arg(error.offset));
    if (!doc.isArray())
        fail("JSONException", QStringLiteral("The page is not a JSON array."));

    const Table table = tableFor(entityKey);
    const QJsonArray records = doc.array();
    const qsizetype n = records.size();
    // Records go in one by one; a fault at record i leaves records 0 to i-1 in the table.
    for (qsizetype i = 0; i < n; ++i) {
        const QJsonValue element = records.at(i);
        if (!element.isObject())
            fail("JSONException", QStringLiteral("Record %1 of the page is not a JSON object.").arg(i));
        const QJsonObject record = element.toObject();
        switch (table) {
        case Table::People: insertPerson(record, entityKey, i); break;
        case Table::Courses: insertCourse(record, i); break;
        case Table::Classes: insertClass(record, i); break;
        }
    }
    return n;
}

void RecordImport::insertPerson(const QJsonObject &record, const QString &role, qsizetype index)
{
    const QString first = required(record, QLatin1String("first_name"), index);
    const QString last = required(record, QLatin1String("last_name"), index);
    const QString pk = required(record, QLatin1String("person_pk"), index);
    const QString email = required(record, QLatin1String("email_1"), index);
    const QString username = required(record, QLatin1String("username"), index);
    // The key is noted only after all required members are read, so a record missing one fails as
    // KeyNotFoundException before any duplicate test.
    noteKey(pk, index);

    // A present member wins even when it is null or empty.
    QString preferred = emptyText();
    // preferred_name wins over nick_name whenever it is present; with neither, preferred stays
    // empty text and binds ''.
    const QJsonValue preferredValue = record.value(QLatin1String("preferred_name"));
    if (!preferredValue.isUndefined()) {
        preferred = valueText(preferredValue, QLatin1String("preferred_name"), index);
    } else {
        const QJsonValue nick = record.value(QLatin1String("nick_name"));
        if (!nick.isUndefined())
            preferred = valueText(nick, QLatin1String("nick_name"), index);
    }

    // The grade stays NULL for people the API gives none; their first role
    // describes them instead.
    QString grade;
    QString detail;
    // A person with current_grade shows it as detail. Without it, roles must be a non-empty array
    // whose first element is an object with a description, or the record fails with the matching
    // exception.
    const QJsonValue gradeValue = record.value(QLatin1String("current_grade"));
    if (!gradeValue.isUndefined()) {
        grade = valueText(gradeValue, QLatin1String("current_grade"), index);
        detail = grade;
    } else {
        const QJsonValue roles = record.value(QLatin1String("roles"));
        if (roles.isUndefined())
            fail("KeyNotFoundException", QStringLiteral("Record %1 has no member \"roles\".").arg(index));
        if (roles.isNull())
            fail("NilObjectException", QStringLiteral("Member \"roles\" of record %1 is null.").arg(index));
        if (!roles.isArray())
            fail("TypeMismatchException", QStringLiteral("Member \"roles\" of record %1 is not an array.").arg(index));
        const QJsonArray list = roles.toArray();
        if (list.isEmpty())
            fail("OutOfBoundsException", QStringLiteral("Member \"roles\" of record %1 is empty.").arg(index));
        const QJsonValue firstRole = list.at(0);
        if (!firstRole.isObject())
            fail("TypeMismatchException", QStringLiteral("The first role of record %1 is not an object.").arg(index));
        const QJsonValue description = firstRole.toObject().value(QLatin1String("description"));
        if (description.isUndefined())
            fail("KeyNotFoundException",
                 QStringLiteral("The first role of record %1 has no member \"description\".").arg(index));
        detail = valueText(description, QLatin1String("description"), index);
    }

    QString display;
    // The 12 extra covers the at most ten separator characters added below.
    display.reserve(first.size() + last.size() + preferred.size() + email.size() + detail.size() + 12);
    display += first;
    if (preferred.isEmpty()) {
        display += u' ';
    } else {
        display += QLatin1String(" \"");
        display += preferred;
        display += QLatin1String("\" ");
    }
    display += last;
    if (atLeastTwoCharacters(email)) {
        display += QLatin1String(" (");
        display += email;
        display += u')';
    }
    display += QLatin1String(" (");
    display += detail;
    display += u')';

    // The order of b follows the columns of kPeopleInsert; grade binds NULL when the record had no
    // current_grade.
    const Bound b[] = {Bound(first), Bound(last),  Bound(pk),        Bound(email),  Bound(username),
                       Bound(role),  Bound(grade), Bound(preferred), Bound(display)};
    Statement &st = statement(Table::People);
    bindAll(st, {&b[0], &b[1], &b[2], &b[3], &b[4], &b[5], &b[6], &b[7], &b[8]});
    // Resetting after each step readies the statement for the next record, whose bindAll
    // overwrites every position.
    st.step();
    st.reset();
    if (rows_) {
        // The snapshot takes its own order: pk, first, last, preferred, email, grade, role,
        // display.
        const search::SnapshotRows::Field fields[8] = {b[2].field(), b[0].field(), b[1].field(), b[7].field(),
                                                       b[3].field(), b[6].field(), b[5].field(), b[8].field()};
        // The rowid is read right after step, before any other insert on the connection could
        // change it.
        rows_->addPerson(sqlite3_last_insert_rowid(db_.handle()), fields);
    }
}

void RecordImport::insertCourse(const QJsonObject &record, qsizetype index)
{
    const QString courseId = required(record, QLatin1String("course_id"), index);
    const QString id = required(record, QLatin1String("id"), index);
    const QString subject = required(record, QLatin1String("subject"), index);
    const QString name = required(record, QLatin1String("course_name"), index);
    noteKey(id, index);
    // id fills internal_course_id and is the key checked for duplicates; course_id is the shown
    // code.
    const Bound code(courseId), key(id), subj(subject), title(name);
    Statement &st = statement(Table::Courses);
    // The course name fills both course_name and display_string.
    bindAll(st, {&code, &key, &subj, &title, &title});
    st.step();
    st.reset();
    if (rows_)
        rows_->addCourse(sqlite3_last_insert_rowid(db_.handle()), key.field(), code.field(), title.field());
}

void RecordImport::insertClass(const QJsonObject &record, qsizetype index)
{
    const QString pk = required(record, QLatin1String("class_pk"), index);
    const QString classId = required(record, QLatin1String("class_id"), index);
    const QString course = required(record, QLatin1String("course"), index);
    const QString description = required(record, QLatin1String("description"), index);
    const QString level = required(record, QLatin1String("school_level"), index);
    noteKey(pk, index);
    const Bound key(pk), code(classId), of(course), text(description), at(level);
    Statement &st = statement(Table::Classes);
    // The description fills both description and display_string, and is handed to the snapshot
    // twice as well.
    bindAll(st, {&key, &code, &of, &text, &at, &text});
    st.step();
    st.reset();
    if (rows_)
        rows_->addClass(sqlite3_last_insert_rowid(db_.handle()), key.field(), text.field(), text.field());
}

} // namespace dw
