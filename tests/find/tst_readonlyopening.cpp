/*
 * Tests the read-only opening used by readers that run beside the program: it must pick the key
 * that opens the file, report why it could not, and change nothing. makeFile writes a file under
 * either the built-in key or the keyring's key, and a FakeKeyring decides which entries the
 * opening can find. After each opening the folder's bytes, the file's permissions and the
 * keyring's write count are compared with their earlier values. Further tests cover a file made by
 * the normal start-up opening, files a crash left beside the database, and a missing file.
 */
#include "store/Database.h"
#include "store/DatabaseOpening.h"
#include "store/ReadOnlyOpening.h"
#include "store/Schema.h"
#include "support/FakeKeyring.h"
#include "support/TestUtil.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

// The opening path of the readers beside the program (--find and the
// desktop's search): the right key, and the file left exactly as it was.
class TstReadOnlyOpening : public QObject {
    Q_OBJECT
private:
    const QByteArray builtIn_ = QByteArrayLiteral("built-in key of the test");
    // The keyring's key bytes; makeFile keys the file with dw::rawKeyText of them, the key an
    // opening is expected to derive from such an entry.
    const QByteArray stored_ = QByteArray(32, '\x5a');

    // A file under the keyring's key or the built-in one, with a row.
    QString makeFile(const QTemporaryDir &dir, bool underKeyringKey)
    {
        // Returns an empty path when the file cannot be created; every caller checks for this.
        const QString path = dir.filePath(QStringLiteral("DirkwellV1.sqlite"));
        dw::Database db;
        db.setFile(path);
        db.setKey(underKeyringKey ? dw::rawKeyText(stored_) : builtIn_);
        if (!db.createFile())
            return {};
        db.execute(dw::schemaScript());
        db.execute(QStringLiteral("INSERT INTO preferences (key, value) VALUES ('k', 'v')"));
        return path;
    }

    // Top-level files only, by name to bytes; the file and anything beside it share one folder.
    static QMap<QString, QByteArray> folder(const QString &path)
    {
        QMap<QString, QByteArray> files;
        for (const QFileInfo &f : QDir(path).entryInfoList(QDir::Files | QDir::Hidden))
            files.insert(f.fileName(), testutil::readAll(f.filePath()));
        return files;
    }

private Q_SLOTS:
    void opensWithTheRightKey_data()
    {
        QTest::addColumn<bool>("underKeyringKey");
        QTest::addColumn<bool>("keyringAnswers");
        QTest::addColumn<QString>("entry"); // where the keyring holds the key
        QTest::addColumn<int>("outcome");
        QTest::addColumn<bool>("unavailable");
        using O = dw::ReadOnlyOpening::Outcome;
        // clang-format off
        QTest::newRow("keyring's key, folder's entry") << true << true << "own" << int(O::Opened) << false;
        QTest::newRow("keyring's key, shared entry") << true << true << "shared" << int(O::Opened) << false;
        // Another folder's entry is not used, so a key kept for a different file leaves this one
        // unopened.
        QTest::newRow("keyring's key, another folder's entry") << true << true << "other" << int(O::NoKey) << false;
        // The built-in key opens its file however the keyring answers.
        QTest::newRow("built-in key, keyring has one") << false << true << "own" << int(O::Opened) << false;
        QTest::newRow("built-in key, no entry") << false << true << "" << int(O::Opened) << false;
        // The file still opens, and the unavailable flag still reports that the keyring did not
        // answer.
        QTest::newRow("built-in key, no keyring") << false << false << "" << int(O::Opened) << true;
        QTest::newRow("keyring's key, no keyring") << true << false << "" << int(O::NoKey) << true;
        QTest::newRow("keyring's key, entry gone") << true << true << "" << int(O::NoKey) << false;
        // clang-format on
    }
    void opensWithTheRightKey()
    {
        QFETCH(bool, underKeyringKey);
        QFETCH(bool, keyringAnswers);
        QFETCH(QString, entry);
        QFETCH(int, outcome);
        QFETCH(bool, unavailable);
        QTemporaryDir dir;
        const QString path = makeFile(dir, underKeyringKey);
        QVERIFY(!path.isEmpty());
        // The reads and writes checks rely on dw::keyring() reaching this object while it lives.
        FakeKeyring keyring;
        keyring.available = keyringAnswers;
        if (entry == QLatin1String("own"))
            keyring.entries.insert(dw::databaseKeyName(dir.path()), stored_);
        else if (entry == QLatin1String("shared"))
            keyring.entries.insert(dw::kDatabaseKeyName, stored_);
        else if (entry == QLatin1String("other"))
            keyring.entries.insert(dw::databaseKeyName(dir.filePath(QStringLiteral("elsewhere"))), stored_);
        const QMap<QString, QByteArray> before = folder(dir.path());
        // Taken before opening, to show the opening does not change the file's permissions.
        const QFile::Permissions permissions = QFile::permissions(path);

        dw::Database db;
        db.setFile(path);
        const dw::ReadOnlyOpening opening = dw::openDatabaseReadOnly(db, builtIn_, dw::keyring());
        QCOMPARE(int(opening.outcome), outcome);
        QCOMPARE(opening.keyringUnavailable, unavailable);
        // The database is open exactly when the outcome is Opened.
        QCOMPARE(db.isOpen(), outcome == int(dw::ReadOnlyOpening::Outcome::Opened));
        if (db.isOpen()) {
            dw::Statement st = db.prepare(QStringLiteral("SELECT value FROM preferences WHERE key = ?"));
            st.bind(1, QStringLiteral("k"));
            QVERIFY(st.step());
            QCOMPARE(st.text(0), QStringLiteral("v"));
            // Read-only: a write fails and leaves the file alone.
            QVERIFY_THROWS_EXCEPTION(
                dw::DatabaseException,
                db.execute(QStringLiteral("INSERT INTO preferences (key, value) VALUES ('x', 'y')")));
        }
        db.close();
        // Nothing written, re-keyed, added beside it or tightened.
        QCOMPARE(folder(dir.path()), before);
        QCOMPARE(QFile::permissions(path), permissions);
        // A reader never stores a key, not even one it found or fell back on.
        QCOMPARE(keyring.writes, 0);
    }

    // What start-up made with a new key of its own, the readers open.
    void readsTheFileStartUpMade()
    {
        QTemporaryDir dir;
        FakeKeyring keyring;
        const QString path = dir.filePath(QStringLiteral("DirkwellV1.sqlite"));
        {
            dw::Database db;
            db.setFile(path);
            // Start-up creates the file under a new key of its own and records it in the keyring
            // (keyringKey), where the reader then finds it.
            const dw::DatabaseOpening made = dw::openLocalDatabase(db, builtIn_, dw::keyring());
            QCOMPARE(made.outcome, dw::DatabaseOpening::Outcome::Created);
            QVERIFY(made.keyringKey);
            db.execute(dw::schemaScript());
        }
        dw::Database db;
        db.setFile(path);
        const dw::ReadOnlyOpening opening = dw::openDatabaseReadOnly(db, builtIn_, dw::keyring());
        QCOMPARE(opening.outcome, dw::ReadOnlyOpening::Outcome::Opened);
        dw::Statement st = db.prepare(QStringLiteral("SELECT count(*) FROM people"));
        // The count row comes back, so the schema is readable under the key the reader chose.
        QVERIFY(st.step());
    }

    // Whatever a crash left beside the file, the reader either reads a
    // whole state or stops and names the cause; the file stays as it was.
    void neverRecoversWhatLiesBeside_data()
    {
        QTest::addColumn<QString>("left");
        QTest::addColumn<bool>("rightKey");
        QTest::addColumn<int>("outcome");
        using O = dw::ReadOnlyOpening::Outcome;
        // A hot journal stops the reader whether or not the key is right: it will not roll the
        // file back.
        QTest::newRow("hot journal") << "-journal" << true << int(O::RecoveryNeeded);
        QTest::newRow("hot journal, wrong key") << "-journal" << false << int(O::RecoveryNeeded);
        // A leftover log is read without being folded in; with the wrong key the file simply does
        // not open.
        QTest::newRow("log of a crash") << "-wal" << true << int(O::Opened);
        QTest::newRow("log of a crash, wrong key") << "-wal" << false << int(O::NoKey);
    }
    void neverRecoversWhatLiesBeside()
    {
        QFETCH(QString, left);
        QFETCH(bool, rightKey);
        QFETCH(int, outcome);
        QTemporaryDir dir, crashed;
        const QString path = makeFile(dir, false);
        const QString copy = crashed.filePath(QStringLiteral("DirkwellV1.sqlite"));
        {
            // w stays open until the copies are taken, so the copied journal is still hot and the
            // copied log is not checkpointed.
            dw::Database w;
            w.setFile(path);
            w.setKey(builtIn_);
            w.connect();
            if (left == QLatin1String("-wal")) {
                QVERIFY(dw::useWriteAheadLog(w));
                // With automatic checkpoints off, the row stays only in the log, so finding it
                // proves the reader read the log.
                w.execute(QStringLiteral("PRAGMA wal_autocheckpoint = 0;"));
                w.execute(QStringLiteral("INSERT INTO people (person_pk) VALUES ('in the log')"));
            } else {
                // Pages spill into the file mid-transaction, the journal
                // holding what they were.
                w.execute(QStringLiteral("PRAGMA cache_size = 2;"));
                // With a two-page cache, 3000 rows of 120 hex characters cannot stay in memory, so
                // pages reach the file before any commit.
                w.execute(QStringLiteral("BEGIN;"));
                w.execute(
                    QStringLiteral("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 3000) "
                                   "INSERT INTO people (person_pk, display_string) SELECT x, hex(randomblob(60)) "
                                   "FROM n"));
            }
            // The crash: the files as they are now, without the locks.
            QVERIFY(QFile::copy(path, copy));
            // The leftover file is copied under the same suffix, so it lies beside the copy just
            // as it lay beside the original.
            QVERIFY(QFile::copy(path + left, copy + left));
        }
        const QMap<QString, QByteArray> before = folder(crashed.path());
        FakeKeyring keyring;
        dw::Database db;
        db.setFile(copy);
        const dw::ReadOnlyOpening opening =
            dw::openDatabaseReadOnly(db, rightKey ? builtIn_ : QByteArrayLiteral("some other key"), dw::keyring());
        QCOMPARE(int(opening.outcome), outcome);
        if (opening.outcome == dw::ReadOnlyOpening::Outcome::RecoveryNeeded)
            QCOMPARE(opening.leftBeside, QStringLiteral("DirkwellV1.sqlite") + left);
        if (db.isOpen()) {
            dw::Statement st = db.prepare(QStringLiteral("SELECT count(*) FROM people WHERE person_pk = ?"));
            st.bind(1, QStringLiteral("in the log"));
            QVERIFY(st.step());
            // Only a file opened with its log reaches here; the row from the log counts once.
            QCOMPARE(st.text(0), QStringLiteral("1"));
        }
        db.close();
        // The file and what lay beside it, byte for byte; at most the log's
        // index was added.
        QMap<QString, QByteArray> after = folder(crashed.path());
        // The log's index may be created to read the log; it is left out of the comparison.
        after.remove(QStringLiteral("DirkwellV1.sqlite-shm"));
        QCOMPARE(after, before);
    }

    void noFileMakesNone()
    {
        QTemporaryDir dir;
        FakeKeyring keyring;
        dw::Database db;
        db.setFile(dir.filePath(QStringLiteral("DirkwellV1.sqlite")));
        const dw::ReadOnlyOpening opening = dw::openDatabaseReadOnly(db, builtIn_, dw::keyring());
        QCOMPARE(opening.outcome, dw::ReadOnlyOpening::Outcome::NoFile);
        QVERIFY(!db.isOpen());
        // Opening a missing file creates no file and nothing beside it.
        QVERIFY(QDir(dir.path()).isEmpty());
        // Without a file the keyring is not read or written at all.
        QCOMPARE(keyring.reads + keyring.writes, 0);
    }
};

QTEST_GUILESS_MAIN(TstReadOnlyOpening)
#include "tst_readonlyopening.moc"
