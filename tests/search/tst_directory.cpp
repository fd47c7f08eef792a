/*
 * Checks that the search snapshot saved in the search_snapshot table is used only while it matches
 * the rows it was built from. Each database is filled through the refresh writer; some tests then
 * change it through a plain connection, run loads and refreshes side by side, or damage chunks.
 * The tests compare each search an engine answers with what fromRows computes straight from the
 * rows. They also check that every saved chunk is stamped with the rows' directory tag and the
 * folder version. All helpers open files with the same key, and bigFile fills one large database
 * once and hands out copies of it.
 */
#include "search/SearchEngine.h"
#include "search/SearchEngineProbe.h"
#include "search/SnapshotBuilder.h"
#include "search/SnapshotStore.h"
#include "search/TextFolder.h"
#include "store/CacheGeneration.h"
#include "store/Database.h"
#include "store/Directory.h"
#include "store/DirectoryTag.h"
#include "store/Schema.h"
#include "support/TestUtil.h"
#include "sync/RefreshWriter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <semaphore>

using dw::search::SearchEngine;
using dw::search::SearchResults;

namespace {

// Every connection and writer in these tests opens its file with this key, so they all reach the
// same data.
const QByteArray kKey = QByteArrayLiteral("directory test key");
// Searched in each segment: the empty text, short prefixes, one letter and a letter beyond ASCII,
// so folding takes part in the matching.
const QStringList kTexts = {
    QString(),          QStringLiteral("smi"), QStringLiteral("a"), QStringLiteral("lee"), QStringLiteral("new"),
    QStringLiteral("ö")};

// One line per row holding the record id and the first four text columns, so two sets of results
// compare as plain string lists.
QStringList rowsOf(const SearchResults &r)
{
    QStringList out;
    for (int i = 0; i < r.size(); ++i)
        out << QStringLiteral("%1|%2|%3|%4|%5")
                   .arg(r.recordId(i))
                   .arg(r.text(i, 0), r.text(i, 1), r.text(i, 2), r.text(i, 3));
    return out;
}

// The "--" after each search keeps the rows of neighbouring searches apart. The record count comes
// last, where fromRows puts the number of people rows, so the two lists compare entry for entry.
QStringList everySearch(SearchEngine &engine)
{
    QStringList out;
    for (const QString &text : kTexts) {
        for (int segment = 0; segment < dw::search::SegmentCount; ++segment)
            out << rowsOf(engine.search(text, segment)) << QStringLiteral("--");
    }
    out << QString::number(engine.cachedRecordCount());
    return out;
}

// What the rows in the file answer, never read from a saved snapshot.
QStringList fromRows(const QString &file)
{
    dw::Database db;
    db.setFile(file);
    db.setKey(kKey);
    // Read-only, so working out the expected answer cannot change the file under test.
    db.setReadOnly(true);
    db.connect();
    // Built from the table rows themselves, so what the engine saved plays no part in the expected
    // answer.
    const auto snapshot = dw::search::buildSnapshot(db);
    QStringList out;
    for (const QString &text : kTexts) {
        for (int segment = 0; segment < dw::search::SegmentCount; ++segment) {
            const dw::search::Query q(text, dw::search::Matching::Exact, 50000);
            dw::search::Match match = dw::search::searchSnapshot(*snapshot, q, segment, nullptr);
            // Filled by hand so rowsOf formats it exactly as it formats an engine's results.
            SearchResults r;
            r.snapshot = snapshot;
            r.rows = std::move(match.rows);
            r.people = match.people;
            r.courses = match.courses;
            out << rowsOf(r) << QStringLiteral("--");
        }
    }
    // Pairs with the cached record count that everySearch appends last.
    dw::Statement count = db.prepare(QStringLiteral("SELECT count(*) FROM people"));
    count.step();
    out << count.text(0);
    return out;
}

// The tag of the rows and the tags every saved chunk carries.
struct Stamps {
    // Empty when the rows carry no tag.
    QString tag;
    // One entry per saved chunk, in id order.
    QStringList chunks;
};
Stamps stampsOf(const QString &file)
{
    dw::Database db;
    db.setFile(file);
    db.setKey(kKey);
    db.connect();
    Stamps s;
    s.tag = QString::fromLatin1(dw::readDirectoryTag(db));
    dw::Statement st = db.prepare(QStringLiteral("SELECT tag FROM search_snapshot ORDER BY id"));
    while (st.step())
        s.chunks << st.text(0);
    return s;
}

// Chunks are either gone or all stamped with the rows' tag.
bool agree(const Stamps &s)
{
    // A chunk counts only if it carries the rows' tag and the current folder version, so chunks
    // folded by another TextFolder version fail as well. For a tag "T" and a version "V", every
    // chunk must read "T|V". An empty tag fails only when chunks exist, so a file with no chunks
    // agrees.
    const QString stamp = s.tag + u'|' + QString::fromStdString(dw::search::TextFolder::version());
    for (const QString &c : s.chunks) {
        if (s.tag.isEmpty() || c != stamp)
            return false;
    }
    return true;
}

// Record numbers run from `from` to `from + count - 1`. Last names take `i % 3`, so only three
// distinct ones occur, such as Smith0, Smith1 and Smith2. Record 35 has both a null first name and
// an empty last name. `pad` adds that many x characters to each email to make the rows larger.
QByteArray peoplePage(int from, int count, const QString &last, int pad = 0)
{
    QJsonArray records;
    for (int i = from; i < from + count; ++i) {
        QJsonObject p;
        p[QStringLiteral("person_pk")] = QString::number(i);
        // Equal names, empty names and NULL members side by side.
        p[QStringLiteral("first_name")] = i % 7 == 0 ? QJsonValue() : QJsonValue(QStringLiteral("Ann"));
        p[QStringLiteral("last_name")] = i % 5 == 0 ? QStringLiteral("") : last + QString::number(i % 3);
        p[QStringLiteral("email_1")] = QStringLiteral("p%1@%2school.test").arg(i).arg(QString(pad, u'x'));
        p[QStringLiteral("username")] = QStringLiteral("u%1").arg(i);
        // Odd records get a grade and even ones a Parent role, so both kinds of people are
        // present.
        if (i % 2)
            p[QStringLiteral("current_grade")] = QStringLiteral("Grade 9");
        else
            p[QStringLiteral("roles")] = QJsonArray{QJsonObject{{QStringLiteral("description"), "Parent"}}};
        if (i % 4 == 0)
            p[QStringLiteral("preferred_name")] = QString::fromUtf8("Zoë");
        records.append(p);
    }
    return QJsonDocument(records).toJson(QJsonDocument::Compact);
}

// Four courses; the last has a null course name.
QByteArray coursesPage()
{
    QJsonArray records;
    for (int i = 0; i < 4; ++i)
        records.append(QJsonObject{{QStringLiteral("course_id"), QStringLiteral("C%1").arg(i)},
                                   {QStringLiteral("id"), i + 100},
                                   {QStringLiteral("subject"), QStringLiteral("Math")},
                                   {QStringLiteral("course_name"), i == 3 ? QJsonValue() : QJsonValue("Algebra")}});
    return QJsonDocument(records).toJson(QJsonDocument::Compact);
}

// Three classes, all of the same course.
QByteArray classesPage()
{
    QJsonArray records;
    for (int i = 0; i < 3; ++i)
        records.append(QJsonObject{{QStringLiteral("class_pk"), QStringLiteral("K%1").arg(i)},
                                   {QStringLiteral("class_id"), QStringLiteral("A-%1").arg(i)},
                                   {QStringLiteral("course"), QStringLiteral("Algebra")},
                                   {QStringLiteral("description"), QStringLiteral("Lee, Algebra %1").arg(i)},
                                   {QStringLiteral("school_level"), QStringLiteral("Upper")}});
    return QJsonDocument(records).toJson(QJsonDocument::Compact);
}

// A refresh through the owner's writer, as the program runs it.
dw::WriterResult refresh(const QString &file, int people, const QString &last, int pad = 0)
{
    // Open, each of the three imports and the commit each emit one finished signal, five in all,
    // and the fifth holds the commit's result.
    dw::RefreshWriter writer(file, dw::SecretBytes(kKey));
    QSignalSpy spy(&writer, &dw::RefreshWriter::finished);
    writer.open();
    writer.importPage(QStringLiteral("students"), peoplePage(1, people, last, pad), true);
    writer.importPage(QStringLiteral("courses"), coursesPage(), true);
    writer.importPage(QStringLiteral("classes"), classesPage(), true);
    writer.commit(QStringLiteral("12/14/26 3:04:05 PM"), QDateTime(QDate(2026, 12, 14), QTime(15, 4, 5), Qt::UTC));
    // A timeout is fatal only if fewer than five signals have come by then.
    if (!spy.wait(60000) && spy.size() < 5)
        qFatal("the refresh did not answer");
    while (spy.size() < 5)
        spy.wait(60000);
    const auto result = spy.at(4).at(0).value<dw::WriterResult>();
    // A failure in any job stops the whole test, not just the final commit.
    for (const auto &args : spy) {
        const auto r = args.at(0).value<dw::WriterResult>();
        if (!r.ok())
            qFatal("a refresh job failed: %s", qPrintable(r.error->message()));
    }
    // Let the published generation land.
    QCoreApplication::processEvents();
    return result;
}

void waitForLoad(const SearchEngine &engine)
{
    QTRY_VERIFY_WITH_TIMEOUT(!engine.isLoading(), 60000);
}

} // namespace

class TstDirectory : public QObject {
    Q_OBJECT
private:
    QTemporaryDir dir_;
    int files_ = 0;

    QString big_;

    // A snapshot of several chunks: a copy of one file made once.
    QString bigFile()
    {
        // The 12000-person refresh runs only on the first call. Later calls copy the file, so each
        // test gets its own database that it may damage.
        if (big_.isEmpty()) {
            big_ = dir_.filePath(QStringLiteral("big.sqlite"));
            {
                dw::Database db;
                db.setFile(big_);
                db.setKey(kKey);
                if (!db.createFile())
                    qFatal("cannot create the test database");
                db.execute(dw::schemaScript());
            }
            // The 500-character padding makes the snapshot span several chunks, which
            // readsNeverMixTwoSaves and damagedChunksAreRebuilt require.
            refresh(big_, 12000, QStringLiteral("Smith"), 500);
        }
        const QString file = dir_.filePath(QStringLiteral("dir%1.sqlite").arg(++files_));
        if (!QFile::copy(big_, file))
            qFatal("cannot copy the test database");
        return file;
    }

    // Each call makes a new numbered file with the schema and a completed refresh of `people`
    // records.
    QString newFile(int people = 40)
    {
        const QString file = dir_.filePath(QStringLiteral("dir%1.sqlite").arg(++files_));
        {
            dw::Database db;
            db.setFile(file);
            db.setKey(kKey);
            if (!db.createFile())
                qFatal("cannot create the test database");
            db.execute(dw::schemaScript());
        }
        refresh(file, people, QStringLiteral("Smith"));
        return file;
    }

    // A plain connection of another program: knows nothing of the tag.
    static void otherWriter(const QString &file, const QString &sql)
    {
        dw::Database db;
        db.setFile(file);
        db.setKey(kKey);
        db.connect();
        db.execute(sql);
    }

private Q_SLOTS:
    void refreshCommitsTheSnapshotOfItsRows()
    {
        // The first refresh must leave a tag and chunks that carry it.
        const QString file = newFile(300);
        const Stamps stamps = stampsOf(file);
        QVERIFY(!stamps.tag.isEmpty());
        QVERIFY(!stamps.chunks.isEmpty());
        QVERIFY(agree(stamps));
        // The snapshot gathered from the pages is the one the rows give.
        const dw::WriterResult again = refresh(file, 500, QStringLiteral("Lee"));
        QVERIFY(again.snapshot);
        dw::Database db;
        db.setFile(file);
        db.setKey(kKey);
        db.connect();
        const auto fromTable = dw::search::buildSnapshot(db);
        // The snapshot the refresh built from the imported pages must match, byte for byte, the
        // one built from the stored rows.
        QVERIFY(again.snapshot->bytes() == fromTable->bytes());
        // Its time, for people and for programs, came with it.
        dw::Statement st = db.prepare(QStringLiteral("SELECT key, value FROM preferences WHERE key LIKE "
                                                     "'last_data_cache_%' ORDER BY key"));
        QStringList prefs;
        while (st.step())
            prefs << st.text(0) + u'=' + st.text(1);
        QCOMPARE(prefs, (QStringList{"last_data_cache_timestamp=12/14/26 3:04:05 PM",
                                     "last_data_cache_utc=2026-12-14T15:04:05Z"}));
        // A new engine reads it back rather than rebuilding.
        dw::bumpCacheGeneration();
        SearchEngine engine(db);
        engine.warmUp();
        QVERIFY(engine.loadedFromSaved());
        QCOMPARE(everySearch(engine), fromRows(file));
    }

    void anotherWritersChangeIsNeverAnsweredFromTheSnapshot_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::newRow("people added") << "INSERT INTO people (person_pk, first_name, last_name, role, display_string) "
                                         "VALUES ('n1', 'Newt', 'Newman', 'students', 'Newt Newman')";
        QTest::newRow("people deleted") << "DELETE FROM people WHERE id % 3 = 0";
        QTest::newRow("person renamed") << "UPDATE people SET last_name = 'Newby', display_string = 'Newby' "
                                           "WHERE id = 2";
        QTest::newRow("course added") << "INSERT INTO courses (internal_course_id, course_id, display_string) "
                                         "VALUES ('9', 'N1', 'New Course')";
        QTest::newRow("class renamed") << "UPDATE classes SET display_string = 'New class' WHERE id = 1";
        QTest::newRow("everything replaced") << "DELETE FROM people; DELETE FROM classes; INSERT INTO people "
                                                "(person_pk, first_name, last_name, role) VALUES ('1', 'A', 'B', "
                                                "'parents')";
    }
    void anotherWritersChangeIsNeverAnsweredFromTheSnapshot()
    {
        QFETCH(QString, sql);
        const QString file = newFile();
        // The file starts out consistent, so any later failure comes from the other writer's
        // change.
        QVERIFY(agree(stampsOf(file)));
        otherWriter(file, sql);
        // No tag: the saved snapshot no longer counts.
        QVERIFY(stampsOf(file).tag.isEmpty());
        {
            // A new engine, at the same generation as before: only the file
            // can tell it the rows changed.
            dw::Database db;
            db.setFile(file);
            db.setKey(kKey);
            db.connect();
            SearchEngine engine(db);
            // prepare is expected to answer false here, and the engine then loads until isLoading
            // turns false.
            QVERIFY(!engine.prepare());
            waitForLoad(engine);
            QVERIFY(engine.isCurrent());
            // It must have rebuilt from the rows, because the old chunks carry no valid tag.
            QVERIFY(!engine.loadedFromSaved());
            QCOMPARE(everySearch(engine), fromRows(file));
        }
        // The rebuilt one was saved under a new tag, and the next reads it.
        const Stamps after = stampsOf(file);
        QVERIFY(!after.tag.isEmpty());
        QVERIFY(!after.chunks.isEmpty());
        QVERIFY(agree(after));
        dw::Database db;
        db.setFile(file);
        db.setKey(kKey);
        db.connect();
        SearchEngine engine(db);
        engine.warmUp();
        QVERIFY(engine.loadedFromSaved());
        QCOMPARE(everySearch(engine), fromRows(file));
    }

    // A load and a refresh in each order the writer can take them.
    void loadsAndRefreshesNeverStampAWrongTag_data()
    {
        QTest::addColumn<QString>("order");
        QTest::newRow("load reads, refresh commits, load saves") << "refresh-between";
        QTest::newRow("load saves during the refresh") << "refresh-over";
        QTest::newRow("two loads") << "two-loads";
    }
    void loadsAndRefreshesNeverStampAWrongTag()
    {
        QFETCH(QString, order);
        // The three orders run in turn: a refresh committed between a load's read and its save, a
        // load saving while a refresh is open, and two loads at once.
        const QString file = newFile();
        // A stale snapshot, so the loads rebuild and save.
        otherWriter(file, QStringLiteral("UPDATE people SET first_name = 'Bea' WHERE id = 1"));
        {
            dw::Database db;
            db.setFile(file);
            db.setKey(kKey);
            db.connect();
            // The tag comes back first, so what a load builds can be saved.
            std::shared_ptr<dw::Directory> owner = dw::Directory::of(file, dw::SecretBytes(kKey));
            QVERIFY(!owner->renewTag(QByteArray()).isEmpty());
            // The hook runs before each job of the owner. While holding is set, each job blocks on
            // the semaphore, which stops the writer.
            std::binary_semaphore hold(0);
            bool holding = false;
            owner->setJobHookForTesting([&] {
                if (holding)
                    hold.acquire();
            });
            SearchEngine engine(db), second(db);
            if (order == QLatin1String("refresh-between")) {
                // The writer is held: the refresh's jobs queue up before the
                // load's save, and the load reads the old rows meanwhile.
                holding = true;
                dw::RefreshWriter writer(file, dw::SecretBytes(kKey));
                QSignalSpy spy(&writer, &dw::RefreshWriter::finished);
                writer.open();
                writer.importPage(QStringLiteral("students"), peoplePage(1, 30, QStringLiteral("Newman")), true);
                writer.commit(QStringLiteral("now"), QDateTime::currentDateTimeUtc());
                QVERIFY(!engine.prepare());
                waitForLoad(engine);
                // Cleared before the releases, so jobs that start later no longer block.
                holding = false;
                for (int i = 0; i < 8; ++i)
                    hold.release();
                // Three signals: open, the import and the commit.
                QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 3, 60000);
                writer.close();
            } else if (order == QLatin1String("refresh-over")) {
                dw::RefreshWriter writer(file, dw::SecretBytes(kKey));
                QSignalSpy spy(&writer, &dw::RefreshWriter::finished);
                writer.open();
                writer.importPage(QStringLiteral("students"), peoplePage(1, 30, QStringLiteral("Newman")), true);
                // Waiting for open and the import first means the load runs and saves while the
                // refresh is still uncommitted.
                QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 2, 60000);
                QVERIFY(!engine.prepare());
                waitForLoad(engine);
                writer.commit(QStringLiteral("now"), QDateTime::currentDateTimeUtc());
                QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 3, 60000);
                writer.close();
            } else {
                // Both engines load and may try to save over each other.
                QVERIFY(!engine.prepare());
                QVERIFY(!second.prepare());
                waitForLoad(engine);
                waitForLoad(second);
            }
            // The hook is cleared, then an empty job runs through the owner after the ones already
            // queued.
            owner->setJobHookForTesting({});
            owner->run([](dw::Directory::Writer &) {});
        }
        // Whatever the order, the chunks left must carry the tag of the rows they sit beside.
        QVERIFY(agree(stampsOf(file)));
        dw::Database db;
        db.setFile(file);
        db.setKey(kKey);
        db.connect();
        SearchEngine engine(db);
        engine.warmUp();
        QCOMPARE(everySearch(engine), fromRows(file));
    }

    // Chunks of one state of the file, whatever a save does meanwhile.
    void readsNeverMixTwoSaves()
    {
        const QString file = bigFile();
        const Stamps before = stampsOf(file);
        // The check needs several chunks; with only one, there would be no later chunk for another
        // save to change during the read.
        QVERIFY2(before.chunks.size() > 2, "the snapshot should take several chunks");
        dw::Database reader;
        reader.setFile(file);
        reader.setKey(kKey);
        reader.connect();
        // The open transaction pins the state the reader sees for the tag read and the snapshot
        // read that follows.
        reader.execute(QStringLiteral("BEGIN;"));
        const QByteArray tag = dw::readDirectoryTag(reader);
        // Another snapshot saved under the same tag while the read is open.
        {
            dw::Database other;
            other.setFile(file);
            other.setKey(kKey);
            other.connect();
            dw::Transaction t(other);
            // Chunks after the first are overwritten while their tag stays the same, so only their
            // contents differ from what the reader saw.
            other.execute(QStringLiteral("UPDATE search_snapshot SET data = x'00' WHERE id > 1"));
            t.commit();
        }
        // Still inside the transaction, the read must return the chunks as they were when it
        // began.
        const auto snapshot = dw::search::snapshotstore::read(reader, tag);
        reader.execute(QStringLiteral("COMMIT;"));
        QVERIFY(snapshot);
        // Once the transaction ends, the same read sees the overwritten chunks and must return
        // nothing.
        QVERIFY(!dw::search::snapshotstore::read(reader, tag));
    }

    void damagedChunksAreRebuilt_data()
    {
        QTest::addColumn<QString>("which");
        QTest::newRow("middle chunk") << "middle";
        QTest::newRow("last chunk") << "last";
    }
    void damagedChunksAreRebuilt()
    {
        QFETCH(QString, which);
        const QString file = bigFile();
        // For a file with 5 chunks, `chunks` is 4, so "middle" damages id 3 and "last" damages id
        // 4.
        const int chunks = int(stampsOf(file).chunks.size()) - 1;
        QVERIFY(chunks > 2);
        const int id = which == QLatin1String("middle") ? chunks / 2 + 1 : chunks;
        // Keeps bytes 1 to 100, puts 8 zero bytes where bytes 101 to 108 were, and keeps the rest,
        // so the length and the tag are unchanged and only the contents show the damage.
        otherWriter(file, QStringLiteral("UPDATE search_snapshot SET data = substr(data, 1, 100) || "
                                         "zeroblob(8) || substr(data, 109) WHERE id = %1")
                              .arg(id));
        dw::Database db;
        db.setFile(file);
        db.setKey(kKey);
        db.connect();
        dw::bumpCacheGeneration();
        SearchEngine engine(db);
        engine.warmUp();
        QVERIFY(engine.isCurrent());
        // The damaged snapshot must be rebuilt from the rows, not read from the chunks.
        QVERIFY(!engine.loadedFromSaved());
        QCOMPARE(everySearch(engine), fromRows(file));
    }
};

QTEST_GUILESS_MAIN(TstDirectory)
#include "tst_directory.moc"
