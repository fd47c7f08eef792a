/*
 * Builds the ordered endpoints of a refresh from the stored preferences and reads the numbers that
 * users and servers send. It also reads the headers of each response into counts, waits and a
 * refusal test, and forms the Basic Authorization value. RefreshPlan::build consumes the table,
 * and PageHeaders::read runs on every response.
 */
#include "sync/RequestTable.h"

#include "base/SecureMemory.h"

#include <limits>

namespace dw {

QList<RequestEntry> RequestTable::build(const RequestPrefs &prefs)
{
    // Every endpoint asks for kPageSize records per page. Because each endpoint already has a '?',
    // page numbers are added later with '&'.
    const QString count = QStringLiteral("&count=") + QString::number(kPageSize);
    QList<RequestEntry> table;
    table.append({QStringLiteral("facstaff"), QStringLiteral("facstaff.json?roles=") + prefs.facStaffRoles + count});
    table.append({QStringLiteral("students"), QStringLiteral("students.json?option=") + prefs.studentOptions + count});
    table.append({QStringLiteral("parents"), QStringLiteral("parents.json?option=") + prefs.parentOptions + count});

    // If alumni_options is empty, 0, or not a number, it reads as 0 and the alumni entry is left
    // out. A value of "3" gives "option=2". A grad year such as "2024" adds graduation_year=2024
    // in front of the option.
    const qint64 alumni = readWholeNumber(prefs.alumniOptions);
    if (alumni >= 1) {
        // The stored value is a menu index one above the option the API expects.
        const QString option = QStringLiteral("option=") + QString::number(alumni - 1);
        // Four characters, as the user sees them.
        if (prefs.alumniGradYear.toUcs4().size() == 4)
            table.append({QStringLiteral("alumni"), QStringLiteral("alumni.json?graduation_year=") +
                                                        prefs.alumniGradYear + u'&' + option + count});
        else
            table.append({QStringLiteral("alumni"), QStringLiteral("alumni.json?") + option + count});
    }

    // Courses and classes always come last, so the table has five entries without alumni and six
    // with it.
    table.append({QStringLiteral("courses"), QStringLiteral("courses.json?") + count});
    table.append({QStringLiteral("classes"), QStringLiteral("classes.json?") + count});
    return table;
}

qint64 readWholeNumber(QStringView text)
{
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    bool negative = false;
    if (i < text.size() && (text.at(i) == u'-' || text.at(i) == u'+')) {
        negative = text.at(i) == u'-';
        ++i;
    }
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < u'0' || c > u'9')
            break;
        const int digit = c - u'0';
        // This test is true when value*10+digit would pass kMax. From then on the value stays
        // pinned at kMax while the remaining digits are still read, so a negative overflow returns
        // -kMax. For example, "  -12ab" reads as -12.
        if (value > (kMax - digit) / 10) {
            value = kMax;
            continue;
        }
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

std::optional<qint64> readCount(QStringView text)
{
    // Digits are counted after trimming. Any 19-digit text is rejected even when it would fit in
    // 64 bits, and a sign such as "+42" is rejected too.
    const QStringView digits = text.trimmed();
    // 18 digits always fit in 64 bits.
    if (digits.isEmpty() || digits.size() > 18)
        return std::nullopt;
    qint64 value = 0;
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    return value;
}

namespace {

// The last of the values Qt joined with ", ".
QString lastValue(const QByteArray &value)
{
    // Given "10, 20", this returns "20".
    const qsizetype at = value.lastIndexOf(", ");
    return QString::fromLatin1(at < 0 ? value : value.mid(at + 2));
}

// Seconds from now until an HTTP date; never negative.
std::optional<qint64> secondsUntilDate(const QString &text, const QDateTime &now)
{
    QString date = text.trimmed();
    // RFC 2822 dates name the zone by offset; HTTP dates say GMT.
    if (date.endsWith(QLatin1String(" GMT")))
        date = date.chopped(4) + QLatin1String(" +0000");
    const QDateTime when = QDateTime::fromString(date, Qt::RFC2822Date);
    if (!when.isValid())
        return std::nullopt;
    // A date in the past gives 0. Text that does not parse as a date gives nothing.
    return qMax<qint64>(0, now.secsTo(when));
}

} // namespace

PageHeaders PageHeaders::read(const QList<QPair<QByteArray, QByteArray>> &headers, const QDateTime &now)
{
    PageHeaders h;
    for (const auto &[name, value] : headers) {
        // Names compare without case. When a header appears twice in the list, the later pair
        // overwrites the earlier result.
        if (name.compare("X-Total-Count", Qt::CaseInsensitive) == 0) {
            h.totalCount = readCount(lastValue(value));
        } else if (name.compare("Status", Qt::CaseInsensitive) == 0) {
            h.status = lastValue(value);
        } else if (name.compare("X-Rate-Limit-Remaining", Qt::CaseInsensitive) == 0) {
            h.rateLimitRemaining = readCount(lastValue(value));
        } else if (name.compare("Retry-After", Qt::CaseInsensitive) == 0) {
            // A date holds ", " itself, so it is tried whole first.
            h.retryAfterSeconds = secondsUntilDate(QString::fromLatin1(value), now);
            // A plain "120" does not parse as a date, so it is read as 120 seconds. A joined "60,
            // 120" reads as 120.
            if (!h.retryAfterSeconds)
                h.retryAfterSeconds = readCount(lastValue(value));
        } else if (name.compare("X-Rate-Limit-Reset", Qt::CaseInsensitive) == 0) {
            std::optional<qint64> reset = readCount(lastValue(value));
            // Some servers send the moment of the reset rather than the wait.
            constexpr qint64 kUnixTimeFrom = 1000000000;
            // Values of at least 1000000000 are taken as Unix seconds: a reset 30 seconds from now
            // gives 30. Smaller values are already the wait.
            if (reset && *reset >= kUnixTimeFrom)
                reset = qMax<qint64>(0, *reset - now.toSecsSinceEpoch());
            h.rateLimitResetSeconds = reset;
        }
    }
    return h;
}

bool PageHeaders::refused(int httpStatus) const
{
    // A refusal is detected from the real HTTP status or from the legacy Status header, whichever
    // says so.
    return httpStatus == 401 || httpStatus == 404 ||
           status.compare(QLatin1String("401 Unauthorized"), Qt::CaseInsensitive) == 0 ||
           status.compare(QLatin1String("404 Not Found"), Qt::CaseInsensitive) == 0;
}

QByteArray basicAuthorization(const QString &user, const QString &token)
{
    // Only the plain text is wiped here. The returned header still holds the credentials in
    // Base64; RefreshPlan stores it and forgetAuthorization overwrites it.
    QByteArray plain = (user + u':' + token).toUtf8();
    // QByteArray::toBase64 never wraps lines, unlike some MIME encoders.
    QByteArray header = QByteArrayLiteral("Basic ") + plain.toBase64();
    wipeBytes(plain);
    return header;
}

} // namespace dw
