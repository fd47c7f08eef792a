/*
 * Tests PrefStore over a new numbered database file that freshDb creates under key "k" and fills
 * with schemaScript. The tests cover exact round trips of awkward values, checkPref adding only
 * missing keys, and one failure report per failed call on a closed database that names the
 * statement but not the values. They also cover the notifier's changed signal, which must only
 * announce a value that getPref already returns, including while writes are detoured to another
 * writer. The last tests check the order and content of the two default lists and isTrue's
 * matching.
 */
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

    // Each call makes a new file p1, p2 and so on, so tests never share rows; it returns nullptr
    // only when createFile fails.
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
        // Holds the reports raised while it exists; it is checked afterwards for how many failures
        // were reported.
        testutil::ReportSink sink;
        auto db = freshDb();
        PrefStore prefs(*db);
        prefs.setPref(QStringLiteral("portal_sufixes"), QStringLiteral("first"));
        // The same key is written twice, so the later value must replace the earlier one.
        prefs.setPref(QStringLiteral("portal_sufixes"), value);
        prefs.setPref(QStringLiteral("other"), QStringLiteral("kept"));
        QCOMPARE(prefs.getPref(QStringLiteral("portal_sufixes")), value);
        QCOMPARE(prefs.getPref(QStringLiteral("other")), QStringLiteral("kept"));
        Statement st = db->prepare(QStringLiteral("SELECT count(*) FROM preferences"));
        st.step();
        // Two distinct keys give a count of "2"; a third row would mean setPref added rather than
        // replaced.
        QCOMPARE(st.text(0), QStringLiteral("2")); // replaced, not added
        QVERIFY(sink.reports.isEmpty());
    }

    void checkPrefOnlyAddsMissingKeys()
    {
        auto db = freshDb();
        PrefStore prefs(*db);
        // An existing key counts as present even when its value is empty, so checkPref must not
        // put the default over it.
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
        // op 0, 1 and 2 select getPref, setPref and checkPref, each expecting its location and its
        // statement constant as the context.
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
        // Used as the key for getPref and as the value for setPref and checkPref; the report's
        // context must not contain it in any case.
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
        // tryGet on the same closed database gives no value instead of throwing.
        QVERIFY(!prefs.tryGet(QStringLiteral("x")).has_value());
    }

    // Each step is "set KEY VALUE", "check KEY DEFAULT", "detour" (the
    // handed-over writes reach the file, as the refresh's writer stores
    // them), "detour lost" (they never do), "end" or "break" (every
    // statement on the file fails from here on). An announcement is listed
    // as "KEY=VALUE", and must already be what reading the key answers.
    void announcesWhatReadsAnswer_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("announced");
        QTest::addColumn<int>("reports");
        // clang-format off
        QTest::newRow("new value") << QStringList{"set k a"} << QStringList{"k=a"} << 0;
        QTest::newRow("same value again") << QStringList{"set k a", "set k a"} << QStringList{"k=a"} << 0;
        QTest::newRow("changed value") << QStringList{"set k a", "set k b", "set j b"}
                                       << QStringList{"k=a", "k=b", "j=b"} << 0;
        // "set k " splits into three words with an empty last one, so an empty value for a key
        // never stored announces nothing.
        QTest::newRow("empty for a missing key") << QStringList{"set k "} << QStringList{} << 0;
        QTest::newRow("emptied") << QStringList{"set k a", "set k "} << QStringList{"k=a", "k="} << 0;
        // Once the table is renamed, "set k b" fails: one report and no announcement.
        QTest::newRow("failed write") << QStringList{"set k a", "break", "set k b"} << QStringList{"k=a"} << 1;
        // After "end", the file already holds k=b through the detour writer, so neither the end
        // nor the repeated sets announce anything.
        QTest::newRow("detoured, then stored") << QStringList{"set k a", "detour", "set k b", "set k b", "end", "set k b"}
                                               << QStringList{"k=a", "k=b"} << 0;
        QTest::newRow("detoured back to the stored value")
            << QStringList{"set k a", "detour", "set k b", "set k a", "end"} << QStringList{"k=a", "k=b", "k=a"} << 0;
        // The lost writes are taken back at "end": k returns to the stored a, and j, never stored,
        // is announced as empty.
        QTest::newRow("detoured, never stored") << QStringList{"set k a", "detour lost", "set k b", "set j c", "end"}
                                                << QStringList{"k=a", "k=b", "j=c", "k=a", "j="} << 0;
        // The refresh's writer could not store it: said at once, not at the end.
        QTest::newRow("detoured, the write failed") << QStringList{"set k a", "detour lost", "set k b", "forget k", "end"}
                                                    << QStringList{"k=a", "k=b", "k=a"} << 0;
        // Beginning a new detour ends the lost one, so k is taken back to empty once, and the
        // second detour's end finds nothing to undo.
        QTest::newRow("detour ended, another begun") << QStringList{"detour lost", "set k b", "detour", "end"}
                                                     << QStringList{"k=b", "k="} << 0;
        // A default is announced only when checkPref adds it; "check k e" finds k present and
        // "check j " adds nothing.
        QTest::newRow("default added") << QStringList{"check k d", "check k e", "check j "} << QStringList{"k=d"} << 0;
        QTest::newRow("default not added over a value") << QStringList{"set k a", "check k d"} << QStringList{"k=a"}
                                                        << 0;
        // clang-format on
    }
    void announcesWhatReadsAnswer()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, announced);
        QFETCH(int, reports);
        testutil::ReportSink sink;
        auto db = freshDb();
        PrefStore prefs(*db);
        QStringList heard;
        // Reads getPref inside the slot and adds " but reads X" when the two differ, so an
        // announcement made before reads answer the new value fails the comparison.
        QObject::connect(&prefs.notifier(), &PrefNotifier::changed, [&](const QString &key, const QString &value) {
            const QString reads = prefs.getPref(key);
            heard << key + u'=' + value + (reads == value ? QString() : QStringLiteral(" but reads ") + reads);
        });
        for (const QString &step : std::as_const(steps)) {
            const QStringList words = step.split(u' ');
            if (words[0] == QLatin1String("set")) {
                prefs.setPref(words[1], words[2]);
            } else if (words[0] == QLatin1String("check")) {
                prefs.checkPref(words[1], words[2]);
            } else if (step == QLatin1String("detour")) {
                // This writer stores through kReplace on the same file, so the detoured values do
                // reach it.
                prefs.detourWrites([&db](const QString &key, const QString &value) {
                    db->execute(PrefStore::kReplace, {key, value});
                });
            } else if (step == QLatin1String("detour lost")) {
                // This writer drops every value, so the detoured writes never reach the file.
                prefs.detourWrites([](const QString &, const QString &) {});
            } else if (words[0] == QLatin1String("forget")) {
                prefs.forgetDetoured(words[1]);
            } else if (step == QLatin1String("end")) {
                prefs.endDetour();
            } else {
                QCOMPARE(step, QStringLiteral("break"));
                // Renaming the table makes every later statement on preferences fail.
                db->execute(QStringLiteral("ALTER TABLE preferences RENAME TO away"));
            }
        }
        QCOMPARE(heard, announced);
        QCOMPARE(sink.reports.size(), reports);
    }

    void defaultsInSeedingOrder()
    {
        const auto fresh = PrefStore::defaults(true);
        const auto existing = PrefStore::defaults(false);
        // Both lists have 22 pairs; only the full key order of the existing list is compared
        // below.
        QCOMPARE(fresh.size(), 22);
        QCOMPARE(existing.size(), 22);
        QStringList keys;
        for (const auto &kv : existing)
            keys << kv.first;
        QCOMPARE(keys, (QStringList{"short_code", "api_username", "api_token", "save_api_token",
                                    "last_data_cache_timestamp", "fac_staff_api_roles", "student_options",
                                    "parent_options", "portal_sufixes", "alumni_options", "alumni_grad_year",
                                    "eula_accept", "send_usage_info", "error_reporting", "setup_done", "username",
                                    "update_notifications", "append_domain_username_facstaff",
                                    "append_domain_username_students", "append_domain_username_parents",
                                    "forgiving_search", "auto_refresh_hours"}));
        // Positions 7 and 8 are checked in the fresh list too, to show that it keeps the same
        // seeding order.
        QCOMPARE(fresh.at(7).first, QStringLiteral("alumni_options"));
        QCOMPARE(fresh.at(8).first, QStringLiteral("alumni_grad_year"));
        // "<missing>" makes an absent key fail the comparison with a visible value.
        auto value = [](const QList<QPair<QString, QString>> &d, const char *key) {
            for (const auto &kv : d)
                if (kv.first == QLatin1String(key))
                    return kv.second;
            return QStringLiteral("<missing>");
        };
        // The two lists differ in setup_done: "False" for a new file, "True" for an existing one.
        QCOMPARE(value(fresh, "setup_done"), QStringLiteral("False"));
        QCOMPARE(value(existing, "setup_done"), QStringLiteral("True"));
    }

    void isTrueIgnoresCaseOnly_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("expected");
        // Only "true" in any letter case counts; padding, an empty text or another word gives
        // false.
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

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TstPrefStore)
#include "tst_prefstore.moc"
