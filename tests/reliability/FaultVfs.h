#pragma once

#include <QByteArray>

// An SQLite VFS over the platform's own that makes the files under one path
// behave as if they were read-only or the disk were full. Installed as the
// default VFS, so the application's connection goes through it unchanged.
// Running as root defeats permission bits; this does not depend on them.
namespace faultvfs {

// Registers the shim as the default VFS; safe to call more than once.
void install();

// Files whose full name starts with this prefix (the database file, its
// journal) are affected; empty affects none.
void setTarget(const QByteArray &pathPrefix);

// The main database file opens read-only, as SQLite opens a file it may not
// write: every write is then refused with SQLITE_READONLY by SQLite itself.
void setReadOnly(bool readOnly);

// Creating a new target file fails with SQLITE_CANTOPEN, as in a folder
// the user may not write to; existing files open as usual.
void setRefuseCreate(bool refuse);

// After `writes` writes to target files, every further write that would
// grow a file fails with SQLITE_FULL, as on a full disk; writes inside a
// file's present size still succeed, so SQLite can undo what it began.
// A negative value lifts the limit.
void setGrowthLimit(long long writes);

// After `changes` writes or deletes of target files the process ends at the
// next one, before it reaches the disk, as it would in a crash. For a child
// process only. A negative value never ends it.
void setCrashAfter(long long changes);

// Back to no target and no faults; the counters restart.
void reset();
// Only the counters restart.
void resetCounters();

long long changes();       // writes and deletes of target files since the last reset
long long writes();        // writes to target files since the last reset
long long refusedWrites(); // of which failed as "disk full"
// The write count at the first write that grew the main database file
// itself (not its journal); 0 when none did.
long long firstMainGrowth();

} // namespace faultvfs
