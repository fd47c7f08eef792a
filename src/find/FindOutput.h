#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

namespace dw::search {
class SearchResults;
}

namespace dw::find {

// The role names the command line takes, in the role button's order.
const QStringList &roleNames();
// The segment of a role name (any letter case), or nothing for an unknown one.
std::optional<int> segmentFromRoleName(const QString &name);

// A value on one line of tab-separated output: backslash, tab, line feed
// and carriage return written as \\, \t, \n and \r, so every row stays one
// line of exactly three fields.
QString escapeField(const QString &value);

// The first `limit` rows (all with a negative limit), one a line: the shown
// text, the row role and the key, tab-separated.
QByteArray formatLines(const search::SearchResults &results, int limit);
// The same rows as a JSON array of objects with every column of the row:
// text, detail, role and key.
QByteArray formatJson(const search::SearchResults &results, int limit);

} // namespace dw::find
