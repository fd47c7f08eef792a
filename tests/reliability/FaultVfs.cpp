/*
 * An SQLite VFS that passes every call through to the default VFS found at install, and adds
 * faults and counters for files whose names start with a set prefix. The faults are a refused
 * create, a read-only main database, SQLITE_FULL on growing writes past a count, and a process
 * exit after a count of changes. Each open file is a File header followed by the real VFS's handle
 * in the same allocation. xOpen points the header at kMethods, and each method reaches the real
 * handle through realOf. Settings and counters are process-wide atomics read on every call, so a
 * setter takes effect at the next I/O.
 */
#include "FaultVfs.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <sqlite3.h>
#include <string>
#include <unistd.h>

namespace faultvfs {

namespace {

std::mutex g_mutex; // guards g_target
std::string g_target;
std::atomic<bool> g_readOnly{false};
std::atomic<bool> g_refuseCreate{false};
// 0 means no growth of the main file yet; it is set once, by the first growing write to the main
// file.
std::atomic<long long> g_firstMainGrowth{0};
// -1 lifts the limit, as -1 in g_crashAfter never ends the process.
std::atomic<long long> g_limit{-1};
std::atomic<long long> g_writes{0};
std::atomic<long long> g_refused{0};
std::atomic<long long> g_crashAfter{-1};
std::atomic<long long> g_changes{0};

// Stays null until install, which also uses it to tell whether the shim is already registered.
sqlite3_vfs *g_real = nullptr;
sqlite3_vfs g_vfs;

// Our handle, followed in the same allocation by the real VFS's handle.
struct File {
    // Must stay the first member, so the sqlite3_file pointer SQLite passes can be cast to File.
    sqlite3_file base;
    // Points just past this header, into the extra bytes install adds to szOsFile.
    sqlite3_file *real;
    bool target;
    bool main;
};

sqlite3_file *realOf(sqlite3_file *f)
{
    return reinterpret_cast<File *>(f)->real;
}

bool isTarget(const char *name)
{
    if (!name)
        return false;
    std::lock_guard<std::mutex> lock(g_mutex);
    // This is a plain prefix match, so a target of "/tmp/case3/" covers the database, its
    // -journal, its -wal and its -shm files alike; an empty target matches nothing.
    return !g_target.empty() && std::strncmp(name, g_target.c_str(), g_target.size()) == 0;
}

// A write or a delete of a target file is about to happen: past the crash
// point the process ends here, as if the power went, before it reaches disk.
void change()
{
    // The count starts at 1. With crashAfter 0 the first change exits, and with 3 the fourth
    // change exits. _exit skips destructors and stdio flushing, so nothing more reaches the disk.
    const long long n = ++g_changes;
    const long long crashAfter = g_crashAfter.load();
    if (crashAfter >= 0 && n > crashAfter)
        _exit(9);
}

int xClose(sqlite3_file *f)
{
    sqlite3_file *real = realOf(f);
    return real->pMethods->xClose(real);
}

int xRead(sqlite3_file *f, void *buf, int amount, sqlite3_int64 offset)
{
    sqlite3_file *real = realOf(f);
    return real->pMethods->xRead(real, buf, amount, offset);
}

int xWrite(sqlite3_file *f, const void *buf, int amount, sqlite3_int64 offset)
{
    auto *file = reinterpret_cast<File *>(f);
    sqlite3_file *real = file->real;
    if (file->target) {
        // This is counted before the size check and the limit, so a crash comes before this write
        // and a refused write still counts.
        change();
        const long long n = ++g_writes;
        sqlite3_int64 size = 0;
        const int rc = real->pMethods->xFileSize(real, &size);
        if (rc != SQLITE_OK)
            return rc;
        // A write grows the file when it ends past the current size. For example, with a size of
        // 4096, 4096 bytes written at offset 4096 grow it. With a limit of 2, the third such write
        // is refused, while overwrites inside the file still pass.
        const bool grows = offset + amount > size;
        const long long limit = g_limit.load();
        if (grows && limit >= 0 && n > limit) {
            ++g_refused;
            return SQLITE_FULL;
        }
        long long none = 0;
        // This swaps only while the value is still 0, so only the first growing write to the main
        // file records its number.
        if (grows && file->main)
            g_firstMainGrowth.compare_exchange_strong(none, n);
    }
    return real->pMethods->xWrite(real, buf, amount, offset);
}

int xTruncate(sqlite3_file *f, sqlite3_int64 size)
{
    sqlite3_file *real = realOf(f);
    return real->pMethods->xTruncate(real, size);
}

int xSync(sqlite3_file *f, int flags)
{
    sqlite3_file *real = realOf(f);
    return real->pMethods->xSync(real, flags);
}

int xFileSize(sqlite3_file *f, sqlite3_int64 *size)
{
    sqlite3_file *real = realOf(f);
    return real->pMethods->xFileSize(real, size);
}

int xLock(sqlite3_file *f, int level)
{
    sqlite3_file *real = realOf(f);
    return real->pMethods->xLock(real, level);
}

int xUnlock(sqlite3_file *f, int level)
{
    sqlite3_file *real = realOf(f);
    return real->pMethods->xUnlock(real, level);
}

int xCheckReservedLock(sqlite3_file *f, int *out)
{
    sqlite3_file *real = realOf(f);
    return real->pMethods->xCheckReservedLock(real, out);
}

int xFileControl(sqlite3_file *f, int op, void *arg)
{
    sqlite3_file *real = realOf(f);
    return real->pMethods->xFileControl(real, op, arg);
}

int xSectorSize(sqlite3_file *f)
{
    sqlite3_file *real = realOf(f);
    return real->pMethods->xSectorSize(real);
}

int xDeviceCharacteristics(sqlite3_file *f)
{
    sqlite3_file *real = realOf(f);
    return real->pMethods->xDeviceCharacteristics(real);
}

int xShmMap(sqlite3_file *f, int region, int size, int extend, void volatile **out)
{
    sqlite3_file *real = realOf(f);
    return real->pMethods->xShmMap(real, region, size, extend, out);
}

int xShmLock(sqlite3_file *f, int offset, int n, int flags)
{
    sqlite3_file *real = realOf(f);
    return real->pMethods->xShmLock(real, offset, n, flags);
}

void xShmBarrier(sqlite3_file *f)
{
    sqlite3_file *real = realOf(f);
    real->pMethods->xShmBarrier(real);
}

int xShmUnmap(sqlite3_file *f, int deleteFlag)
{
    sqlite3_file *real = realOf(f);
    return real->pMethods->xShmUnmap(real, deleteFlag);
}

// Memory-mapped reads would bypass xRead only, never xWrite; refusing them
// keeps every access on the paths above.
int xFetch(sqlite3_file *, sqlite3_int64, int, void **out)
{
    *out = nullptr;
    // A null page with SQLITE_OK makes SQLite fall back to xRead.
    return SQLITE_OK;
}

int xUnfetch(sqlite3_file *f, sqlite3_int64 offset, void *p)
{
    if (!p)
        return SQLITE_OK;
    sqlite3_file *real = realOf(f);
    return real->pMethods->xUnfetch(real, offset, p);
}

// Version 3 of the method table carries the shared-memory and fetch slots, and every slot is
// filled.
const sqlite3_io_methods kMethods = {
    3,
    xClose,
    xRead,
    xWrite,
    xTruncate,
    xSync,
    xFileSize,
    xLock,
    xUnlock,
    xCheckReservedLock,
    xFileControl,
    xSectorSize,
    xDeviceCharacteristics,
    xShmMap,
    xShmLock,
    xShmBarrier,
    xShmUnmap,
    xFetch,
    xUnfetch,
};

int xOpen(sqlite3_vfs *, const char *name, sqlite3_file *f, int flags, int *outFlags)
{
    auto *file = reinterpret_cast<File *>(f);
    // SQLite calls xClose only when pMethods is set, so a refused or failed open leaves nothing to
    // close.
    file->base.pMethods = nullptr;
    file->real = reinterpret_cast<sqlite3_file *>(reinterpret_cast<char *>(f) + sizeof(File));
    file->target = isTarget(name);
    file->main = (flags & SQLITE_OPEN_MAIN_DB) != 0;
    // Only a file that does not exist yet is refused, so existing target files still open.
    if (file->target && g_refuseCreate.load() && (flags & SQLITE_OPEN_CREATE)) {
        int exists = 0;
        g_real->xAccess(g_real, name, SQLITE_ACCESS_EXISTS, &exists);
        if (!exists)
            return SQLITE_CANTOPEN;
    }
    // Only the main database is downgraded, and its journal keeps its flags. CREATE is cleared
    // along with READWRITE, because READONLY with CREATE is not a valid pair.
    if (file->target && g_readOnly.load() && file->main)
        flags = (flags & ~(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) | SQLITE_OPEN_READONLY;
    const int rc = g_real->xOpen(g_real, name, file->real, flags, outFlags);
    // This mirrors the real open: our methods are set only when the real handle has its own.
    if (file->real->pMethods)
        file->base.pMethods = &kMethods;
    return rc;
}

int xDelete(sqlite3_vfs *, const char *name, int syncDir)
{
    // Deleting a target file counts as a change, so a crash can fall just before a journal is
    // removed.
    if (isTarget(name))
        change();
    return g_real->xDelete(g_real, name, syncDir);
}

int xAccess(sqlite3_vfs *, const char *name, int flags, int *out)
{
    return g_real->xAccess(g_real, name, flags, out);
}

int xFullPathname(sqlite3_vfs *, const char *name, int size, char *out)
{
    return g_real->xFullPathname(g_real, name, size, out);
}

void *xDlOpen(sqlite3_vfs *, const char *name)
{
    return g_real->xDlOpen(g_real, name);
}

void xDlError(sqlite3_vfs *, int size, char *out)
{
    g_real->xDlError(g_real, size, out);
}

void (*xDlSym(sqlite3_vfs *, void *handle, const char *symbol))(void)
{
    return g_real->xDlSym(g_real, handle, symbol);
}

void xDlClose(sqlite3_vfs *, void *handle)
{
    g_real->xDlClose(g_real, handle);
}

int xRandomness(sqlite3_vfs *, int size, char *out)
{
    return g_real->xRandomness(g_real, size, out);
}

int xSleep(sqlite3_vfs *, int micros)
{
    return g_real->xSleep(g_real, micros);
}

int xCurrentTime(sqlite3_vfs *, double *out)
{
    return g_real->xCurrentTime(g_real, out);
}

int xGetLastError(sqlite3_vfs *, int size, char *out)
{
    return g_real->xGetLastError(g_real, size, out);
}

int xCurrentTimeInt64(sqlite3_vfs *, sqlite3_int64 *out)
{
    return g_real->xCurrentTimeInt64(g_real, out);
}

} // namespace

void install()
{
    // A second call returns here and keeps the first registration.
    if (g_real)
        return;
    g_real = sqlite3_vfs_find(nullptr);
    std::memset(&g_vfs, 0, sizeof g_vfs);
    // Version 2 is needed for xCurrentTimeInt64; the system-call slots of version 3 are left
    // zeroed.
    g_vfs.iVersion = 2;
    // SQLite allocates this many bytes per file, which is room for the header followed by the real
    // handle.
    g_vfs.szOsFile = int(sizeof(File)) + g_real->szOsFile;
    g_vfs.mxPathname = g_real->mxPathname;
    g_vfs.zName = "dirkwell-fault";
    g_vfs.xOpen = xOpen;
    g_vfs.xDelete = xDelete;
    g_vfs.xAccess = xAccess;
    g_vfs.xFullPathname = xFullPathname;
    g_vfs.xDlOpen = xDlOpen;
    g_vfs.xDlError = xDlError;
    g_vfs.xDlSym = xDlSym;
    g_vfs.xDlClose = xDlClose;
    g_vfs.xRandomness = xRandomness;
    g_vfs.xSleep = xSleep;
    g_vfs.xCurrentTime = xCurrentTime;
    g_vfs.xGetLastError = xGetLastError;
    g_vfs.xCurrentTimeInt64 = xCurrentTimeInt64;
    // The second argument makes this the default VFS, so connections opened afterwards use it
    // without naming it.
    sqlite3_vfs_register(&g_vfs, 1);
}

void setTarget(const QByteArray &pathPrefix)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_target = pathPrefix.toStdString();
}

void setReadOnly(bool readOnly)
{
    g_readOnly = readOnly;
}

void setRefuseCreate(bool refuse)
{
    g_refuseCreate = refuse;
}

void setGrowthLimit(long long writes)
{
    g_limit = writes;
}

void setCrashAfter(long long changes)
{
    g_crashAfter = changes;
}

void resetCounters()
{
    g_changes = 0;
    g_writes = 0;
    g_refused = 0;
    // 0 here means that no growth of the main file has been seen yet.
    g_firstMainGrowth = 0;
}

void reset()
{
    // An empty target makes isTarget false for every file, so no fault or count applies.
    setTarget({});
    g_readOnly = false;
    g_refuseCreate = false;
    g_limit = -1;
    g_crashAfter = -1;
    resetCounters();
}

long long writes()
{
    return g_writes;
}

long long changes()
{
    return g_changes;
}

long long refusedWrites()
{
    return g_refused;
}

long long firstMainGrowth()
{
    return g_firstMainGrowth;
}

} // namespace faultvfs
