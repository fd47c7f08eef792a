#pragma once

#include "base/SecureMemory.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <optional>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace dw {

class Database;

// A prepared statement. Move-only; finalized on destruction.
class Statement {
public:
    Statement() = default;
    Statement(Statement &&other) noexcept;
    Statement &operator=(Statement &&other) noexcept;
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;
    ~Statement();

    bool isValid() const { return stmt_ != nullptr; }
    const QString &sql() const { return sql_; }

    // Binding is 1-based, as in SQLite. A null QString binds SQL NULL.
    Statement &bind(int index, const QString &value);
    Statement &bindNull(int index);
    // Binds a copy of `size` bytes of UTF-8 as text.
    Statement &bindText(int index, const char *utf8, qint64 size);
    // Binds a copy of `size` bytes as a BLOB.
    Statement &bindBlob(int index, const void *data, qint64 size);
    Statement &bindAll(const QStringList &values);
    void clearBindings();

    // Steps once; true while a row is available. Throws DatabaseException.
    bool step();
    void reset();

    int columnCount() const;
    QString columnName(int column) const;
    int columnIndex(const QString &name) const; // -1 when absent; ignores case
    bool isNull(int column) const;
    QString text(int column) const;
    QString text(const QString &name) const;
    // Raw UTF-8 bytes of a column, valid until the next step; for fast loaders.
    const char *rawText(int column, int *size) const;

private:
    friend class Database;
    Statement(Database *db, sqlite3_stmt *stmt, QString sql);
    void check(int rc) const;

    Database *db_ = nullptr;
    sqlite3_stmt *stmt_ = nullptr;
    QString sql_;
};

// Stored UTF-8 as text, byte for byte: a leading U+FEFF is kept, where
// QString::fromUtf8 would drop it and a key starting with one would come
// back changed.
QString storedText(const char *data, qsizetype size);

// A connection to an encrypted database file.
class Database {
public:
    Database();
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    void setFile(const QString &path) { path_ = path; }
    const QString &file() const { return path_; }
    // The key lives in one wiped buffer for as long as the connection has it.
    void setKey(const QByteArray &key) { key_.assign(key); }
    void setKey(const SecretBytes &key) { key_ = key; }
    // A plain copy, which its holder wipes; secretKey() copies into a wiped buffer.
    QByteArray key() const { return key_.toByteArray(); }
    const SecretBytes &secretKey() const { return key_; }
    // Opens files read-only from the next connect() on.
    void setReadOnly(bool readOnly) { readOnly_ = readOnly; }
    // A read-only connection to a file with a write-ahead log makes the log
    // and its index when nobody has them open, and cannot remove them: with
    // this set, close() lets SQLite remove them, through a connection that
    // never writes, when no other connection has the file open by then.
    void setTidyLogOnClose(bool tidy) { tidyLog_ = tidy; }
    // How long a statement waits for another connection's lock before
    // failing as busy; 0 fails at once. Kept across reconnects; set it
    // before connecting, once. By default a connection waits out another's
    // commit or a reader of a file still on the rollback journal.
    static constexpr int kDefaultBusyTimeoutMs = 10000;
    void setBusyTimeout(int ms);
    int busyTimeout() const { return busyTimeoutMs_; }
    // Or decides itself, as sqlite3_busy_handler describes: called with the
    // number of earlier calls for the same lock, nonzero to try again.
    using BusyHandler = int (*)(void *context, int attempts);
    void setBusyHandler(BusyHandler handler, void *context);

    // Creates a new file, readable by its owner only, and opens it; false
    // when that is impossible, and then no file is left behind.
    bool createFile();
    // Opens an existing file and proves the key by reading from it.
    void connect();
    bool isOpen() const { return db_ != nullptr; }
    void close();

    // Encrypts the whole file under another key in one transaction and opens
    // it afresh. True when the file now opens with the new key; false when it
    // still has the old one (the re-key failed and was rolled back), and the
    // connection is then open with the old key again. Raises when the file
    // opens with neither.
    bool rekey(const QByteArray &newKey);

    // Runs one or more statements. With values, the text must be one statement.
    void execute(const QString &sql, const QStringList &values = {});
    Statement prepare(const QString &sql);

    // Throws the connection's last error, naming `sql` as the failing statement.
    [[noreturn]] void raise(int rc, const QString &sql = {}) const;
    sqlite3 *handle() const { return db_; }
    qint64 changes() const;

private:
    void applyKey(const SecretBytes &key);
    void applyBusy();
    void closeConnection(bool tidyLog);

    QString path_;
    SecretBytes key_;
    bool readOnly_ = false;
    bool tidyLog_ = false;
    int busyTimeoutMs_ = kDefaultBusyTimeoutMs;
    BusyHandler busyHandler_ = nullptr;
    void *busyContext_ = nullptr;
    sqlite3 *db_ = nullptr;
};

// Rolls back unless committed. Nested use is not supported.
class Transaction {
public:
    // Immediate takes the file's write lock at once; deferred takes locks
    // only as its statements need them, so one that writes only temporary
    // tables takes none on the file.
    enum class Lock { Immediate, Deferred };
    explicit Transaction(Database &db, Lock lock = Lock::Immediate);
    ~Transaction();
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;

    void commit();
    void rollback();
    bool active() const { return active_; }

private:
    Database &db_;
    bool active_ = false;
};

} // namespace dw
