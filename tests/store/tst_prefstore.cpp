#include "store/Database.h"
#include "store/PrefStore.h"
#include "store/Schema.h"
#include "support/TestUtil.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace dw;

class TstPrefStore : public QObject {
    Q_OBJECT
private:
    QTemporaryDir dir_;
    int n_ = 0;

    std::unique_ptr<Database> freshDb()
    {
        auto db = std::make_unique<Database>();
        db->setFile(dir_.filePath(QStringLiteral("p%1.sqlite").arg(++n_)));
        db->setKey("k");
        if (!db->createFile())
            return nullptr;
        db->execute(schemaScript());
        return db;
    }

private Q_SLOTS:
    void valuesRoundTripExactly_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("apostrophe") << QStringLiteral("St. Mary's Portal");
        QTest::newRow("injection attempt") << QStringLiteral("x'); DELETE FROM preferences; --");
        QTest::newRow("empty") << QStringLiteral("");
        QTest::newRow("unicode and spaces") << QStringLiteral("  Zoë \u00e9t\u00e9  ");
        QTest::newRow("leading byte-order mark") << QStringLiteral("\uFEFFacme");
    }
    void valuesRoundTripExactly()
    {
        QFETCH(QString, value);
        testutil::ReportSink sink;
        auto db = freshDb();
        PrefStore prefs(*db);
        prefs.setPref(QStringLiteral("portal_sufixes"), QStringLiteral("first"));
        prefs.setPref(QStringLiteral("portal_sufixes"), value);
        prefs.setPref(QStringLiteral("other"), QStringLiteral("kept"));
        QCOMPARE(prefs.getPref(QStringLiteral("portal_sufixes")), value);
        QCOMPARE(prefs.getPref(QStringLiteral("other")), QStringLiteral("kept"));
        Statement st = db->prepare(QStringLiteral("SELECT count(*) FROM preferences"));
        st.step();
        QCOMPARE(st.text(0), QStringLiteral("2")); // replaced, not added
        QVERIFY(sink.reports.isEmpty());
    }

    void checkPrefOnlyAddsMissingKeys()
    {
        auto db = freshDb();
        PrefStore prefs(*db);
        prefs.setPref(QStringLiteral("short_code"), QStringLiteral(""));
        prefs.checkPref(QStringLiteral("short_code"), QStringLiteral("default"));
        prefs.checkPref(QStringLiteral("new_key"), QStringLiteral("default"));
        QCOMPARE(prefs.getPref(QStringLiteral("short_code")), QStringLiteral(""));
        QCOMPARE(prefs.getPref(QStringLiteral("new_key")), QStringLiteral("default"));
    }

    void failuresReportStatementWithoutValues_data()
    {
        QTest::addColumn<int>("op");
        QTest::addColumn<QString>("location");
        QTest::addColumn<QString>("context");
        QTest::newRow("get") << 0 << "App.GetPref" << PrefStore::kSelect;
        QTest::newRow("set") << 1 << "App.SetPref" << PrefStore::kReplace;
        QTest::newRow("check") << 2 << "App.CheckPref" << PrefStore::kExists;
    }
    void failuresReportStatementWithoutValues()
    {
        QFETCH(int, op);
        QFETCH(QString, location);
        QFETCH(QString, context);
        testutil::ReportSink sink;
        Database closed; // never opened: every statement fails
        PrefStore prefs(closed);
        const QString secret = QStringLiteral("s3cr3t-token-value");
        if (op == 0)
            QCOMPARE(prefs.getPref(secret), QString());
        else if (op == 1)
            prefs.setPref(QStringLiteral("api_token"), secret);
        else
            prefs.checkPref(QStringLiteral("api_token"), secret);
        QCOMPARE(sink.reports.size(), 1);
        const auto &r = sink.reports.first();
        QCOMPARE(r.kind, QStringLiteral("DatabaseException"));
        QCOMPARE(r.location, location);
        QCOMPARE(r.context, context);
        QVERIFY(r.hasError);
        QVERIFY(!r.context.contains(secret));
        QVERIFY(!prefs.tryGet(QStringLiteral("x")).has_value());
    }

    void defaultsInSeedingOrder()
    {
        const auto fresh = PrefStore::defaults(true);
        const auto existing = PrefStore::defaults(false);
        QCOMPARE(fresh.size(), 21);
        QCOMPARE(existing.size(), 21);
        QStringList keys;
        for (const auto &kv : existing)
            keys << kv.first;
        QCOMPARE(keys, (QStringList{"short_code", "api_username", "api_token", "save_api_token",
                                    "last_data_cache_timestamp", "fac_staff_api_roles", "student_options",
                                    "parent_options", "portal_sufixes", "alumni_options", "alumni_grad_year",
                                    "eula_accept", "send_usage_info", "error_reporting", "setup_done", "username",
                                    "update_notifications", "append_domain_username_facstaff",
                                    "append_domain_username_students", "append_domain_username_parents",
                                    "forgiving_search"}));
        QCOMPARE(fresh.at(7).first, QStringLiteral("alumni_options"));
        QCOMPARE(fresh.at(8).first, QStringLiteral("alumni_grad_year"));
        auto value = [](const QList<QPair<QString, QString>> &d, const char *key) {
            for (const auto &kv : d)
                if (kv.first == QLatin1String(key))
                    return kv.second;
            return QStringLiteral("<missing>");
        };
        QCOMPARE(value(fresh, "setup_done"), QStringLiteral("False"));
        QCOMPARE(value(existing, "setup_done"), QStringLiteral("True"));
    }

    void isTrueIgnoresCaseOnly_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("expected");
        QTest::newRow("True") << "True" << true;
        QTest::newRow("TRUE") << "TRUE" << true;
        QTest::newRow("true") << "true" << true;
        QTest::newRow("padded") << " True" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("yes") << "yes" << false;
    }
    void isTrueIgnoresCaseOnly()
    {
        QFETCH(QString, value);
        QFETCH(bool, expected);
        QCOMPARE(isTrue(value), expected);
    }
};

QTEST_GUILESS_MAIN(TstPrefStore)
#include "tst_prefstore.moc"
