#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringView>
#include <optional>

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
    // user for hours.
    static constexpr qint64 kMaxTotalCount = 1000000;

    static QList<RequestEntry> build(const RequestPrefs &prefs);
};

// Leading whole number of a text, as a user would read it: optional blanks,
// an optional sign, then digits up to the first other character. Text that
// does not start with a number reads as 0; values beyond 64 bits saturate.
qint64 readWholeNumber(QStringView text);

// A count sent by a server: digits only, blanks around allowed. Anything
// else ("1,530", "-1", "many", empty) is a count not known.
std::optional<qint64> readCount(QStringView text);

// What the headers of one response say. A header sent twice counts by its
// last value; Qt hands repeated headers over joined by ", ".
struct PageHeaders {
    std::optional<qint64> totalCount;         // X-Total-Count
    QString status;                           // Status, the legacy status line
    std::optional<qint64> rateLimitRemaining; // X-Rate-Limit-Remaining
    // Seconds to wait before the next request: Retry-After (seconds or an
    // HTTP date), X-Rate-Limit-Reset (seconds, or a Unix time).
    std::optional<qint64> retryAfterSeconds;
    std::optional<qint64> rateLimitResetSeconds;

    // Names compare without case; dates count from `now`.
    static PageHeaders read(const QList<QPair<QByteArray, QByteArray>> &headers, const QDateTime &now);

    // The server refused the credentials or the school: HTTP status 401 or
    // 404, or a Status header saying so in any letter case.
    bool refused(int httpStatus) const;
};

// "Basic " + Base64 of the UTF-8 "user:token", one line however long.
QByteArray basicAuthorization(const QString &user, const QString &token);

} // namespace dw
