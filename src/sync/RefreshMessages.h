#pragma once

#include <QString>

// What the user reads when a refresh cannot finish because of the server or
// the network, kept together so the texts stay alike. Each says what
// happened and that the previous data was kept.
namespace dw::refreshMessages {

// "The Veracross API answered 503 Service Unavailable. ..."
QString httpStatus(int status);
// The server asked for a pause longer than the refresh waits.
QString rateLimited(qint64 seconds);
// The records of an entity did not add up to the total announced.
QString incomplete(const QString &entityKey, qint64 received, qint64 announced);
// A record key came twice within one entity.
QString duplicate(const QString &entityKey, const QString &key);
// A page passed the size limit while it downloaded.
QString pageTooLarge(const QString &entityKey, qint64 limitBytes);

// A whole refresh brought more records or page bytes than it may hold.
QString tooMuch(qint64 maxRecords, qint64 maxBytes);
// The question before a much smaller directory replaces the cache.
QString shrinkQuestion(qint64 people, qint64 cached);
// The panel's note after the user kept the cache.
QString kept(qint64 cached);

// The panel's line while the refresh waits for the API's rate limit.
QString waitingForRateLimit();
// The time stamp of the last refresh after a later one failed.
QString failedStamp(const QString &stamp);

} // namespace dw::refreshMessages
