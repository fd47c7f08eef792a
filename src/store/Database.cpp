#include "store/Database.h"

#include "base/Errors.h"
#include "store/PrivateFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <cstring>
#include <mutex>
#include <openssl/evp.h>
#include <optional>
#include <sqlite3.h>
#include <utility>

namespace dw {

namespace {

// A file that was never opened can still be "opened" by SQLite; reading the
// schema is what proves the key, and what fails on a damaged file.
constexpr const char *kProbe = "SELECT count(*) FROM sqlite_master;";
// Temporary tables (a refresh stages its rows in them) and sorts stay in
// memory: the key encrypts only the database file itself.
constexpr const char *kTempInMemory = "PRAGMA temp_store = MEMORY;";

// SQLCipher derives the page key from a passphrase on every connection, a
// PBKDF2 run of tens of milliseconds; at start-up the program opens three
// connections to its file. The key is derived once per file salt and
// passphrase and handed to the later connections as a raw key, which
// SQLCipher takes as it is. The file and its cipher settings stay as they
// are: a raw key that does not open the file falls back to the passphrase.
constexpr int kSaltBytes = 16;
constexpr int kRawKeyBytes = 32;

struct DerivedKey {
    QByteArray salt;
    SecretBytes passphrase;
    SecretBytes keyText; // x'…', as sqlite3_key takes a raw key
};
std::mutex g_derivedMutex;
std::optional<DerivedKey> g_derived;

// A raw key is given as x'…' already; anything else is a passphrase.
bool isPassphrase(const SecretBytes &key)
{
    return key.size() >= 2 && !(key.constData()[0] == 'x' && key.constData()[1] == '\'');
}

// The salt SQLCipher keeps in the file's first bytes; empty for a file that
// is missing, too short, or not encrypted.
QByteArray fileSalt(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray salt = file.read(kSaltBytes);
    if (salt.size() != kSaltBytes || salt.startsWith("SQLite format 3"))
        return {};
    return salt;
}

// The digest and rounds this SQLCipher derives keys with, asked of the
// library itself; null for a version whose derivation is not known here.
const EVP_MD *kdfDigest(sqlite3 *db, int *rounds)
{
    auto ask = [db](const char *pragma) {
        QByteArray value;
        sqlite3_exec(
            db, pragma,
            [](void *out, int n, char **values, char **) {
                if (n > 0 && values[0])
                    *static_cast<QByteArray *>(out) = values[0];
                return 0;
            },
            &value, nullptr);
        return value;
    };
    const QByteArray version = ask("PRAGMA cipher_version;");
    *rounds = ask("PRAGMA cipher_default_kdf_iter;").toInt();
    if (*rounds <= 0)
        return nullptr;
    if (version.startsWith("3."))
        return EVP_sha1();
    if (version.startsWith("4.")) {
        const QByteArray algorithm = ask("PRAGMA cipher_default_kdf_algorithm;");
        if (algorithm == "PBKDF2_HMAC_SHA512")
            return EVP_sha512();
        if (algorithm == "PBKDF2_HMAC_SHA256")
            return EVP_sha256();
        if (algorithm == "PBKDF2_HMAC_SHA1")
            return EVP_sha1();
    }
    return nullptr;
}

// The raw key text for `passphrase` on the file at `path`, derived now or
// earlier; empty when there is none to give (a new file, a raw key, an
// unknown derivation). `db` is a connection to the file not yet keyed.
SecretBytes rawKeyFor(sqlite3 *db, const QString &path, const SecretBytes &passphrase, bool derive)
{
    if (!isPassphrase(passphrase))
        return {};
    const QByteArray salt = fileSalt(path);
    if (salt.isEmpty())
        return {};
    {
        std::lock_guard lock(g_derivedMutex);
        if (g_derived && g_derived->salt == salt && g_derived->passphrase == passphrase)
            return g_derived->keyText;
    }
    int rounds = 0;
    const EVP_MD *digest = derive && db ? kdfDigest(db, &rounds) : nullptr;
    if (!digest)
        return {};
    unsigned char key[kRawKeyBytes];
    if (PKCS5_PBKDF2_HMAC(passphrase.constData(), int(passphrase.size()),
                          reinterpret_cast<const unsigned char *>(salt.constData()), int(salt.size()), rounds, digest,
                          kRawKeyBytes, key) != 1)
        return {};
    static const char digits[] = "0123456789abcdef";
    char text[3 + 2 * kRawKeyBytes];
    char *out = text;
    *out++ = 'x';
    *out++ = '\'';
    for (const unsigned char c : key) {
        *out++ = digits[c >> 4];
        *out++ = digits[c & 0xf];
    }
    *out = '\'';
    SecretBytes keyText;
    keyText.assign(text, qsizetype(sizeof text));
    OPENSSL_cleanse(key, sizeof key);
    OPENSSL_cleanse(text, sizeof text);
    std::lock_guard lock(g_derivedMutex);
    g_derived = DerivedKey{salt, passphrase, keyText};
    return keyText;
}

void forgetRawKey(const SecretBytes &keyText)
{
    std::lock_guard lock(g_derivedMutex);
    if (g_derived && g_derived->keyText == keyText)
        g_derived.reset();
}

} // namespace

QString storedText(const char *data, qsizetype size)
{
    if (size >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0) {
        QStringDecoder decoder(QStringDecoder::Utf8,
                               QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
        return decoder.decode(QByteArrayView(data, size));
    }
    return QString::fromUtf8(data, size);
}
Statement::Statement(Database *db, sqlite3_stmt *stmt, QString sql)
    : db_(db), stmt_(stmt), sql_(std::move(sql))
{
}

Statement::Statement(Statement &&other) noexcept
    : db_(std::exchange(other.db_, nullptr))
    , stmt_(std::exchange(other.stmt_, nullptr))
    , sql_(std::move(other.sql_))
{
}

Statement &Statement::operator=(Statement &&other) noexcept
{
    if (this != &other) {
        if (stmt_)
            sqlite3_finalize(stmt_);
        db_ = std::exchange(other.db_, nullptr);
        stmt_ = std::exchange(other.stmt_, nullptr);
        sql_ = std::move(other.sql_);
    }
    return *this;
}

Statement::~Statement()
{
    if (stmt_)
        sqlite3_finalize(stmt_);
}

void Statement::check(int rc) const
{
    if (rc != SQLITE_OK)
        db_->raise(rc, sql_);
}

Statement &Statement::bind(int index, const QString &value)
{
    if (value.isNull())
        return bindNull(index);
    const QByteArray utf8 = value.toUtf8();
    check(sqlite3_bind_text(stmt_, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT));
    return *this;
}

Statement &Statement::bindNull(int index)
{
    check(sqlite3_bind_null(stmt_, index));
    return *this;
}

Statement &Statement::bindText(int index, const char *utf8, qint64 size)
{
    check(sqlite3_bind_text64(stmt_, index, utf8, sqlite3_uint64(size), SQLITE_TRANSIENT, SQLITE_UTF8));
    return *this;
}

Statement &Statement::bindBlob(int index, const void *data, qint64 size)
{
    check(sqlite3_bind_blob64(stmt_, index, data, sqlite3_uint64(size), SQLITE_TRANSIENT));
    return *this;
}

Statement &Statement::bindAll(const QStringList &values)
{
    for (int i = 0; i < values.size(); ++i)
        bind(i + 1, values.at(i));
    return *this;
}

void Statement::clearBindings()
{
    sqlite3_clear_bindings(stmt_);
}

bool Statement::step()
{
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // Leave the statement reusable after a failure.
    sqlite3_reset(stmt_);
    db_->raise(rc, sql_);
}

void Statement::reset()
{
    sqlite3_reset(stmt_);
}

int Statement::columnCount() const
{
    return sqlite3_column_count(stmt_);
}

QString Statement::columnName(int column) const
{
    return QString::fromUtf8(sqlite3_column_name(stmt_, column));
}

int Statement::columnIndex(const QString &name) const
{
    const int n = columnCount();
    for (int i = 0; i < n; ++i) {
        if (columnName(i).compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

bool Statement::isNull(int column) const
{
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

QString Statement::text(int column) const
{
    if (column < 0 || isNull(column))
        return QString();
    const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(stmt_, column));
    return storedText(data, sqlite3_column_bytes(stmt_, column));
}

QString Statement::text(const QString &name) const
{
    return text(columnIndex(name));
}

const char *Statement::rawText(int column, int *size) const
{
    const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(stmt_, column));
    *size = sqlite3_column_bytes(stmt_, column);
    return data;
}

Database::Database() = default;

Database::~Database()
{
    close();
}

void Database::close()
{
    closeConnection(tidyLog_);
}

void Database::closeConnection(bool tidyLog)
{
    if (!db_)
        return;
    sqlite3_close_v2(db_);
    db_ = nullptr;
    if (!tidyLog || QFileInfo(path_ + QStringLiteral("-wal")).size() != 0)
        return;
    // The last connection to close removes an empty log and its index
    // without writing the file; one that cannot lock the file alone (the
    // program has it open) leaves both.
    const QByteArray name = path_.toUtf8();
    sqlite3 *tidy = nullptr;
    const SecretBytes raw = rawKeyFor(nullptr, path_, key_, false);
    const SecretBytes &key = raw.isEmpty() ? key_ : raw;
    if (sqlite3_open_v2(name.constData(), &tidy, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
        (key.isEmpty() || sqlite3_key(tidy, key.constData(), int(key.size())) == SQLITE_OK))
        sqlite3_exec(tidy, "PRAGMA query_only = ON; SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr);
    sqlite3_close_v2(tidy);
}

void Database::setBusyTimeout(int ms)
{
    busyTimeoutMs_ = ms;
    busyHandler_ = nullptr;
    busyContext_ = nullptr;
    applyBusy();
}

void Database::setBusyHandler(BusyHandler handler, void *context)
{
    busyHandler_ = handler;
    busyContext_ = context;
    applyBusy();
}

void Database::applyBusy()
{
    if (!db_)
        return;
    if (busyHandler_)
        sqlite3_busy_handler(db_, busyHandler_, busyContext_);
    else
        sqlite3_busy_timeout(db_, busyTimeoutMs_);
}

void Database::raise(int rc, const QString &sql) const
{
    const int ext = db_ ? sqlite3_extended_errcode(db_) : rc;
    QString msg = db_ ? QString::fromUtf8(sqlite3_errmsg(db_)) : QString::fromUtf8(sqlite3_errstr(rc));
    throw DatabaseException(msg, ext ? ext : rc, sql);
}

void Database::applyKey(const SecretBytes &key)
{
    if (key.isEmpty())
        return;
    const int rc = sqlite3_key(db_, key.constData(), int(key.size()));
    if (rc != SQLITE_OK)
        raise(rc);
}

bool Database::createFile()
{
    close();
    if (QFileInfo::exists(path_))
        return false;
    const QByteArray name = path_.toUtf8();
    sqlite3 *db = nullptr;
    const int rc = sqlite3_open_v2(name.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        if (db)
            sqlite3_close_v2(db);
        removeDatabaseFiles(path_);
        return false;
    }
    db_ = db;
    // Still empty: private before the first page is written, and the journal
    // SQLite creates later takes the file's mode.
    tightenPrivateFile(path_);
    sqlite3_extended_result_codes(db_, 1);
    applyBusy();
    try {
        applyKey(key_);
        execute(QString::fromLatin1(kProbe));
        execute(QString::fromLatin1(kTempInMemory));
    } catch (const DatabaseException &) {
        close();
        removeDatabaseFiles(path_);
        return false;
    }
    return true;
}

void Database::connect()
{
    close();
    const QByteArray name = path_.toUtf8();
    // At most two tries: the key derived for this file's salt, then the
    // passphrase as it is, should the derived key not open the file.
    for (int attempt = 0;; ++attempt) {
        sqlite3 *db = nullptr;
        const int rc =
            sqlite3_open_v2(name.constData(), &db, readOnly_ ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE, nullptr);
        db_ = db;
        // A connection that failed never tidies: it proved nothing about the file.
        if (rc != SQLITE_OK) {
            try {
                raise(rc);
            } catch (...) {
                closeConnection(false);
                throw;
            }
        }
        sqlite3_extended_result_codes(db_, 1);
        applyBusy();
        const SecretBytes raw = attempt == 0 ? rawKeyFor(db_, path_, key_, true) : SecretBytes();
        try {
            applyKey(raw.isEmpty() ? key_ : raw);
            execute(QString::fromLatin1(kProbe));
            execute(QString::fromLatin1(kTempInMemory));
            return;
        } catch (const DatabaseException &e) {
            closeConnection(false);
            // Only a key that does not fit is tried again.
            if (raw.isEmpty() || (e.code() & 0xff) != SQLITE_NOTADB)
                throw;
            forgetRawKey(raw);
        } catch (...) {
            closeConnection(false);
            throw;
        }
    }
}

bool Database::rekey(const QByteArray &newKey)
{
    if (!db_)
        throw DatabaseException(QStringLiteral("The database is not open"), SQLITE_MISUSE);
    const SecretBytes oldKey = key_;
    const SecretBytes wanted(newKey);
    // The re-key runs in one transaction: a failure or a crash leaves the file
    // under the old key. The connection's cipher state is not to be trusted
    // afterwards, so a fresh connection proves which key the file has now,
    // trying first the one the result code names.
    const bool done = sqlite3_rekey(db_, wanted.constData(), int(wanted.size())) == SQLITE_OK;
    close();
    const SecretBytes &likely = done ? wanted : oldKey;
    const SecretBytes &other = done ? oldKey : wanted;
    key_ = likely;
    try {
        connect();
        return done;
    } catch (const DatabaseException &) {
    }
    key_ = other;
    try {
        connect();
    } catch (const DatabaseException &) {
        key_ = oldKey;
        throw;
    }
    return !done;
}

void Database::execute(const QString &sql, const QStringList &values)
{
    if (!db_)
        throw DatabaseException(QStringLiteral("The database is not open"), SQLITE_MISUSE, sql);
    if (values.isEmpty()) {
        char *err = nullptr;
        const int rc = sqlite3_exec(db_, sql.toUtf8().constData(), nullptr, nullptr, &err);
        if (err)
            sqlite3_free(err);
        if (rc != SQLITE_OK)
            raise(rc, sql);
        return;
    }
    Statement st = prepare(sql);
    st.bindAll(values);
    while (st.step()) {
    }
}

Statement Database::prepare(const QString &sql)
{
    if (!db_)
        throw DatabaseException(QStringLiteral("The database is not open"), SQLITE_MISUSE, sql);
    const QByteArray utf8 = sql.toUtf8();
    sqlite3_stmt *stmt = nullptr;
    const int rc = sqlite3_prepare_v2(db_, utf8.constData(), int(utf8.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        if (stmt)
            sqlite3_finalize(stmt);
        raise(rc, sql);
    }
    return Statement(this, stmt, sql);
}

qint64 Database::changes() const
{
    return db_ ? sqlite3_changes(db_) : 0;
}

Transaction::Transaction(Database &db, Lock lock) : db_(db)
{
    db_.execute(lock == Lock::Immediate ? QStringLiteral("BEGIN IMMEDIATE;") : QStringLiteral("BEGIN;"));
    active_ = true;
}

Transaction::~Transaction()
{
    if (active_) {
        try {
            rollback();
        } catch (...) {
            // A failed rollback leaves SQLite to undo the journal on next open.
        }
    }
}

void Transaction::commit()
{
    db_.execute(QStringLiteral("COMMIT;"));
    active_ = false;
}

void Transaction::rollback()
{
    active_ = false;
    if (db_.isOpen() && !sqlite3_get_autocommit(db_.handle()))
        db_.execute(QStringLiteral("ROLLBACK;"));
}

} // namespace dw
