#pragma once

#include <QByteArray>

namespace dw {

class Database;

// A tag of the cached directory rows that outlives the process: a refresh
// writes a new one in the transaction that replaces the rows, and whatever
// was derived from the rows (the saved search snapshot) records the tag it
// was built from. A file without the tag table reads as no tag.
QByteArray readDirectoryTag(Database &db);
// Writes a new random tag and returns it; call inside the transaction that
// changes the rows. Creates the table when the file has none.
QByteArray writeDirectoryTag(Database &db);

} // namespace dw
