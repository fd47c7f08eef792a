#pragma once

#include "base/Errors.h"
#include "store/Database.h"

#include <QByteArray>
#include <QSet>
#include <QString>

class QJsonObject;
class QJsonValue;

namespace dw {

namespace search {
class SnapshotRows;
}

// A page body the import cannot turn into rows. The class name names the
// kind of fault, as the error report shows it: "JSONException" (not JSON, or
// not an array of objects), "KeyNotFoundException" (a member is missing),
// "NilObjectException", "TypeMismatchException", "OutOfBoundsException".
class ImportException : public Error {
public:
    ImportException(QString className, QString message)
        : Error(std::move(className), std::move(message))
    {
    }
};

// The same record key twice within one entity: the server's pages overlap
// or repeat, so what they hold cannot be trusted.
class DuplicateRecordException : public ImportException {
public:
    DuplicateRecordException(QString key, qsizetype record);
    const QString &key() const { return key_; }

private:
    QString key_;
};

// Turns page bodies of the directory API into rows of people, courses and
// classes. Keeps one prepared insert per table for its whole life, so one
// instance should serve a whole refresh. Throws ImportException for bodies
// it cannot read and DatabaseException for failed inserts; rows inserted
// before the failure stay (the caller decides their fate).
class RecordImport {
public:
    explicit RecordImport(Database &db)
        : db_(db)
    {
    }

    // Each row inserted from now on is handed to `rows` as well, with its
    // id, so the search's snapshot needs no second read of the table.
    void setSnapshotRows(search::SnapshotRows *rows) { rows_ = rows; }

    // Imports one page; returns the number of records it held.
    qsizetype importPage(const QString &entityKey, const QByteArray &body);

    // From here to the next call, a record key (person_pk, course id,
    // class_pk) met a second time throws DuplicateRecordException. Empty
    // keys identify nothing and are not compared.
    void startEntity();

    // Whether an entity key's records are people (not courses or classes).
    static bool isPeople(const QString &entityKey) { return tableFor(entityKey) == Table::People; }

    // The insert statement used for an entity key; context for error reports.
    static QString insertStatement(const QString &entityKey);

    // Longest member text accepted, in UTF-16 code units.
    static constexpr qsizetype kMaxValueLength = 65536;

    // A member value as text: strings as they are, whole numbers as decimal
    // digits, null as empty text; arrays, objects and texts longer than
    // kMaxValueLength are refused.
    static QString valueText(const QJsonValue &value, QLatin1String member, qsizetype record);

private:
    enum class Table { People, Courses, Classes };
    static Table tableFor(const QString &entityKey);
    static QString insertStatement(Table table);

    void insertPerson(const QJsonObject &record, const QString &role, qsizetype index);
    void insertCourse(const QJsonObject &record, qsizetype index);
    void insertClass(const QJsonObject &record, qsizetype index);
    Statement &statement(Table table);
    void noteKey(const QString &key, qsizetype index);

    Database &db_;
    Statement people_;
    Statement courses_;
    Statement classes_;
    search::SnapshotRows *rows_ = nullptr;
    bool checkKeys_ = false;
    QSet<QString> keys_;
};

} // namespace dw
