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

// Triggers on people, courses and classes that remove the tag at the first
// row any writer inserts, changes or deletes, whatever program it is (an
// earlier version, the sqlcipher shell): a snapshot saved under the tag is
// then out of date, and the next load rebuilds it. The program's own
// refresh drops them inside its transaction and creates them again before
// it writes the new tag and commits.
void createChangeTriggers(Database &db);
void dropChangeTriggers(Database &db);
// Creates them, with the tag table, in a transaction of its own when the
// file lacks them; true when it did. Throws DatabaseException.
bool installChangeTriggers(Database &db);

} // namespace dw
