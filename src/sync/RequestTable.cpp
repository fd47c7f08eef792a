#include "sync/RequestTable.h"

#include "app/SecureMemory.h"

#include <limits>

namespace dw {

QList<RequestEntry> RequestTable::build(const RequestPrefs &prefs)
{
    const QString count = QStringLiteral("&count=") + QString::number(kPageSize);
    QList<RequestEntry> table;
    table.append({QStringLiteral("facstaff"), QStringLiteral("facstaff.json?roles=") + prefs.facStaffRoles + count});
    table.append({QStringLiteral("students"), QStringLiteral("students.json?option=") + prefs.studentOptions + count});
    table.append({QStringLiteral("parents"), QStringLiteral("parents.json?option=") + prefs.parentOptions + count});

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

    table.append({QStringLiteral("courses"), QStringLiteral("courses.json?") + count});
    table.append({QStringLiteral("classes"), QStringLiteral("classes.json?") + count});
    return table;
}

qint64 RequestTable::pageTotal(qint64 totalCount)
{
    if (totalCount <= kPageSize)
        return 1;
    return totalCount / kPageSize + (totalCount % kPageSize ? 1 : 0);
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
        if (value > (kMax - digit) / 10) {
            value = kMax;
            continue;
        }
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

void PageHeaders::read(const QList<QPair<QByteArray, QByteArray>> &headers)
{
    for (const auto &[name, value] : headers) {
        if (name.compare("X-Total-Count", Qt::CaseInsensitive) == 0)
            totalCount = readWholeNumber(QString::fromLatin1(value));
        else if (name.compare("Status", Qt::CaseInsensitive) == 0)
            status = QString::fromLatin1(value);
    }
}

bool PageHeaders::refused() const
{
    return status.compare(QLatin1String("401 Unauthorized"), Qt::CaseInsensitive) == 0 ||
           status.compare(QLatin1String("404 Not Found"), Qt::CaseInsensitive) == 0;
}

QByteArray basicAuthorization(const QString &user, const QString &token)
{
    QByteArray plain = (user + u':' + token).toUtf8();
    // QByteArray::toBase64 never wraps lines, unlike some MIME encoders.
    QByteArray header = QByteArrayLiteral("Basic ") + plain.toBase64();
    wipeBytes(plain);
    return header;
}

} // namespace dw
