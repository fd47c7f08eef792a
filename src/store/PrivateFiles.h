#pragma once

#include <QString>

namespace dw {

// The data folder and the database files are the user's alone: 0700 for the
// folder, 0600 for the files, whatever the umask.

// Creates the folder (and any missing parents) or tightens the one there;
// false when there is no such folder afterwards, or it is not the user's
// alone (0700) once tightened.
bool makePrivateFolder(const QString &path);

// Tightens an existing regular file; anything else is left alone. False when
// the file is not the user's alone (0600) afterwards, or something other
// than a file stands in its place; true when there is nothing there.
bool tightenPrivateFile(const QString &path);

// The database file and the files SQLite keeps beside it; false when one of
// them is not private afterwards.
bool tightenDatabaseFiles(const QString &databasePath);

// Removes a database file this run created, with the journal beside it.
void removeDatabaseFiles(const QString &databasePath);

} // namespace dw
