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
    const QByteArray stored_ = QByteArray(32, '\x5a');

    // A file under the keyring's key or the built-in one, with a row.
    QString makeFile(const QTemporaryDir &dir, bool underKeyringKey)
    {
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
        QTest::newRow("keyring's key, another folder's entry") << true << true << "other" << int(O::NoKey) << false;
        QTest::newRow("built-in key, keyring has one") << false << true << "own" << int(O::Opened) << false;
        QTest::newRow("built-in key, no entry") << false << true << "" << int(O::Opened) << false;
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
        FakeKeyring keyring;
        keyring.available = keyringAnswers;
        if (entry == QLatin1String("own"))
            keyring.entries.insert(dw::databaseKeyName(dir.path()), stored_);
        else if (entry == QLatin1String("shared"))
            keyring.entries.insert(dw::kDatabaseKeyName, stored_);
        else if (entry == QLatin1String("other"))
            keyring.entries.insert(dw::databaseKeyName(dir.filePath(QStringLiteral("elsewhere"))), stored_);
        const QMap<QString, QByteArray> before = folder(dir.path());
        const QFile::Permissions permissions = QFile::permissions(path);

        dw::Database db;
        db.setFile(path);
        const dw::ReadOnlyOpening opening = dw::openDatabaseReadOnly(db, builtIn_, dw::keyring());
        QCOMPARE(int(opening.outcome), outcome);
        QCOMPARE(opening.keyringUnavailable, unavailable);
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
        QVERIFY(st.step());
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
        QVERIFY(QDir(dir.path()).isEmpty());
        QCOMPARE(keyring.reads + keyring.writes, 0);
    }
};

QTEST_GUILESS_MAIN(TstReadOnlyOpening)
#include "tst_readonlyopening.moc"
