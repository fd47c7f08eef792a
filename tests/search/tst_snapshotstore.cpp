/*
 * Checks that a search snapshot saved into the database gives the same results as one built
 * straight from the rows, and that a missing, damaged or stale saved copy is rebuilt quietly and
 * written back. Each test makes a fresh database file in the temporary directory through
 * directory(), which fills it with a few people, courses and a class and writes the directory tag.
 * Results are compared as text through everySearch() and fromRows(), which run the same grid of
 * texts, segments and matching modes. Lower-level tests read the store directly, and a read-only
 * connection must leave the file's bytes unchanged.
 */
#include "search/SearchEngine.h"
#include "search/SnapshotBuilder.h"
#include "search/SnapshotStore.h"
#include "store/CacheGeneration.h"
#include "store/Database.h"
#include "store/DirectoryTag.h"
#include "store/Schema.h"
#include "support/TestUtil.h"

#include <QTemporaryDir>
#include <QtTest>

using dw::search::SearchEngine;
using dw::search::SearchResults;

namespace {

// A null text, a surname prefix, a single letter, a letter beyond ASCII, an underscore and a text
// matching nothing.
const QStringList kTexts = {QString(), QStringLiteral("smi"), QStringLiteral("a"), QStringLiteral("lee"),
                            QStringLiteral("ö"), QStringLiteral("a_b"), QStringLiteral("zz")};

// Every row of every search as id and shown texts, in order.
QStringList rowsOf(const SearchResults &r)
{
    QStringList out;
    // One line per row: record id, then the first four text columns, joined with '|'.
    for (int i = 0; i < r.size(); ++i)
        out << QStringLiteral("%1|%2|%3|%4|%5")
                   .arg(r.recordId(i))
                   .arg(r.text(i, 0), r.text(i, 1), r.text(i, 2), r.text(i, 3));
    return out;
}

QStringList everySearch(SearchEngine &engine)
{
    QStringList out;
    for (const QString &text : kTexts) {
        for (int segment = 0; segment < dw::search::SegmentCount; ++segment) {
            for (const auto m : {dw::search::Matching::Exact, dw::search::Matching::Forgiving})
                out << rowsOf(engine.search(text, segment, m)) << QStringLiteral("--");
        }
    }
    return out;
}

} // namespace

class TstSnapshotStore : public QObject {
    Q_OBJECT
private:
    QTemporaryDir dir_;
    // Numbers the files db1, db2, ... so each call gets a new database.
    int files_ = 0;

    std::unique_ptr<dw::Database> directory()
    {
        auto db = std::make_unique<dw::Database>();
        db->setFile(dir_.filePath(QStringLiteral("db%1.sqlite").arg(++files_)));
        db->setKey("snapshot test key");
        if (!db->createFile())
            qFatal("cannot create the test database");
        db->execute(dw::schemaScript());
        // Covers a null last name, a null display string, names beyond ASCII and a last name with
        // an underscore.
        const char *people[][5] = {{"1", "Ann", "Lee", "students", "Ann Lee (Grade 9)"},
                                   {"2", "Bo", "Smith", "parents", "Bo Smith"},
                                   {"3", "Zoë", "Smithson", "facstaff", "Zoë Smithson"},
                                   {"4", "Ann", nullptr, "alumni", "Ann"},
                                   {"5", "Øla", "a_b", "students", nullptr}};
        dw::Transaction tx(*db);
        for (const auto &p : people) {
            db->execute(QStringLiteral("INSERT INTO people (person_pk, first_name, last_name, role, "
                                       "display_string) VALUES (?, ?, ?, ?, ?)"),
                        {QString::fromUtf8(p[0]), QString::fromUtf8(p[1]),
                         p[2] ? QString::fromUtf8(p[2]) : QString(), QString::fromUtf8(p[3]),
                         p[4] ? QString::fromUtf8(p[4]) : QString()});
        }
        db->execute(QStringLiteral("INSERT INTO courses (internal_course_id, course_id, display_string) "
                                   "VALUES ('10', 'M1', 'Algebra'), ('11', 'A1', 'Art of Smithing')"));
        db->execute(QStringLiteral("INSERT INTO classes (class_pk, description, display_string) "
                                   "VALUES ('20', 'Lee class', 'Lee, Algebra A')"));
        // The tag is written inside the transaction, so it is committed together with the rows.
        dw::writeDirectoryTag(*db);
        tx.commit();
        dw::bumpCacheGeneration();
        return db;
    }

    // What the rows themselves give, never read from a saved snapshot.
    static QStringList fromRows(dw::Database &db)
    {
        QStringList out;
        // Built from the rows each time, bypassing the store.
        const auto snapshot = dw::search::buildSnapshot(db);
        for (const QString &text : kTexts) {
            for (int segment = 0; segment < dw::search::SegmentCount; ++segment) {
                for (const auto m : {dw::search::Matching::Exact, dw::search::Matching::Forgiving}) {
                    // A limit of 50000 is well above the rows of this database.
                    const dw::search::Query q(text, m, 50000);
                    dw::search::Match match = dw::search::searchSnapshot(*snapshot, q, segment, nullptr);
                    // Wrapped as a SearchResults so rowsOf reads it the same way it reads the
                    // engine's results.
                    SearchResults r;
                    r.snapshot = snapshot;
                    r.rows = std::move(match.rows);
                    r.people = match.people;
                    r.courses = match.courses;
                    out << rowsOf(r) << QStringLiteral("--");
                }
            }
        }
        return out;
    }

private Q_SLOTS:
    void savedByTheRefreshIsReadAtStartUp()
    {
        auto db = directory();
        // Saved before the engine exists, so warmUp finds it.
        dw::search::saveSnapshot(*db);
        // Collects reports; a valid saved snapshot must produce none.
        testutil::ReportSink sink;
        SearchEngine engine(*db);
        engine.warmUp();
        QVERIFY(engine.isCurrent());
        QVERIFY(engine.loadedFromSaved());
        QCOMPARE(everySearch(engine), fromRows(*db));
        // Equals the five rows of the people table.
        QCOMPARE(engine.cachedRecordCount(), 5);
        QVERIFY(sink.reports.isEmpty());
    }

    void damagedOrStaleSnapshotIsRebuiltSilently_data()
    {
        QTest::addColumn<QString>("damage");
        // "none" skips saving, so no snapshot exists at all.
        QTest::newRow("never saved") << "none";
        QTest::newRow("table missing") << "DROP TABLE search_snapshot";
        QTest::newRow("rows changed under another tag") << "tag";
        QTest::newRow("tag table missing") << "DROP TABLE directory_tag";
        QTest::newRow("byte flipped in a chunk") << "flip";
        QTest::newRow("chunk truncated") << "UPDATE search_snapshot SET data = substr(data, 1, length(data) / 2) "
                                            "WHERE id = 1";
        QTest::newRow("chunk missing") << "DELETE FROM search_snapshot WHERE id = 1";
        QTest::newRow("header damaged") << "UPDATE search_snapshot SET data = x'00' WHERE id = 0";
        QTest::newRow("one chunk under another tag") << "UPDATE search_snapshot SET tag = 'x' WHERE id = 1";
        // Keeps the data but overwrites the header's first eight bytes with a different marker.
        QTest::newRow("saved in an older layout")
            << "UPDATE search_snapshot SET data = CAST('DWCHNK01' AS BLOB) || substr(data, 9) WHERE id = 0";
    }
    void damagedOrStaleSnapshotIsRebuiltSilently()
    {
        QFETCH(QString, damage);
        auto db = directory();
        if (damage != QLatin1String("none"))
            dw::search::saveSnapshot(*db);
        // Changing a row and writing a new tag leaves the saved snapshot under the old tag.
        if (damage == QLatin1String("tag")) {
            db->execute(QStringLiteral("UPDATE people SET last_name = 'Lea' WHERE person_pk = '1'"));
            dw::writeDirectoryTag(*db);
        } else if (damage == QLatin1String("flip")) {
            // The chunk is copied out and the statement released before the same table is updated.
            dw::Statement st = db->prepare(QStringLiteral("SELECT data FROM search_snapshot WHERE id = 1"));
            QVERIFY(st.step());
            int size = 0;
            const char *data = st.rawText(0, &size);
            QByteArray bytes(data, size);
            st = dw::Statement();
            // Flips one bit of the middle byte.
            bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x10);
            dw::Statement up = db->prepare(QStringLiteral("UPDATE search_snapshot SET data = ? WHERE id = 1"));
            up.bindBlob(1, bytes.constData(), bytes.size());
            up.step();
        } else if (damage != QLatin1String("none")) {
            db->execute(damage);
        }
        dw::bumpCacheGeneration();
        testutil::ReportSink sink;
        {
            SearchEngine engine(*db);
            engine.warmUp();
            QVERIFY(engine.isCurrent());
            // Every damage case must fall back to building from the rows.
            QVERIFY(!engine.loadedFromSaved());
            QCOMPARE(everySearch(engine), fromRows(*db));
        }
        QVERIFY(sink.reports.isEmpty());
        // Written back: the next start reads it.
        SearchEngine next(*db);
        next.warmUp();
        QVERIFY(next.loadedFromSaved());
        QCOMPARE(everySearch(next), fromRows(*db));
    }

    void rowsChangedHereWithoutANewTagAreRebuilt()
    {
        auto db = directory();
        dw::search::saveSnapshot(*db);
        {
            SearchEngine engine(*db);
            engine.warmUp();
            QVERIFY(engine.loadedFromSaved());
        }
        // The tag is not rewritten, so the saved snapshot still carries the current tag though the
        // rows differ.
        db->execute(QStringLiteral("INSERT INTO people (person_pk, first_name, last_name, role, display_string) "
                                   "VALUES ('9', 'Newt', 'Newman', 'students', 'Newt Newman')"));
        dw::bumpCacheGeneration();
        SearchEngine engine(*db);
        // Searching without warmUp still finds the new person, which can only come from a rebuild.
        QCOMPARE(engine.search(QStringLiteral("newman"), dw::search::All).size(), 1);
        QVERIFY(!engine.loadedFromSaved());
    }

    // A snapshot of several chunks, each decompressed while the next is
    // read, comes back byte for byte, or not at all.
    void severalChunksComeBackWholeOrNotAtAll_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("whole") << "";
        QTest::newRow("first chunk missing") << "DELETE FROM search_snapshot WHERE id = 1";
        QTest::newRow("middle chunk missing") << "DELETE FROM search_snapshot WHERE id = 2";
        QTest::newRow("last chunk truncated")
            << "UPDATE search_snapshot SET data = substr(data, 1, length(data) - 9) "
               "WHERE id = (SELECT max(id) FROM search_snapshot)";
        // Replaces chunk 2's data with chunk 1's, so no chunk is missing or short, yet the order
        // is wrong.
        QTest::newRow("two chunks alike") << "UPDATE search_snapshot SET data = (SELECT data FROM search_snapshot "
                                             "WHERE id = 1) WHERE id = 2";
    }
    void severalChunksComeBackWholeOrNotAtAll()
    {
        QFETCH(QString, damage);
        auto db = directory();
        {
            dw::Transaction tx(*db);
            dw::Statement ins = db->prepare(
                QStringLiteral("INSERT INTO people (person_pk, first_name, last_name, email_1, role, display_string) "
                               "VALUES (?, ?, ?, ?, 'students', ?)"));
            // Fifty thousand people make a snapshot large enough to span several chunks. The
            // multipliers spread the names: i = 1 gives Firstname7919 and Lastname14696 (104729 -
            // 3 * 30011).
            for (int i = 0; i < 50000; ++i) {
                const QString first = QStringLiteral("Firstname%1").arg(qint64(i) * 7919 % 30011);
                const QString last = QStringLiteral("Lastname%1").arg(qint64(i) * 104729 % 30011);
                ins.bind(1, QString::number(100 + i)).bind(2, first).bind(3, last);
                ins.bind(4, QStringLiteral("person%1@school.example.org").arg(i));
                ins.bind(5, first + u' ' + last);
                ins.step();
                // Reset so the same prepared insert is reused for the next row.
                ins.reset();
            }
            dw::writeDirectoryTag(*db);
            tx.commit();
        }
        dw::search::saveSnapshot(*db);
        {
            dw::Statement count = db->prepare(QStringLiteral("SELECT count(*) FROM search_snapshot"));
            QVERIFY(count.step());
            QVERIFY2(count.text(0).toInt() >= 4, qPrintable(count.text(0))); // the header and three chunks
        }
        if (!damage.isEmpty())
            db->execute(damage);
        // Reads under the current tag; any damage must give an empty result rather than partial
        // data.
        const auto read = dw::search::snapshotstore::read(*db, dw::readDirectoryTag(*db));
        if (!damage.isEmpty()) {
            QVERIFY(!read);
            return;
        }
        QVERIFY(read);
        const auto built = dw::search::buildSnapshot(*db);
        // The read must match a fresh build byte for byte.
        QVERIFY(read->bytes() == built->bytes());
    }

    void readOnlyConnectionWritesNothing()
    {
        auto db = directory();
        const QString file = db->file();
        // Closed first so the bytes read from disk are the final ones to compare against.
        db->close();
        const QByteArray before = testutil::readAll(file);
        dw::Database ro;
        ro.setFile(file);
        ro.setKey("snapshot test key");
        ro.setReadOnly(true);
        ro.connect();
        dw::bumpCacheGeneration();
        {
            SearchEngine engine(ro);
            // Only the loading state is awaited afterwards, for up to a minute.
            QVERIFY(!engine.prepare());
            QTRY_VERIFY_WITH_TIMEOUT(!engine.isLoading(), 60000);
            QVERIFY(engine.isCurrent());
            // "smi" matches Bo Smith, Zoë Smithson and the course "Art of Smithing".
            QCOMPARE(engine.search(QStringLiteral("smi"), dw::search::All).size(), 3);
        }
        ro.close();
        // Identical bytes show the engine saved no snapshot through the read-only connection.
        QCOMPARE(testutil::readAll(file), before);
    }
};

QTEST_GUILESS_MAIN(TstSnapshotStore)
#include "tst_snapshotstore.moc"
