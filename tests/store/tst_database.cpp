/*
 * Exercises the encrypted Database wrapper, its Statement and Transaction helpers, key storage,
 * error reporting and the private-file permission helpers through Qt Test slots. Most slots build
 * a file with setFile, setKey and createFile in an inner scope, then reopen it with connect and
 * read it back through prepare and step. Data-driven slots pair a _data method, which declares
 * columns and rows, with a body that fetches those columns by QFETCH. Expected failures arrive as
 * DatabaseException, whose code is masked to its low byte before being compared with SQLite's
 * primary result codes.
 */
#include "base/ErrorReporting.h"
#include "base/Errors.h"
#include "base/SecureMemory.h"
#include "store/Database.h"
#include "store/PrivateFiles.h"
#include "support/TestUtil.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <sqlite3.h>
#include <unistd.h>

using namespace dw;

class TstDatabase : public QObject {
    Q_OBJECT
private:
    // The folder lives as long as the test object, so files from every slot and row share it; each
    // therefore builds a distinct file name.
    QTemporaryDir dir_;
    QString path(const QString &name) const { return dir_.filePath(name); }
    // Every slot that needs a key uses this one; rows compare against it to tell whether a file
    // still has its first key.
    static QByteArray key() { return QByteArray::fromBase64("ZGlya3dlbGwtbG9jYWwtY2FjaGUta2V5"); }

private Q_SLOTS:
    // The first connection sits in an inner scope so it is destroyed, and the file closed, before
    // the second one opens the same path.
    void createThenReopenWithSameKey()
    {
        const QString p = path(QStringLiteral("a.sqlite"));
        {
            Database db;
            db.setFile(p);
            db.setKey(key());
            QVERIFY(db.createFile());
            db.execute(QStringLiteral("CREATE TABLE t (v TEXT);"));
            // The bound value is written as SQL, so reading it back unchanged shows it was bound
            // as a parameter and never run as statement text.
            db.execute(QStringLiteral("INSERT INTO t VALUES (?);"), {QStringLiteral("it's; DROP TABLE t;--")});
        }
        Database db;
        db.setFile(p);
        db.setKey(key());
        db.connect();
        Statement st = db.prepare(QStringLiteral("SELECT v FROM t"));
        QVERIFY(st.step());
        QCOMPARE(st.text(0), QStringLiteral("it's; DROP TABLE t;--"));
        // A second step returning false shows that exactly one row was stored.
        QVERIFY(!st.step());
        // Creating over an existing file is refused rather than clobbering it.
        Database other;
        other.setFile(p);
        // other is never given a key; createFile still returns false because the path already
        // exists.
        QVERIFY(!other.createFile());
    }

    // Three rows each leave a file the test key cannot open: one written under another key, one
    // under the test key but damaged, and one written with an empty key.
    void unreadableFilesRaiseAndStayUntouched_data()
    {
        QTest::addColumn<QByteArray>("writeKey");
        QTest::addColumn<bool>("damage");
        QTest::newRow("other key") << QByteArray("another key entirely") << false;
        QTest::newRow("damaged") << key() << true;
        QTest::newRow("no key (plain file)") << QByteArray() << false;
    }
    void unreadableFilesRaiseAndStayUntouched()
    {
        QFETCH(QByteArray, writeKey);
        QFETCH(bool, damage);
        // Spaces in the data tag become underscores, e.g. the row "other key" writes
        // u-other_key.sqlite.
        const QString p = path(QStringLiteral("u-%1.sqlite").arg(QTest::currentDataTag()).replace(u' ', u'_'));
        {
            Database db;
            db.setFile(p);
            db.setKey(writeKey);
            QVERIFY(db.createFile());
            db.execute(QStringLiteral("CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('x');"));
        }
        // Overwriting the first 64 bytes from offset 0 damages the start of the file and leaves
        // the rest as written.
        if (damage) {
            QFile f(p);
            QVERIFY(f.open(QIODevice::ReadWrite));
            f.seek(0);
            f.write(QByteArray(64, '\x5a'));
        }
        // The snapshot is taken after any damage, so the final comparison shows that the failed
        // connect and execute wrote nothing.
        const QByteArray before = testutil::readAll(p);
        Database db;
        db.setFile(p);
        db.setKey(key());
        try {
            db.connect();
            QFAIL("connect should fail");
        } catch (const DatabaseException &e) {
            QCOMPARE(e.className(), QStringLiteral("DatabaseException"));
            // Masking with 0xff keeps SQLite's primary result code, so an extended code whose
            // primary part is SQLITE_NOTADB still matches.
            QCOMPARE(e.code() & 0xff, SQLITE_NOTADB);
        }
        // A failed connect must leave the connection closed rather than half open.
        QVERIFY(!db.isOpen());
        // Statements through a failed connection raise instead of crashing.
        QVERIFY_THROWS_EXCEPTION(DatabaseException, db.execute(QStringLiteral("SELECT 1")));
        QCOMPARE(testutil::readAll(p), before);
    }

    void plainSqliteCannotReadTheFile()
    {
        const QString p = path(QStringLiteral("enc.sqlite"));
        {
            Database db;
            db.setFile(p);
            db.setKey(key());
            QVERIFY(db.createFile());
            db.execute(QStringLiteral("CREATE TABLE secrets (v TEXT);"));
            db.execute(QStringLiteral("INSERT INTO secrets VALUES (?);"), {QStringLiteral("plain-marker-123")});
        }
        const QByteArray bytes = testutil::readAll(p);
        // A plain SQLite file begins with this header string; its absence, and the absence of both
        // the inserted value and the table name, show the pages are not stored in readable form.
        QVERIFY(!bytes.startsWith("SQLite format 3"));
        QVERIFY(!bytes.contains("plain-marker-123"));
        QVERIFY(!bytes.contains("secrets"));
        // The stock SQLite library (through Debian's Python) must not open it.
        QProcess py;
        // The script takes the file path as sys.argv[1]; it prints READABLE if querying
        // sqlite_master succeeds, or ERR followed by the error text if the library raises
        // DatabaseError.
        py.start(QStringLiteral(DW_SYSTEM_PYTHON),
                 {QStringLiteral("-c"),
                  QStringLiteral("import sqlite3,sys\n"
                                 "try:\n"
                                 "  sqlite3.connect(sys.argv[1]).execute('select * from sqlite_master').fetchall()\n"
                                 "  print('READABLE')\n"
                                 "except sqlite3.DatabaseError as e:\n"
                                 "  print('ERR', e)\n"),
                  p});
        // The wait is capped at 30000 ms; if the process has not finished by then the check fails.
        QVERIFY(py.waitForFinished(30000));
        const QString out = QString::fromUtf8(py.readAllStandardOutput()).trimmed();
        // The captured output doubles as the failure message, so a READABLE or a different error
        // shows in the log.
        QVERIFY2(out.startsWith(QLatin1String("ERR file is not a database")), qPrintable(out));
    }

    void transactionRollsBackUnlessCommitted()
    {
        Database db;
        db.setFile(path(QStringLiteral("tx.sqlite")));
        db.setKey(key());
        QVERIFY(db.createFile());
        db.execute(QStringLiteral("CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('old');"));
        // Returns the row count and the comma-joined values as "count/values", e.g. "1/old" at the
        // start and "2/old,new" once the second transaction has committed.
        auto count = [&] {
            Statement st = db.prepare(QStringLiteral("SELECT count(*), group_concat(v) FROM t"));
            st.step();
            return st.text(0) + u'/' + st.text(1);
        };
        // The third execute names a table that does not exist and throws, so commit is never
        // reached; tx is destroyed during unwinding and must undo the DELETE and INSERT before it.
        try {
            Transaction tx(db);
            db.execute(QStringLiteral("DELETE FROM t"));
            db.execute(QStringLiteral("INSERT INTO t VALUES (?)"), {QStringLiteral("new")});
            db.execute(QStringLiteral("INSERT INTO missing VALUES (1)"));
            tx.commit();
            QFAIL("should have thrown");
        } catch (const DatabaseException &e) {
            QVERIFY(e.message().contains(QLatin1String("missing")));
        }
        // Only the original row is left, so both earlier changes were rolled back.
        QCOMPARE(count(), QStringLiteral("1/old"));
        {
            // tx is destroyed right after commit; destruction after a commit must keep the insert.
            Transaction tx(db);
            db.execute(QStringLiteral("INSERT INTO t VALUES (?)"), {QStringLiteral("new")});
            tx.commit();
        }
        QCOMPARE(count(), QStringLiteral("2/old,new"));
    }

    // A text comes back as it went in, a leading U+FEFF included, so a key
    // read back finds its row again.
    void textsRoundTripByteForByte_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("leading U+FEFF") << QStringLiteral("\uFEFF1234");
        QTest::newRow("two leading U+FEFF") << QStringLiteral("\uFEFF\uFEFFann@x.org");
        QTest::newRow("U+FEFF alone") << QStringLiteral("\uFEFF");
        QTest::newRow("U+FEFF inside and at the end") << QStringLiteral("a\uFEFFb\uFEFF");
        QTest::newRow("beyond the BMP") << QStringLiteral("\U0001F600 Zo\u00eb");
    }
    void textsRoundTripByteForByte()
    {
        QFETCH(QString, value);
        Database db;
        // Each row writes its own file, named from its data tag with spaces replaced.
        db.setFile(path(QStringLiteral("bom-%1.sqlite").arg(QTest::currentDataTag()).replace(u' ', u'_')));
        db.setKey(key());
        QVERIFY(db.createFile());
        db.execute(QStringLiteral("CREATE TABLE t (k TEXT, n TEXT);"));
        db.execute(QStringLiteral("INSERT INTO t VALUES (?, 'row');"), {value});

        // hex(k) gives the stored bytes in uppercase hex; comparing it with the value's UTF-8
        // shows the bytes were stored as given, e.g. a leading U+FEFF is kept as EF BB BF.
        Statement st = db.prepare(QStringLiteral("SELECT k, hex(k) FROM t"));
        QVERIFY(st.step());
        const QString back = st.text(0);
        QCOMPARE(back, value);
        QCOMPARE(st.text(1).toLatin1(), value.toUtf8().toHex().toUpper());

        // Looking the row up by the text that came back checks that SQL equality matches as well,
        // not only the QString comparison.
        Statement find = db.prepare(QStringLiteral("SELECT n FROM t WHERE k = ?"));
        find.bind(1, back);
        QVERIFY(find.step());
        QCOMPARE(find.text(0), QStringLiteral("row"));
    }

    // The key is held in a buffer of the connection's own, which it can
    // wipe: not one shared with the caller's copy, and not changed by it.
    void keyIsHeldInABufferOfItsOwn()
    {
        QByteArray given = key();
        // detach gives given its own data, so the address checks below compare the Database's
        // buffer with the caller's alone.
        given.detach();
        Database db;
        db.setFile(path(QStringLiteral("own-key.sqlite")));
        db.setKey(given);
        QVERIFY(db.secretKey().constData() != given.constData());
        // key() hands out a copy whose data is separate from the secret buffer.
        const QByteArray copy = db.key();
        QVERIFY(copy.constData() != db.secretKey().constData());
        // Wiping the caller's bytes after setKey must not reach the held key; createFile
        // succeeding and key() still equalling key() show it did not.
        wipeBytes(given);
        QVERIFY(db.createFile());
        QCOMPARE(db.key(), key());

        // A copy is a buffer of its own too, and moving leaves nothing behind.
        SecretBytes a(key());
        SecretBytes b = a;
        QVERIFY(b == a);
        QVERIFY(b.constData() != a.constData());
        // Assigning a SecretBytes from its own data must leave the contents unchanged.
        b.assign(b.constData(), b.size());
        QVERIFY(b == a);
        const SecretBytes moved = std::move(a);
        QVERIFY(a.isEmpty()); // NOLINT(bugprone-use-after-move): moved from on purpose
        QCOMPARE(moved.toByteArray(), key());
    }

    // A re-key that cannot write leaves the file, and the connection, on
    // the old key; one that can moves both.
    void rekeyReportsWhichKeyTheFileHas_data()
    {
        QTest::addColumn<bool>("readOnly");
        QTest::newRow("written") << false;
        QTest::newRow("read-only connection") << true;
    }
    void rekeyReportsWhichKeyTheFileHas()
    {
        QFETCH(bool, readOnly);
        // The file name differs between the two rows, so each starts from a new file.
        const QString p = path(QStringLiteral("rekey-%1.sqlite").arg(readOnly));
        const QByteArray newKey("the new key");
        {
            Database db;
            db.setFile(p);
            db.setKey(key());
            QVERIFY(db.createFile());
            db.execute(QStringLiteral("CREATE TABLE t (v TEXT);"));
        }
        Database db;
        db.setFile(p);
        db.setKey(key());
        db.setReadOnly(readOnly);
        db.connect();
        // rekey returns whether the file now has the new key: true when it could write, false on a
        // read-only connection.
        QCOMPARE(db.rekey(newKey), !readOnly);
        QVERIFY(db.isOpen());
        // Either way the connection stays open and key() reports the key the file actually has.
        QCOMPARE(db.key(), readOnly ? key() : newKey);
        // A query after rekey shows the connection still reads the file with that key.
        db.prepare(QStringLiteral("SELECT count(*) FROM t")).step();
        db.close();
        // A fresh connection with the expected key confirms what is on disk; its connect throws
        // otherwise and fails the test.
        Database check;
        check.setFile(p);
        check.setKey(readOnly ? key() : newKey);
        check.connect();
    }

    // A later connection with the same passphrase is handed the key derived
    // by an earlier one; it must still open exactly the files that
    // passphrase opens, whatever happened to the file in between.
    void laterConnectionsOpenWhatTheirKeyOpens_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QByteArray>("openKey");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<QString>("row");
        QTest::newRow("unchanged") << "none" << key() << true << "first";
        QTest::newRow("unchanged, another passphrase") << "none" << QByteArray("the new key") << false << "";
        QTest::newRow("re-keyed, old passphrase") << "rekey" << key() << false << "";
        QTest::newRow("re-keyed, new passphrase") << "rekey" << QByteArray("the new key") << true << "first";
        QTest::newRow("made anew, same passphrase") << "recreate" << key() << true << "second";
        QTest::newRow("made anew under another") << "recreate-other" << key() << false << "";
        QTest::newRow("made anew under another, its key") << "recreate-other" << QByteArray("the new key") << true
                                                          << "second";
    }
    void laterConnectionsOpenWhatTheirKeyOpens()
    {
        QFETCH(QString, change);
        QFETCH(QByteArray, openKey);
        QFETCH(bool, opens);
        QFETCH(QString, row);
        const QString p = path(QStringLiteral("derived-%1.sqlite").arg(QTest::currentDataTag()));
        const QByteArray other("the new key");
        // make writes a new file under key k with a single row; its Database is destroyed, closing
        // the file, when the lambda returns.
        auto make = [&p](const QByteArray &k, const QString &value) {
            Database db;
            db.setFile(p);
            db.setKey(k);
            QVERIFY(db.createFile());
            db.execute(QStringLiteral("CREATE TABLE t (v TEXT);"));
            db.execute(QStringLiteral("INSERT INTO t VALUES (?);"), {value});
        };
        make(key(), QStringLiteral("first"));
        Database first;
        first.setFile(p);
        first.setKey(key());
        first.connect(); // derives the key for this file
        if (change == QLatin1String("rekey")) {
            QVERIFY(first.rekey(other));
        } else if (change.startsWith(QLatin1String("recreate"))) {
            // first is closed before its files are removed, so it holds no handle on them.
            first.close();
            removeDatabaseFiles(p);
            QVERIFY(!QFileInfo::exists(p));
            // "recreate" makes the file again under the original key and "recreate-other" under
            // other; either way the row now reads "second", so reading "first" would mean stale
            // contents.
            make(change == QLatin1String("recreate") ? key() : other, QStringLiteral("second"));
        }
        Database later;
        later.setFile(p);
        later.setKey(openKey);
        // When openKey should not open the file, connect throws and must leave later closed.
        if (!opens) {
            QVERIFY_THROWS_EXCEPTION(DatabaseException, later.connect());
            QVERIFY(!later.isOpen());
            return;
        }
        later.connect();
        Statement st = later.prepare(QStringLiteral("SELECT v FROM t"));
        QVERIFY(st.step());
        QCOMPARE(st.text(0), row);
    }

    // Tightening says when a file or folder is not the user's alone after
    // all, rather than taking the change for granted.
    void tighteningIsVerified_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<bool>("folder");
        QTest::addColumn<bool>("privateAfter");
        QTest::newRow("file readable by all") << "file" << false << true;
        QTest::newRow("nothing there") << "absent" << false << true;
        QTest::newRow("a folder in the file's place") << "folder" << false << false;
        QTest::newRow("a file whose mode cannot change") << "/proc/self/stat" << false << false;
        QTest::newRow("folder readable by all") << "folder" << true << true;
        QTest::newRow("a folder whose mode cannot change") << "/proc/self" << true << false;
        // The row with a foreign owner needs chown to succeed, so it is added only when running as
        // effective uid 0.
        if (::geteuid() == 0)
            QTest::newRow("a file of another user") << "foreign" << false << false;
    }
    void tighteningIsVerified()
    {
        QFETCH(QString, what);
        QFETCH(bool, folder);
        QFETCH(bool, privateAfter);
        QString p = path(QStringLiteral("mode-%1-%2").arg(what.size()).arg(folder));
        // Absolute paths under /proc are used as they are, without creating anything.
        if (what.startsWith(u'/')) {
            p = what;
        } else if (what == QLatin1String("folder")) {
            QVERIFY(QDir().mkpath(p));
            // The folder is left readable and searchable by others, so makePrivateFolder has
            // access to remove.
            QVERIFY(QFile::setPermissions(p, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther |
                                                 QFile::ExeOther));
        } else if (what != QLatin1String("absent")) {
            QFile f(p);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.close();
            // The file is left readable by others, so tightenPrivateFile has something to take
            // away.
            QVERIFY(QFile::setPermissions(p, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
            if (what == QLatin1String("foreign"))
                QCOMPARE(::chown(QFile::encodeName(p).constData(), 65534, 65534), 0);
        }
        // The helper's boolean must match privateAfter, e.g. true for the absent path and false
        // for both /proc paths.
        QCOMPARE(folder ? makePrivateFolder(p) : tightenPrivateFile(p), privateAfter);
    }

    void nullAndEmptyAreDistinct()
    {
        // No key is set here, so this file is written without one.
        Database db;
        db.setFile(path(QStringLiteral("null.sqlite")));
        QVERIFY(db.createFile());
        db.execute(QStringLiteral("CREATE TABLE t (a TEXT, b TEXT);"));
        Statement ins = db.prepare(QStringLiteral("INSERT INTO t VALUES (?, ?)"));
        // A null QString binds as SQL NULL and an empty one as empty text; bind returns the
        // statement, so calls chain.
        ins.bind(1, QString()).bind(2, QStringLiteral(""));
        // An INSERT yields no row, so step returns false once it has run.
        QVERIFY(!ins.step());
        Statement st = db.prepare(QStringLiteral("SELECT a, b, a IS NULL, b IS NULL FROM t"));
        QVERIFY(st.step());
        QVERIFY(st.isNull(0));
        QVERIFY(!st.isNull(1));
        // Column b is found by the name "B", so lookup by name here matches regardless of case.
        QCOMPARE(st.text(QStringLiteral("B")), QStringLiteral(""));
        // The IS NULL columns are integers, read back as the texts "1" and "0".
        QCOMPARE(st.text(2), QStringLiteral("1"));
        QCOMPARE(st.text(3), QStringLiteral("0"));
    }

    // A failure reported with just its place names the statement that
    // failed, as written: the values bound to it stay out of the report.
    void failingStatementIsTheReportsContext_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("value"); // empty: nothing bound
        QTest::addColumn<bool>("readOnly");
        QTest::addColumn<bool>("viaExecute");
        QTest::addColumn<QString>("context"); // null: the error's own
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("expected");
        const QString secret = QStringLiteral("s3cr3t-token-value");
        const QString select = QStringLiteral("SELECT missing FROM t WHERE x = ?");
        const QString insert = QStringLiteral("INSERT INTO t (x) VALUES (?)");
        const QString script = QStringLiteral("CREATE TABLE u (y); INSERT INTO nowhere VALUES (1);");
        QTest::newRow("prepare: unknown column")
            << select << secret << false << false << QString() << SQLITE_ERROR << select;
        QTest::newRow("step: read-only file")
            << insert << secret << true << false << QString() << SQLITE_READONLY << insert;
        QTest::newRow("step: check constraint")
            << insert << secret << false << false << QString() << SQLITE_CONSTRAINT << insert;
        QTest::newRow("execute: unique constraint")
            << insert << QStringLiteral("taken") << false << true << QString() << SQLITE_CONSTRAINT << insert;
        QTest::newRow("execute: script fails half way")
            << script << QString() << false << true << QString() << SQLITE_ERROR << script;
        QTest::newRow("explicit context wins")
            << select << secret << false << false << QStringLiteral("SELECT * FROM people") << SQLITE_ERROR
            << QStringLiteral("SELECT * FROM people");
    }
    void failingStatementIsTheReportsContext()
    {
        QFETCH(QString, sql);
        QFETCH(QString, value);
        QFETCH(bool, readOnly);
        QFETCH(bool, viaExecute);
        QFETCH(QString, context);
        QFETCH(int, code);
        QFETCH(QString, expected);
        Database db;
        db.setFile(path(QStringLiteral("ctx-%1.sqlite").arg(QTest::currentDataTag()).replace(u' ', u'_')));
        QVERIFY(db.createFile());
        // UNIQUE and CHECK give the constraint rows their failures; the one existing row, 'taken',
        // is what the unique row collides with.
        db.execute(QStringLiteral("CREATE TABLE t (x TEXT UNIQUE CHECK (length(x) < 10)); "
                                  "INSERT INTO t VALUES ('taken');"));
        // Reopening read-only makes the insert fail at step with SQLITE_READONLY instead of at
        // prepare.
        if (readOnly) {
            db.close();
            db.setReadOnly(true);
            db.connect();
        }
        // The sink collects the reports made while it is alive, so exactly one must arrive from
        // the catch below.
        testutil::ReportSink sink;
        try {
            if (viaExecute) {
                // An empty value means the statement runs with no parameters bound.
                db.execute(sql, value.isEmpty() ? QStringList() : QStringList{value});
            } else {
                Statement st = db.prepare(sql);
                st.bind(1, value);
                st.step();
            }
            QFAIL("the statement did not fail");
        } catch (const DatabaseException &e) {
            QCOMPARE(e.code() & 0xff, code);
            // sql() holds the statement as written, with its ? placeholders and not the bound
            // values.
            QCOMPARE(e.sql(), sql);
            // The two-argument form leaves the context to the error itself; the three-argument
            // form passes one, and that one must win.
            if (context.isNull())
                reportError(e, QStringLiteral("Test.Place"));
            else
                reportError(e, context, QStringLiteral("Test.Place"));
        }
        QCOMPARE(sink.reports.size(), 1);
        const testutil::Report &r = sink.reports.first();
        QCOMPARE(r.kind, QStringLiteral("DatabaseException"));
        QCOMPARE(r.context, expected);
        QCOMPARE(r.location, QStringLiteral("Test.Place"));
        QVERIFY(r.hasError);
        QCOMPARE(r.errorClass, QStringLiteral("DatabaseException"));
        // The bound value must never appear in the reported context.
        if (!value.isEmpty())
            QVERIFY(!r.context.contains(value));
    }
};

// The moc output is included here because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TstDatabase)
#include "tst_database.moc"
