#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringView>

namespace dw {

// One entity to fetch: its key (also the record role of people rows) and the
// part of the address after "/v2/", without the page number.
struct RequestEntry {
    QString entityKey;
    QString endpoint;
    bool operator==(const RequestEntry &) const = default;
};

// The preferences the request table is built from, as stored.
struct RequestPrefs {
    QString facStaffRoles;  // fac_staff_api_roles
    QString studentOptions; // student_options
    QString parentOptions;  // parent_options
    QString alumniOptions;  // alumni_options
    QString alumniGradYear; // alumni_grad_year
};

// The ordered list of entities one refresh fetches: five or six entries.
class RequestTable {
public:
    static constexpr int kPageSize = 1000;
    // No school's directory comes near this many records of one kind; a
    // larger total is a broken server, and paging through it would hold the
    // user for hours and every page in memory.
    static constexpr qint64 kMaxTotalCount = 1000000;

    static QList<RequestEntry> build(const RequestPrefs &prefs);

    // Pages to fetch for a total count: ceil(total / page size); a total of
    // at most one page (zero and negative included) means the first page only.
    static qint64 pageTotal(qint64 totalCount);
};

// Leading whole number of a text, as a user would read it: optional blanks,
// an optional sign, then digits up to the first other character. Text that
// does not start with a number reads as 0; values beyond 64 bits saturate.
qint64 readWholeNumber(QStringView text);

// What the first page of an entity tells about the whole entity. Both values
// persist across entities: a response without the header leaves them alone.
struct PageHeaders {
    qint64 totalCount = 0;
    QString status;

    // Walks the response headers in order; names compare without case.
    void read(const QList<QPair<QByteArray, QByteArray>> &headers);
    // "401 Unauthorized" or "404 Not Found", in any letter case.
    bool refused() const;
};

// "Basic " + Base64 of the UTF-8 "user:token", one line however long.
QByteArray basicAuthorization(const QString &user, const QString &token);

} // namespace dw
