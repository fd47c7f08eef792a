/*
 * Builds the texts a refresh shows the user. Each function fills one translatable sentence, under
 * the credentials panel's context, with counts, keys or an HTTP status. Status codes are shown
 * with fixed phrases from a local table rather than the server's own. Sizes given in bytes are
 * shown as whole MiB.
 */
#include "sync/RefreshMessages.h"

#include <QCoreApplication>

namespace dw::refreshMessages {

// Translated with the credentials panel, through which the refresh speaks.

namespace {

// Fixed phrases: the one a server sends is text from outside and is not shown.
QString statusLine(int status)
{
    // Example: 404 gives "404 Not Found". A code missing from this list, such as 418, gives the
    // bare "418".
    static const QList<QPair<int, const char *>> phrases = {
        {301, "Moved Permanently"},  {302, "Found"},
        {303, "See Other"},          {307, "Temporary Redirect"},
        {308, "Permanent Redirect"}, {400, "Bad Request"},
        {401, "Unauthorized"},       {403, "Forbidden"},
        {404, "Not Found"},          {408, "Request Timeout"},
        {429, "Too Many Requests"},  {500, "Internal Server Error"},
        {502, "Bad Gateway"},        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
    };
    for (const auto &[code, phrase] : phrases) {
        if (code == status)
            return QStringLiteral("%1 %2").arg(status).arg(QLatin1String(phrase));
    }
    return QString::number(status);
}

} // namespace

QString httpStatus(int status)
{
    // The status text fills %1, so the sentence reads, for example, "answered 503 Service
    // Unavailable".
    return QCoreApplication::translate("APIContainerControl",
                                       "The Veracross API answered %1. The previous data was kept; try again later.")
        .arg(statusLine(status));
}

QString rateLimited(qint64 seconds)
{
    // seconds is shown as given; this function neither rounds nor checks it.
    return QCoreApplication::translate(
               "APIContainerControl",
               "The Veracross API asks to wait %1 seconds before the next request. The previous data was kept; try "
               "again later.")
        .arg(seconds);
}

QString incomplete(const QString &entityKey, qint64 received, qint64 announced)
{
    // announced fills %1 and received %3, following the sentence rather than the parameter order.
    return QCoreApplication::translate(
               "APIContainerControl",
               "The Veracross API announced %1 records for %2 but sent %3. The previous data was kept; try again "
               "later.")
        .arg(announced)
        .arg(entityKey)
        .arg(received);
}

QString duplicate(const QString &entityKey, const QString &key)
{
    // The two-argument arg fills %1 with the key and %2 with the entity in one pass, so a % sign
    // inside the key is not read as a placeholder.
    return QCoreApplication::translate(
               "APIContainerControl",
               "The Veracross API sent the record %1 of %2 twice, so its pages cannot be trusted. The previous data "
               "was kept; try again later.")
        .arg(key, entityKey);
}

QString pageTooLarge(const QString &entityKey, qint64 limitBytes)
{
    // The division truncates: a limit of 5,000,000 bytes shows as 4 MiB.
    return QCoreApplication::translate(
               "APIContainerControl",
               "The Veracross API sent a page of %1 larger than %2 MiB. The previous data was kept.")
        .arg(entityKey)
        .arg(limitBytes / (1024 * 1024));
}

QString tooMuch(qint64 maxRecords, qint64 maxBytes)
{
    // The byte limit is truncated to whole MiB the same way as in pageTooLarge.
    return QCoreApplication::translate("APIContainerControl",
                                       "The Veracross API sent more than %1 records or %2 MiB in one update. The "
                                       "previous data was kept.")
        .arg(maxRecords)
        .arg(maxBytes / (1024 * 1024));
}

QString shrinkQuestion(qint64 people, qint64 cached)
{
    // Both counts are shown as given; this function does not compare them.
    return QCoreApplication::translate(
               "APIContainerControl",
               "The directory now has %1 people, fewer than half of the %2 cached. Replace the cached directory?")
        .arg(people)
        .arg(cached);
}

QString kept(qint64 cached)
{
    return QCoreApplication::translate("APIContainerControl", "Kept the cached directory of %1 people.").arg(cached);
}

QString waitingForRateLimit()
{
    return QCoreApplication::translate("APIContainerControl", "Waiting for the API's rate limit…");
}

QString failedStamp(const QString &stamp)
{
    // The stamp comes already formatted; only the marker is appended to it.
    return QCoreApplication::translate("APIContainerControl", "%1 (update failed)").arg(stamp);
}

} // namespace dw::refreshMessages
