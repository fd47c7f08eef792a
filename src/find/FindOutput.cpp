/*
 * Turns search results into terminal output and maps command-line role names to their segment
 * numbers. formatLines and formatJson both cut the rows through rowsToShow, where a negative limit
 * means every row. Line output passes each field through escapeField; JSON output leaves quoting
 * to QJsonDocument and also carries the detail column.
 */
#include "find/FindOutput.h"

#include "search/SearchEngine.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace dw::find {

namespace {

int rowsToShow(const search::SearchResults &results, int limit)
{
    // A limit of 5 with 3 rows shows 3, -1 shows all 3, and 0 shows none.
    return limit < 0 ? results.size() : std::min(limit, results.size());
}

} // namespace

const QStringList &roleNames()
{
    static const QStringList names = {QStringLiteral("all"),     QStringLiteral("facstaff"), QStringLiteral("students"),
                                      QStringLiteral("parents"), QStringLiteral("alumni"),   QStringLiteral("courses"),
                                      QStringLiteral("classes")};
    return names;
}

std::optional<int> segmentFromRoleName(const QString &name)
{
    // The list position is the segment: "Students" is lowercased and found at 2.
    const qsizetype i = roleNames().indexOf(name.toLower());
    if (i < 0)
        return std::nullopt;
    return int(i);
}

QString escapeField(const QString &value)
{
    QString out;
    out.reserve(value.size());
    // One pass over the input, so a real tab becomes \t while a backslash followed by "t" becomes
    // \\t, and the two never collide.
    for (const QChar c : value) {
        switch (c.unicode()) {
        case u'\\': out += QStringLiteral("\\\\"); break;
        case u'\t': out += QStringLiteral("\\t"); break;
        case u'\n': out += QStringLiteral("\\n"); break;
        case u'\r': out += QStringLiteral("\\r"); break;
        default: out += c;
        }
    }
    return out;
}

QByteArray formatLines(const search::SearchResults &results, int limit)
{
    using C = search::SearchResults::Column;
    QString out;
    const int n = rowsToShow(results, limit);
    for (int row = 0; row < n; ++row) {
        out += escapeField(results.text(row, C::Text)) + u'\t' + escapeField(results.text(row, C::RowRole)) + u'\t' +
               escapeField(results.text(row, C::Key)) + u'\n';
    }
    // Output bytes are UTF-8.
    return out.toUtf8();
}

QByteArray formatJson(const search::SearchResults &results, int limit)
{
    using C = search::SearchResults::Column;
    QJsonArray rows;
    const int n = rowsToShow(results, limit);
    for (int row = 0; row < n; ++row) {
        rows.append(QJsonObject{{QStringLiteral("text"), results.text(row, C::Text)},
                                {QStringLiteral("detail"), results.text(row, C::Detail)},
                                {QStringLiteral("role"), results.text(row, C::RowRole)},
                                {QStringLiteral("key"), results.text(row, C::Key)}});
    }
    // Indented JSON; no escapeField here, since JSON strings carry tabs and line breaks escaped by
    // the serializer.
    return QJsonDocument(rows).toJson(QJsonDocument::Indented);
}

} // namespace dw::find
