#include "sync/RefreshTime.h"

namespace dw {

QString mediumTimeFormat(const QLocale &locale)
{
    const QString format = locale.timeFormat(QLocale::LongFormat);
    QString out;
    out.reserve(format.size());
    bool quoted = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        if (c == u'\'')
            quoted = !quoted;
        if (!quoted && c == u't') {
            // Drop the zone and the blank that joined it to the rest.
            while (!out.isEmpty() && out.back().isSpace())
                out.chop(1);
            while (i + 1 < format.size() && format.at(i + 1).isSpace())
                ++i;
            if (!out.isEmpty() && i + 1 < format.size())
                out += u' ';
            continue;
        }
        out += c;
    }
    // Some locales wrap the zone in brackets: "H:mm:ss (t)".
    out.remove(QLatin1String("()"));
    return out.trimmed();
}

QString formatRefreshTime(const QDateTime &when, const QLocale &locale)
{
    return locale.toString(when.date(), QLocale::ShortFormat) + u' ' +
           locale.toString(when.time(), mediumTimeFormat(locale));
}

} // namespace dw
