#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

namespace dw {

// The time of a refresh as the user reads it: the locale's short date, a
// blank, and the time of day in a medium style. Qt has no medium time, so it
// is the locale's long time without its time zone (hours, minutes and
// seconds, as in "3:04:05 PM" or "15:04:05").
QString formatRefreshTime(const QDateTime &when, const QLocale &locale = QLocale());

// The locale's long time format with the time-zone fields taken out.
QString mediumTimeFormat(const QLocale &locale);

} // namespace dw
