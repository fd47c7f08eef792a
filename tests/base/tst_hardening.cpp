/*
 * Checks two protections: that the process can be kept from writing a core dump, and that the
 * build-time settings script rejects a bad database key or base address. The core-dump test calls
 * the hardening function in this process and reads the result back from the kernel. The settings
 * test runs CMake in script mode once per data row and matches its exit code and error text
 * against that row.
 */
#include "base/ProcessHardening.h"

#include <QProcess>
#include <QtTest>
#include <sys/prctl.h>
#include <sys/resource.h>

// Settings and process state that keep secrets from leaking: the checks
// made on the build-time settings, and core dumps switched off.
class TstHardening : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void coreDumpsAreOff()
    {
        dw::disableCoreDumps();
        // PR_GET_DUMPABLE answers 0 once the process has been marked not dumpable.
        QCOMPARE(prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
        rlimit limit{};
        QCOMPARE(getrlimit(RLIMIT_CORE, &limit), 0);
        // Both limits must be zero: with only the soft limit at zero, the process could raise it
        // again up to the hard limit.
        QCOMPARE(limit.rlim_cur, rlim_t(0));
        QCOMPARE(limit.rlim_max, rlim_t(0));
    }

    // A key that is not Base64 of a key would leave the file unencrypted;
    // a base address without its "/" would run keys into the host name.
    void buildSettingsAreChecked_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("axiom");
        QTest::addColumn<QString>("portals");
        QTest::addColumn<QString>("error"); // empty: accepted

        const QString key = QStringLiteral("ZGlya3dlbGwtbG9jYWwtY2FjaGUta2V5");
        const QString axiom = QStringLiteral("https://axiom.example.org/");
        const QString portals = QStringLiteral("https://portals.example.org/");
        QTest::newRow("the defaults") << key << axiom << portals << "";
        QTest::newRow("padded key") << "ZGlya3dlbGwtbG9jYWwtY2FjaGUta2==" << axiom << portals << "";
        QTest::newRow("key with a character outside Base64")
            << "ZGlya3dlbGwtbG9jYWwtY2FjaGUta2V*" << axiom << portals << "valid Base64";
        QTest::newRow("key padded in the middle")
            << "ZGlya3dlbGwtbG9jYWwtY2FjaGUt=2V5" << axiom << portals << "valid Base64";
        // Thirty-two characters is the right length, so this row shows the characters are checked
        // separately from the count.
        QTest::newRow("key of blanks") << QString(32, u' ') << axiom << portals << "valid Base64";
        QTest::newRow("empty key") << "" << axiom << portals << "32 Base64 characters";
        QTest::newRow("short key") << "ZGlya3dl" << axiom << portals << "32 Base64 characters";
        QTest::newRow("axiom without its slash")
            << key << "https://axiom.example.org" << portals << "DIRKWELL_AXIOM_URL must end in";
        // This address ends in "/x": a slash somewhere inside it is not enough, the last character
        // must be one.
        QTest::newRow("portals without their slash") << key << axiom << "https://portals.example.org/x"
                                                     << "DIRKWELL_PORTALS_URL must end in";
    }
    void buildSettingsAreChecked()
    {
        QFETCH(QString, key);
        QFETCH(QString, axiom);
        QFETCH(QString, portals);
        QFETCH(QString, error);
        QProcess cmake;
        // The -D definitions come before -P so that the script sees them as set variables.
        cmake.start(QStringLiteral(DW_CMAKE_COMMAND),
                    {QStringLiteral("-DDIRKWELL_DB_KEY=") + key, QStringLiteral("-DDIRKWELL_AXIOM_URL=") + axiom,
                     QStringLiteral("-DDIRKWELL_PORTALS_URL=") + portals, QStringLiteral("-P"),
                     QStringLiteral(DW_SOURCE_DIR "/cmake/CheckSettings.cmake")});
        QVERIFY(cmake.waitForFinished(60000));
        // simplified() turns line breaks and runs of blanks into single spaces, so a message that
        // CMake wraps over several lines still contains the expected phrase.
        const QString output = QString::fromUtf8(cmake.readAllStandardError()).simplified();
        // Success exactly when the row expects no error.
        QCOMPARE(cmake.exitCode() == 0, error.isEmpty());
        if (!error.isEmpty())
            QVERIFY2(output.contains(error), qPrintable(output));
    }
};

QTEST_GUILESS_MAIN(TstHardening)
#include "tst_hardening.moc"
