#include "store/PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace dw {

namespace {

constexpr QFile::Permissions kFolder = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
constexpr QFile::Permissions kFile = QFile::ReadOwner | QFile::WriteOwner;

const char *const kCompanions[] = {"-journal", "-wal", "-shm"};

} // namespace

bool makePrivateFolder(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists()) {
        const QString parent = info.absolutePath();
        if (!QDir().mkpath(parent))
            return false;
        // Made private from the start, not tightened afterwards.
        if (!QDir(parent).mkdir(info.fileName(), kFolder) && !QFileInfo(path).isDir())
            return false;
    }
    if (!QFileInfo(path).isDir())
        return false;
    QFile::setPermissions(path, kFolder);
    return true;
}

void tightenPrivateFile(const QString &path)
{
    const QFileInfo info(path);
    // A folder or link in the file's place is not ours to change.
    if (!info.isFile() || info.isSymLink())
        return;
    QFile::setPermissions(path, kFile);
}

void tightenDatabaseFiles(const QString &databasePath)
{
    tightenPrivateFile(databasePath);
    for (const char *suffix : kCompanions)
        tightenPrivateFile(databasePath + QLatin1String(suffix));
}

void removeDatabaseFiles(const QString &databasePath)
{
    QFile::remove(databasePath);
    for (const char *suffix : kCompanions)
        QFile::remove(databasePath + QLatin1String(suffix));
}

} // namespace dw
