#include "store/PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace dw {

namespace {

constexpr QFile::Permissions kFolder = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
constexpr QFile::Permissions kFile = QFile::ReadOwner | QFile::WriteOwner;

const char *const kCompanions[] = {"-journal", "-wal", "-shm"};

// Whether the path is ours and no one else's, as the system reports it after
// the change: a file system that ignores modes, or a file of another user,
// says so here rather than by a failed call.
bool isPrivate(const QString &path, mode_t wanted)
{
#ifdef Q_OS_UNIX
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    return st.st_uid == ::geteuid() && (st.st_mode & 0777) == wanted;
#else
    Q_UNUSED(path);
    Q_UNUSED(wanted);
    return true;
#endif
}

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
    return isPrivate(path, 0700);
}

bool tightenPrivateFile(const QString &path)
{
    const QFileInfo info(path);
    // A folder or link in the file's place is not ours to change.
    if (!info.isFile() || info.isSymLink())
        return !info.exists() && !info.isSymLink();
    QFile::setPermissions(path, kFile);
    return isPrivate(path, 0600);
}

bool tightenDatabaseFiles(const QString &databasePath)
{
    bool all = tightenPrivateFile(databasePath);
    for (const char *suffix : kCompanions)
        all = tightenPrivateFile(databasePath + QLatin1String(suffix)) && all;
    return all;
}

void removeDatabaseFiles(const QString &databasePath)
{
    QFile::remove(databasePath);
    for (const char *suffix : kCompanions)
        QFile::remove(databasePath + QLatin1String(suffix));
}

} // namespace dw
