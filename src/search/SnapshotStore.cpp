#include "search/SnapshotStore.h"

#include "search/TextFolder.h"
#include "search/TwoCores.h"
#include "store/Database.h"
#include "store/Directory.h"
#include "store/DirectoryTag.h"

#include <QHash>
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <sqlite3.h>
#include <thread>
#include <zstd.h>

namespace dw::search {

namespace {

// Row 0 holds the header, rows 1… the chunks in order.
const QString kCreate = QStringLiteral(
    "CREATE TABLE IF NOT EXISTS search_snapshot ( id INTEGER PRIMARY KEY, tag TEXT NOT NULL, data BLOB NOT NULL )");
// Another saved form has another magic: one saved by an older version is
// rebuilt.
constexpr uint64_t kHeaderMagic = 0x3230'4B4E'4843'5744ull; // "DWCHNK02"
constexpr size_t kChunkBytes = size_t(4) << 20;
// Fast to write at refresh, and still several times smaller to read.
constexpr int kLevel = 3;

struct Header {
    uint64_t magic = kHeaderMagic;
    uint64_t rawBytes = 0;
    uint64_t chunks = 0;
    uint64_t chunkBytes = kChunkBytes;
};

bool hasTable(Database &db)
{
    Statement st = db.prepare(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?"));
    st.bind(1, QStringLiteral("search_snapshot"));
    return st.step();
}

// The rows' tag, and the process generation it was last seen at, per file:
// a generation that moved on while the tag stayed means the rows changed
// here without a new tag (a program that writes rows itself), so the saved
// snapshot cannot be trusted.
std::mutex g_seenMutex;
QHash<QString, std::pair<QByteArray, unsigned>> g_seen;

bool changedWithoutTag(const QString &file, const QByteArray &tag, unsigned generation)
{
    std::lock_guard lock(g_seenMutex);
    const auto it = g_seen.constFind(file);
    return it != g_seen.constEnd() && it->first == tag && it->second != generation;
}

void remember(const QString &file, const QByteArray &tag, unsigned generation)
{
    std::lock_guard lock(g_seenMutex);
    g_seen.insert(file, {tag, generation});
}

// Each chunk carries the rows' tag and the folding it was built with: a
// snapshot folded by another version of the folding is stale too.
QString stampOf(const QByteArray &tag)
{
    return QString::fromLatin1(tag) + u'|' + QString::fromStdString(TextFolder::version());
}

} // namespace

namespace snapshotstore {

Frames compress(const Snapshot &snapshot)
{
    const std::string_view bytes = snapshot.bytes();
    Frames out;
    out.rawBytes = bytes.size();
    out.frames.resize((bytes.size() + kChunkBytes - 1) / kChunkBytes);
    std::vector<std::string> &frames = out.frames;
    const auto offsets = snapshot.offsetSections();
    onTwoCores([&](int half) {
        std::string differences;
        ZSTD_CCtx *cx = ZSTD_createCCtx();
        if (!cx)
            throw std::bad_alloc();
        ZSTD_CCtx_setParameter(cx, ZSTD_c_compressionLevel, kLevel);
        ZSTD_CCtx_setParameter(cx, ZSTD_c_checksumFlag, 1);
        // Each frame keeps only its compressed bytes, not room for the worst case.
        std::string scratch(ZSTD_compressBound(kChunkBytes), '\0');
        for (size_t c = size_t(half); c < frames.size(); c += 2) {
            const size_t from = c * kChunkBytes, size = std::min(kChunkBytes, bytes.size() - from);
            const char *chunk = bytes.data() + from;
            // Offsets saved as differences; sections and chunks both start
            // on 8 bytes, so no offset straddles two chunks.
            for (const auto &[off, length] : offsets) {
                const size_t a = std::max(off, from), b = std::min(off + length, from + size);
                if (a >= b)
                    continue;
                if (chunk != differences.data())
                    chunk = differences.assign(chunk, size).data();
                for (size_t at = a; at < b; at += 4) {
                    uint32_t value = 0, before = 0;
                    std::memcpy(&value, bytes.data() + at, 4);
                    if (at > off)
                        std::memcpy(&before, bytes.data() + at - 4, 4);
                    value -= before;
                    std::memcpy(differences.data() + (at - from), &value, 4);
                }
            }
            const size_t n = ZSTD_compress2(cx, scratch.data(), scratch.size(), chunk, size);
            if (ZSTD_isError(n)) {
                ZSTD_freeCCtx(cx);
                throw std::runtime_error(ZSTD_getErrorName(n));
            }
            frames[c].assign(scratch.data(), n);
        }
        ZSTD_freeCCtx(cx);
    });
    return out;
}

void store(Database &db, const Frames &frames, const QByteArray &tag)
{
    Header header;
    header.rawBytes = frames.rawBytes;
    header.chunks = frames.frames.size();
    const QString tagText = stampOf(tag);
    db.execute(kCreate);
    db.execute(QStringLiteral("DELETE FROM search_snapshot"));
    Statement insert = db.prepare(QStringLiteral("INSERT INTO search_snapshot (id, tag, data) VALUES (?, ?, ?)"));
    insert.bind(1, QStringLiteral("0")).bind(2, tagText).bindBlob(3, &header, sizeof header);
    insert.step();
    for (size_t c = 0; c < frames.frames.size(); ++c) {
        insert.reset();
        insert.bind(1, QString::number(c + 1))
            .bind(2, tagText)
            .bindBlob(3, frames.frames[c].data(), qint64(frames.frames[c].size()));
        insert.step();
    }
}

QByteArray write(Database &db, const Snapshot &snapshot, QByteArray tag)
{
    const Frames frames = compress(snapshot);
    Transaction t(db);
    if (tag.isEmpty())
        tag = writeDirectoryTag(db);
    store(db, frames, tag);
    t.commit();
    return tag;
}

std::shared_ptr<const Snapshot> read(Database &db, const QByteArray &tag)
{
    if (tag.isEmpty() || !hasTable(db))
        return nullptr;
    {
        // Every chunk must carry the rows' tag.
        Statement st = db.prepare(QStringLiteral("SELECT count(*), sum(tag = ?) FROM search_snapshot"));
        st.bind(1, stampOf(tag));
        if (!st.step() || st.text(0).isEmpty() || st.text(0) != st.text(1))
            return nullptr;
    }
    // Blobs are read whole, without copying them through a statement.
    auto readBlob = [&](int64_t id, std::string &out) {
        sqlite3_blob *blob = nullptr;
        int rc = sqlite3_blob_open(db.handle(), "main", "search_snapshot", "data", id, 0, &blob);
        if (rc == SQLITE_ERROR) {
            sqlite3_blob_close(blob);
            return false; // no such row
        }
        if (rc != SQLITE_OK) {
            sqlite3_blob_close(blob);
            db.raise(rc);
        }
        out.resize(size_t(sqlite3_blob_bytes(blob)));
        rc = sqlite3_blob_read(blob, out.data(), int(out.size()), 0);
        sqlite3_blob_close(blob);
        if (rc != SQLITE_OK)
            db.raise(rc);
        return true;
    };
    std::string headerBytes;
    if (!readBlob(0, headerBytes) || headerBytes.size() != sizeof(Header))
        return nullptr;
    Header header;
    std::memcpy(&header, headerBytes.data(), sizeof header);
    if (header.magic != kHeaderMagic || header.chunkBytes != kChunkBytes ||
        header.chunks != (header.rawBytes + kChunkBytes - 1) / kChunkBytes || header.rawBytes % 8 ||
        header.rawBytes > (uint64_t(1) << 40))
        return nullptr;
    // Chunks are decompressed on the other core as they are read, and on
    // both once the reading is done.
    std::vector<std::string> frames(header.chunks);
    std::unique_ptr<uint64_t[]> words;
    try {
        words = Snapshot::allocate(header.rawBytes);
    } catch (const std::bad_alloc &) {
        return nullptr; // a header that claims more than there can be
    }
    char *out = reinterpret_cast<char *>(words.get());
    std::mutex mutex;
    std::condition_variable more;
    size_t read = 0;      // chunks read so far, under `mutex`
    bool stopped = false; // the reading failed or found the snapshot broken
    std::atomic<size_t> next{0};
    std::atomic<bool> whole{true};
    auto decompress = [&] {
        for (;;) {
            const size_t c = next.fetch_add(1);
            if (c >= frames.size() || !whole)
                return;
            {
                std::unique_lock lock(mutex);
                more.wait(lock, [&] { return stopped || read > c; });
                if (stopped)
                    return;
            }
            const size_t from = c * kChunkBytes, size = std::min<size_t>(kChunkBytes, header.rawBytes - from);
            // The frame's checksum is checked as it is decompressed.
            const size_t n = ZSTD_decompress(out + from, size, frames[c].data(), frames[c].size());
            if (ZSTD_isError(n) || n != size)
                whole = false;
            std::string().swap(frames[c]);
        }
    };
    auto stop = [&] {
        {
            std::lock_guard lock(mutex);
            stopped = true;
        }
        more.notify_all();
    };
    std::thread helper;
    try {
        helper = std::thread(decompress);
    } catch (const std::system_error &) {
        // No thread to spare: every chunk is decompressed here, after reading.
    }
    const JoinOnExit join{helper};
    try {
        for (size_t c = 0; c < frames.size(); ++c) {
            if (!readBlob(int64_t(c + 1), frames[c])) {
                stop();
                return nullptr;
            }
            {
                std::lock_guard lock(mutex);
                read = c + 1;
            }
            more.notify_one();
        }
    } catch (...) {
        stop();
        throw;
    }
    decompress();
    if (helper.joinable())
        helper.join();
    if (!whole)
        return nullptr;
    try {
        Snapshot::offsetsFromDifferences(words.get(), header.rawBytes);
        return Snapshot::fromBytes(std::move(words), header.rawBytes);
    } catch (const std::runtime_error &) {
        return nullptr;
    }
}

} // namespace snapshotstore

namespace {

// A read transaction that ends when it goes out of scope: the tag and what
// is read with it come from one state of the file.
class ReadState {
public:
    explicit ReadState(Database &db)
        : db_(db)
    {
        if (db.isOpen() && sqlite3_get_autocommit(db.handle())) {
            db.execute(QStringLiteral("BEGIN;"));
            began_ = true;
        }
    }
    ~ReadState() { end(); }
    void end() noexcept
    {
        if (!began_)
            return;
        began_ = false;
        try {
            db_.execute(QStringLiteral("COMMIT;"));
        } catch (const DatabaseException &) {
            sqlite3_exec(db_.handle(), "ROLLBACK;", nullptr, nullptr, nullptr);
        }
    }

private:
    Database &db_;
    bool began_ = false;
};

} // namespace

LoadedSnapshot loadSnapshot(Database &db, unsigned generation, const std::atomic<bool> *stop, Directory *owner)
{
    LoadedSnapshot out;
    const QString file = db.file();
    const bool mayRenew = owner && db.isOpen() && sqlite3_db_readonly(db.handle(), "main") == 0;
    for (int attempt = 0;; ++attempt) {
        QByteArray tag;
        SnapshotRows rows;
        {
            ReadState state(db);
            try {
                tag = readDirectoryTag(db);
                const bool stale = tag.isEmpty() || changedWithoutTag(file, tag, generation);
                if (!stale)
                    out.snapshot = snapshotstore::read(db, tag);
                if (out.snapshot) {
                    out.fromSaved = true;
                    out.tag = tag;
                    remember(file, tag, generation);
                    return out;
                }
                if (stale && mayRenew && attempt == 0) {
                    // The rows may have changed without a tag: a new one
                    // first, so that what is built can be saved under it.
                    state.end();
                    if (owner->renewTag(tag, stop).isEmpty() && stop && stop->load())
                        return out;
                    continue;
                }
                if (stale)
                    tag.clear(); // built, never saved
            } catch (const DatabaseException &e) {
                // A page SQLCipher refuses is reported as the search meeting
                // it, and the file is left as it is; the rows still answer
                // meanwhile.
                // After a damaged page the connection refuses every read
                // until its read transaction ends: the rows get one of their own.
                state.end();
                ReadState again(db);
                try {
                    readRows(db, rows, stop, &out.failures);
                } catch (const SnapshotRows::Stopped &) {
                    return out;
                }
                again.end();
                out.snapshot = rows.build(stop);
                // Reported once: rows that fail alike say it already.
                const bool peopleFailed =
                    std::any_of(out.failures.begin(), out.failures.end(),
                                [](const TableFailure &f) { return f.table == TableKind::People; });
                if (!peopleFailed)
                    out.failures.insert(out.failures.begin(), {TableKind::People, e});
                return out;
            }
            // The rows are copied inside the read; ordering them comes after,
            // so a writer on a rollback journal waits only for the copy.
            try {
                readRows(db, rows, stop, &out.failures);
            } catch (const SnapshotRows::Stopped &) {
                return out;
            }
        }
        out.snapshot = rows.build(stop);
        if (!out.snapshot || !out.failures.empty())
            return out;
        remember(file, tag, generation);
        out.tag = tag;
        if (mayRenew && !tag.isEmpty())
            owner->saveSnapshot(out.snapshot, tag);
        return out;
    }
}

void saveSnapshot(Database &db)
{
    try {
        const auto snapshot = buildSnapshot(db);
        if (!snapshot)
            return;
        snapshotstore::write(db, *snapshot, readDirectoryTag(db));
    } catch (const std::exception &) {
        // The next start rebuilds a missing or stale snapshot.
    }
}

} // namespace dw::search
