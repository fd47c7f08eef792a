/*
 * Tests openLocalDatabase, which chooses the key a local database file is opened with. Each data
 * row sets a FakeKeyring to one state: absent, empty, holding the folder's own entry, holding only
 * the shared entry, holding a foreign value, or refusing writes. It pairs that with a file that is
 * absent, zero bytes, or written under a known key. The row then checks the returned
 * DatabaseOpening fields and reopens the file with readWith, to show that the expected key opens
 * it and no other known key does. It also checks that the captured log names where the key came
 * from without showing the key in raw, hex or base64 form. Two further tests cover two folders'
 * overlapping first starts and the all-or-nothing schema setup in setUpNewDatabase.
 */
#include "base/Errors.h"
#include "store/Database.h"
#include "store/DatabaseOpening.h"
#include "support/FakeKeyring.h"
#include "support/TestUtil.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace dw;
using Outcome = DatabaseOpening::Outcome;

namespace {

// Passed to openLocalDatabase as the built-in key, and used as the file key as it stands for
// "built-in" rows; the log check looks for it in raw, hex and base64 form.
const QByteArray kBuiltIn = QByteArray::fromBase64("ZGlya3dlbGwtbG9jYWwtY2FjaGUta2V5");
// The keyring value for "kept" and "shared" rows; files are written under rawKeyText(kKept), not
// under these bytes, so the test uses both forms.
const QByteArray kKept = QByteArray::fromHex("8f1c2e3d4b5a69788796a5b4c3d2e1f00112233445566778899aabbccddeeff0");
// Written into table t so readWith can tell a file with data from one that opens but holds no row.
const QString kMarker = QStringLiteral("marker-4711");

// Filled by captureLog only while the handler is installed around openLocalDatabase, and cleared
// before each row.
QStringList g_log;

void captureLog(QtMsgType, const QMessageLogContext &context, const QString &message)
{
    // A message with no category gets an empty prefix, so each entry reads "category message" and
    // logSays may match text from either part.
    g_log << QString::fromLatin1(context.category ? context.category : "") + u' ' + message;
}

// The marker a file holds when it opens with the key; a null text when not.
QString readWith(const QString &path, const QByteArray &key)
{
    Database db;
    db.setFile(path);
    db.setKey(key);
    try {
        db.connect();
        Statement st = db.prepare(QStringLiteral("SELECT v FROM t"));
        // A file that opens but whose table has no row gives an empty, non-null text, which stays
        // distinct from the null text of a failure.
        return st.step() ? st.text(0) : QStringLiteral("");
    } catch (const DatabaseException &) {
        // Any DatabaseException from connect, prepare or step becomes the null text, which the
        // callers read as "does not open with this key".
        return QString();
    }
}

// Creates the file under the key with a one-row table t holding kMarker; it returns false only
// when createFile fails, so the caller's QVERIFY ends the row before the opening is tested.
bool writeFile(const QString &path, const QByteArray &key)
{
    Database db;
    db.setFile(path);
    db.setKey(key);
    if (!db.createFile())
        return false;
    db.execute(QStringLiteral("CREATE TABLE t (v TEXT);"));
    db.execute(QStringLiteral("INSERT INTO t VALUES (?);"), {kMarker});
    return true;
}

} // namespace

// Which key start-up opens the local database with, with the keyring in
// every state it can be found in.
class TstDatabaseOpening : public QObject {
    Q_OBJECT
private:
    // Shared by every row; n_ numbers the files k1, k2 and so on, so no row sees another row's
    // file, while each row gets a new FakeKeyring.
    QTemporaryDir dir_;
    int n_ = 0;

private Q_SLOTS:
    void keyFollowsKeyringAndFile_data()
    {
        // none, empty, kept (the folder's own entry), shared (the entry all
        // folders shared before), foreign, refuses
        QTest::addColumn<QString>("keyring");
        QTest::addColumn<QString>("file");    // absent, zero bytes, built-in, kept, other
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("keyAfter"); // the key the file opens with afterwards
        QTest::addColumn<bool>("rekeyed");
        QTest::addColumn<QString>("logSays");

        // Outcomes are stored as ints in the data table and compared against int(opening.outcome).
        const int created = int(Outcome::Created);
        const int opened = int(Outcome::Opened);
        const int failed = int(Outcome::ConnectFailed);
        QTest::newRow("no keyring, first start") << "none"
                                                 << "absent" << created << "built-in" << false << "built-in";
        QTest::newRow("no keyring, file from before") << "none"
                                                      << "built-in" << opened << "built-in" << false << "built-in";
        QTest::newRow("no keyring, file under the keyring's key")
            << "none"
            << "kept" << failed << "kept" << false << "none of the keys";
        QTest::newRow("keyring, first start") << "empty"
                                              << "absent" << created << "new" << false << "from the keyring";
        QTest::newRow("keyring with a key, first start")
            << "kept"
            << "absent" << created << "kept" << false << "from the keyring";
        // The shared entry is another folder's key: a new file gets its own.
        QTest::newRow("shared entry only, first start") << "shared"
                                                        << "absent" << created << "new" << false << "from the keyring";
        QTest::newRow("shared entry, file from before under it")
            << "shared"
            << "kept" << opened << "kept" << false << "from the keyring";
        // The key from the shared entry is taken for a built-in file: the file is rekeyed to it,
        // but the shared entry itself stays unwritten.
        QTest::newRow("shared entry, file still on the built-in one")
            << "shared"
            << "built-in" << opened << "kept" << true << "moved from the built-in key";
        QTest::newRow("keyring, file from before")
            << "empty"
            << "built-in" << opened << "new" << true << "moved from the built-in key";
        QTest::newRow("keyring with a key, file still on the built-in one")
            << "kept"
            << "built-in" << opened << "kept" << true << "moved from the built-in key";
        QTest::newRow("keyring with a key, file under it") << "kept"
                                                           << "kept" << opened << "kept" << false << "from the keyring";
        QTest::newRow("keyring entry gone, file under the lost key")
            << "empty"
            << "kept" << failed << "kept" << false << "none of the keys";
        QTest::newRow("file under another key") << "kept"
                                                << "other" << failed << "other" << false << "none of the keys";
        QTest::newRow("keyring keeps nothing, first start") << "refuses"
                                                            << "absent" << created << "built-in" << false << "built-in";
        QTest::newRow("keyring keeps nothing, file from before")
            << "refuses"
            << "built-in" << opened << "built-in" << false << "built-in";
        QTest::newRow("keyring entry not of ours") << "foreign"
                                                   << "built-in" << opened << "built-in" << false << "left alone";
        // A zero-byte file is reported as Opened with empty set, and is rekeyed under a new
        // 32-byte keyring key; readWith is skipped for it because opening.empty is true.
        QTest::newRow("empty file of a cut-short first start")
            << "empty"
            << "zero bytes" << opened << "new" << true << "from the keyring";
    }
    void keyFollowsKeyringAndFile()
    {
        QFETCH(QString, keyring);
        QFETCH(QString, file);
        QFETCH(int, outcome);
        QFETCH(QString, keyAfter);
        QFETCH(bool, rekeyed);
        QFETCH(QString, logSays);

        FakeKeyring ring;
        // Only "none" makes the keyring unavailable; "refuses" is available but rejects writes.
        ring.available = keyring != QLatin1String("none");
        ring.refuseWrites = keyring == QLatin1String("refuses");
        const QString path = dir_.filePath(QStringLiteral("k%1.sqlite").arg(++n_));
        // own is the entry name for this folder, while kDatabaseKeyName is the shared name that
        // older files used.
        const QString own = databaseKeyName(dir_.path());
        if (keyring == QLatin1String("kept"))
            ring.entries.insert(own, kKept);
        if (keyring == QLatin1String("shared"))
            ring.entries.insert(kDatabaseKeyName, kKept);
        // Stored under the folder's own name in "foreign" rows; the row expects the built-in key
        // to be used and this value to remain untouched.
        const QByteArray foreign("sixteen bytes!!!");
        if (keyring == QLatin1String("foreign"))
            ring.entries.insert(own, foreign);

        const QByteArray other("some other key");
        if (file == QLatin1String("zero bytes")) {
            // Opening for writing creates the file with no bytes, and it is closed when f leaves
            // scope.
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
        } else if (file != QLatin1String("absent")) {
            // "kept" files use rawKeyText(kKept), the same form the keyring value takes when the
            // file is opened with it.
            const QByteArray key = file == QLatin1String("built-in") ? kBuiltIn
                                   : file == QLatin1String("kept")   ? rawKeyText(kKept)
                                                                     : other;
            QVERIFY(writeFile(path, key));
        }
        // Snapshot compared after a failed opening to show that the file was not touched.
        const QByteArray before = testutil::readAll(path);

        g_log.clear();
        // Only messages from openLocalDatabase are captured, and the previous handler is restored
        // right after.
        const QtMessageHandler previous = qInstallMessageHandler(captureLog);
        Database db;
        db.setFile(path);
        const DatabaseOpening opening = openLocalDatabase(db, kBuiltIn, ring);
        qInstallMessageHandler(previous);

        QCOMPARE(int(opening.outcome), outcome);
        QCOMPARE(opening.rekeyed, rekeyed);
        QCOMPARE(db.isOpen(), outcome != int(Outcome::ConnectFailed));
        QCOMPARE(opening.error.has_value(), outcome == int(Outcome::ConnectFailed));
        QCOMPARE(opening.empty, file == QLatin1String("zero bytes"));
        db.close();

        // The key the file answers to now, and no other.
        const QByteArray stored = ring.entries.value(own, ring.entries.value(kDatabaseKeyName));
        // The shared entry is never written.
        QCOMPARE(ring.entries.value(kDatabaseKeyName), keyring == QLatin1String("shared") ? kKept : QByteArray());
        // For "new" rows, stored must be 32 bytes and differ from kKept, so the file must open
        // with rawKeyText(stored); for "built-in" the default here stays.
        QByteArray expected = kBuiltIn;
        if (keyAfter == QLatin1String("kept")) {
            expected = rawKeyText(kKept);
        } else if (keyAfter == QLatin1String("new")) {
            QCOMPARE(stored.size(), 32);
            QVERIFY(stored != kKept);
            expected = rawKeyText(stored);
        } else if (keyAfter == QLatin1String("other")) {
            expected = other;
        }
        // keyringKey is true exactly when the open succeeded and the key came from the keyring
        // ("kept" or "new").
        QCOMPARE(opening.keyringKey, outcome != int(Outcome::ConnectFailed) &&
                                         (keyAfter == QLatin1String("kept") || keyAfter == QLatin1String("new")));
        const bool hasData = file != QLatin1String("absent") && file != QLatin1String("zero bytes");
        // For "no keyring, file under the keyring's key", the failed open is followed by reading
        // with rawKeyText(kKept), which must still give kMarker.
        if (outcome != int(Outcome::Created) && !opening.empty)
            QCOMPARE(readWith(path, expected), hasData ? kMarker : QString());
        // Every other known key must fail to open the file.
        for (const QByteArray &key : {kBuiltIn, rawKeyText(kKept), other}) {
            if (key != expected)
                QVERIFY2(readWith(path, key).isNull(), "the file also opens with another key");
        }

        // A file no key opens is left as it was, and no key is made for it.
        if (outcome == int(Outcome::ConnectFailed)) {
            QCOMPARE(testutil::readAll(path), before);
            QCOMPARE(ring.writes, 0);
        }
        // A foreign value under the folder's name must survive the opening unchanged.
        if (keyring == QLatin1String("foreign"))
            QCOMPARE(stored, foreign);

        // The log says which key, never the key.
        const QString log = g_log.join(u'\n');
        // logSays is matched as a substring of the joined log.
        QVERIFY2(log.contains(logSays), qPrintable(log));
        // stored is empty when the keyring holds nothing, and an empty pattern would match any
        // log, so it is skipped.
        for (const QByteArray &secret : {kBuiltIn, kKept, stored}) {
            if (secret.isEmpty())
                continue;
            for (const QByteArray &form : {secret, secret.toHex(), secret.toBase64()})
                QVERIFY2(!log.toUtf8().contains(form), qPrintable(log));
        }
    }

    // Two first starts of two data folders at the same moment: each keeps
    // its own key, and both files open afterwards.
    void firstStartsOfTwoFoldersKeepTheirKeys()
    {
        // One keyring serves both folders, so each folder's entry name must differ for both keys
        // to survive.
        FakeKeyring ring;
        const QString a = dir_.filePath(QStringLiteral("folderA"));
        const QString b = dir_.filePath(QStringLiteral("folderB"));
        QVERIFY(QDir().mkpath(a) && QDir().mkpath(b));
        {
            Database db;
            db.setFile(a + QStringLiteral("/f.sqlite"));
            QCOMPARE(openLocalDatabase(db, kBuiltIn, ring).outcome, Outcome::Created);
            db.execute(QStringLiteral("CREATE TABLE t (x);"));
        }
        {
            // The second start read the keyring before the first wrote to it.
            ring.blindReads = 1;
            Database db;
            db.setFile(b + QStringLiteral("/f.sqlite"));
            QCOMPARE(openLocalDatabase(db, kBuiltIn, ring).outcome, Outcome::Created);
            db.execute(QStringLiteral("CREATE TABLE t (x);"));
        }
        // Exactly two entries and none under the shared name: each folder's key sits under its own
        // name, and the second start did not overwrite the first.
        QCOMPARE(ring.entries.size(), 2);
        QVERIFY(!ring.entries.contains(kDatabaseKeyName));
        for (const QString &folder : {a, b}) {
            Database db;
            db.setFile(folder + QStringLiteral("/f.sqlite"));
            // Reopening with the same ring must find each folder's key there (keyringKey).
            const DatabaseOpening opening = openLocalDatabase(db, kBuiltIn, ring);
            QCOMPARE(opening.outcome, Outcome::Opened);
            QVERIFY(opening.keyringKey);
        }
    }

    // A first start writes everything or nothing.
    void newFileIsSetUpInOneTransaction()
    {
        // Created under the built-in key and given objects that clash with the schema before
        // setUpNewDatabase runs.
        Database db;
        db.setFile(dir_.filePath(QStringLiteral("new.sqlite")));
        db.setKey(kBuiltIn);
        QVERIFY(db.createFile());
        // A table of the schema already there makes the script fail half way.
        db.execute(QStringLiteral("CREATE TABLE people (x);"));
        db.execute(QStringLiteral("CREATE UNIQUE INDEX idx_preferences_key ON people (x);"));
        QString statement;
        try {
            setUpNewDatabase(db);
            QFAIL("the schema script did not fail");
        } catch (const DatabaseException &e) {
            // sql() gives the statement that failed.
            statement = e.sql();
        }
        QVERIFY(statement.startsWith(QLatin1String("CREATE TABLE IF NOT EXISTS preferences")));
        // Only the two objects made before the call remain, so whatever the script created before
        // failing was rolled back.
        Statement st = db.prepare(QStringLiteral("SELECT group_concat(name) FROM sqlite_master"));
        QVERIFY(st.step());
        QCOMPARE(st.text(0), QStringLiteral("people,idx_preferences_key"));
    }
};

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TstDatabaseOpening)
#include "tst_databaseopening.moc"
