#include "BuildConfig.h"
#include "app/Errors.h"
#include "app/SystemKeyring.h"
#include "store/Database.h"
#include "store/DatabaseOpening.h"
#include "store/Names.h"
#include "store/PrefStore.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>

namespace {

const QString kService = dw::kKeyringServiceName;
// Rows of a file whose first start wrote every default.
const int kAllPreferences = int(dw::PrefStore::defaults(true).size());

// Rows in `preferences` when the file opens with the key; -1 when it does not.
int preferencesWith(const QString &path, const QByteArray &key)
{
    dw::Database db;
    db.setFile(path);
    db.setKey(key);
    try {
        db.connect();
        dw::Statement st = db.prepare(QStringLiteral("SELECT count(*) FROM preferences"));
        return st.step() ? st.text(0).toInt() : -1;
    } catch (const dw::DatabaseException &) {
        return -1;
    }
}

// What the sqlcipher shell makes of the file with a key: the row count, or its error.
QString sqlcipherShell(const QString &path, const QByteArray &keyText)
{
    QProcess shell;
    shell.start(QStringLiteral("sqlcipher"), {QStringLiteral("-batch"), path});
    shell.write("PRAGMA key = \"" + keyText + "\";\nSELECT count(*) FROM preferences;\n");
    shell.closeWriteChannel();
    if (!shell.waitForFinished(60000))
        return QStringLiteral("no answer");
    return QString::fromUtf8(shell.readAllStandardOutput() + shell.readAllStandardError()).trimmed();
}

} // namespace

// The program against a real Secret Service, started for this test alone by
// tests/app/with_secret_service.sh in a scratch home.
class TstSystemKeyring : public QObject {
    Q_OBJECT
private:
    QTemporaryDir dir_;

    // Starts the program on a data folder until its log says which key it
    // opened the database with and the file holds every preference, then
    // ends it; the log is returned.
    QString runProgram(const QString &dataHome, bool withKeyring, const std::function<bool()> &settled)
    {
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        if (!withKeyring)
            env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus"));
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.start(QStringLiteral(DW_PROGRAM), {});
        if (!program.waitForStarted())
            return QStringLiteral("did not start");
        QString log;
        const bool settledInTime = QTest::qWaitFor(
            [&] {
                log += QString::fromLocal8Bit(program.readAll());
                return log.contains(QLatin1String("database key:")) && settled();
            },
            60000);
        if (!settledInTime)
            log += QStringLiteral("\n(the program did not settle in time)\n");
        program.terminate();
        if (!program.waitForFinished(10000))
            program.kill();
        program.waitForFinished();
        return log + QString::fromLocal8Bit(program.readAll());
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariable("DW_SECRET_SERVICE_HOME") != QDir::homePath() ||
            qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QSKIP("needs a Secret Service of its own: run through tests/app/with_secret_service.sh");
        QVERIFY(dir_.isValid());
    }

    void entriesRoundTrip()
    {
        dw::SystemKeyring ring(QStringLiteral("app.dirkwell.Dirkwell.test"));
        QCOMPARE(ring.read(QStringLiteral("absent")).status, dw::Keyring::Status::NotFound);
        const QByteArray secret = QByteArray::fromHex("00ff10203040506070");
        QString problem;
        QVERIFY2(ring.write(QStringLiteral("entry"), secret, &problem), qPrintable(problem));
        const dw::Keyring::Reading back = ring.read(QStringLiteral("entry"));
        QCOMPARE(back.status, dw::Keyring::Status::Found);
        QCOMPARE(back.secret, secret);
    }

    // An installation from before the keyring, started with one: its file
    // moves to a key of its own and no longer opens with the built-in key.
    void programMovesItsFileToAKeyOfItsOwn()
    {
        const QString home = dir_.filePath(QStringLiteral("data"));
        const QString file = dw::databaseFileIn(dw::dataFolderIn(home));
        const QByteArray builtIn = QByteArray::fromBase64(QByteArray(dw::config::kDbKeyBase64));

        // Without a keyring service: the built-in key, as before.
        dw::SystemKeyring ring(kService);
        const QString entry = dw::databaseKeyName(home + QStringLiteral("/Dirkwell"));
        const auto underKeyringKey = [&] {
            const dw::Keyring::Reading r = ring.read(entry);
            return r.status == dw::Keyring::Status::Found &&
                   preferencesWith(file, dw::rawKeyText(r.secret)) == kAllPreferences;
        };
        QString log = runProgram(home, false, [&] { return preferencesWith(file, builtIn) == kAllPreferences; });
        QVERIFY2(!log.contains(QLatin1String("did not settle")), qPrintable(log));
        QVERIFY2(log.contains(QLatin1String("database key: built-in")), qPrintable(log));
        QCOMPARE(preferencesWith(file, builtIn), kAllPreferences);
        QCOMPARE(ring.read(entry).status, dw::Keyring::Status::NotFound);

        // With one: a new key in the keyring, and the file moved under it.
        log = runProgram(home, true, underKeyringKey);
        QVERIFY2(!log.contains(QLatin1String("did not settle")), qPrintable(log));
        QVERIFY2(log.contains(QLatin1String("database key: from the keyring (moved from the built-in key now)")),
                 qPrintable(log));
        const dw::Keyring::Reading kept = ring.read(entry);
        QCOMPARE(kept.status, dw::Keyring::Status::Found);
        const QByteArray key = kept.secret;
        QCOMPARE(key.size(), 32);
        QCOMPARE(preferencesWith(file, dw::rawKeyText(key)), kAllPreferences);
        QCOMPARE(preferencesWith(file, builtIn), -1);
        // The log names the key's source, never the key.
        for (const QByteArray &form : {key.toHex(), key.toBase64(), builtIn})
            QVERIFY(!log.toUtf8().contains(form));

        // And as anyone holding the built-in key would try it.
        const QString withBuiltIn = sqlcipherShell(file, builtIn);
        QVERIFY2(withBuiltIn.contains(QLatin1String("file is encrypted or is not a database")),
                 qPrintable(withBuiltIn));
        QCOMPARE(sqlcipherShell(file, dw::rawKeyText(key)), QString::number(kAllPreferences));

        // The next start uses the key as it is.
        log = runProgram(home, true, underKeyringKey);
        QVERIFY2(!log.contains(QLatin1String("did not settle")), qPrintable(log));
        QVERIFY2(log.contains(QLatin1String("database key: from the keyring")) && !log.contains(QLatin1String("moved")),
                 qPrintable(log));
        QCOMPARE(ring.read(entry).secret, key);
        QCOMPARE(preferencesWith(file, dw::rawKeyText(key)), kAllPreferences);
    }
};

QTEST_GUILESS_MAIN(TstSystemKeyring)
#include "tst_systemkeyring.moc"
