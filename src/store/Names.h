#pragma once

#include <QDir>
#include <QString>

namespace dw {

// Where this program keeps its data, and what its keyring entries are
// called. These names are on users' disks and in their keyrings: changing
// one loses the cache or its key for every existing installation.

// The folder under the per-user application-data folder.
inline const QString kDataFolderName = QStringLiteral("Dirkwell");
// The database file in that folder.
inline const QString kDatabaseFileName = QStringLiteral("DirkwellV1.sqlite");
// The keyring's service name for this program's entries: its desktop id.
inline const QString kKeyringServiceName = QStringLiteral("app.dirkwell.Dirkwell");
// The keyring entry all data folders shared before each had its own; still
// read for their files, never written.
inline const QString kDatabaseKeyName = QStringLiteral("database-key");

// The data folder under `root`, a per-user application-data folder.
inline QString dataFolderIn(const QString &root)
{
    return QDir(root).filePath(kDataFolderName);
}

// The database file in the data folder `folder`.
inline QString databaseFileIn(const QString &folder)
{
    return QDir(folder).filePath(kDatabaseFileName);
}

} // namespace dw
