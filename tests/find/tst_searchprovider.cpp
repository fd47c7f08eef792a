/*
 * Tests the desktop search provider on a private session bus, where the bus starts it on the first
 * call, and checks its GNOME Shell SearchProvider2 and KRunner answers against what SearchEngine
 * gives for the same words. initTestCase must run first. It fills a database under a temporary
 * XDG_DATA_HOME and writes two shell scripts named dirkwell and xdg-open that log their arguments
 * to started.log. It then hands that environment to the bus daemon so the started provider sees
 * it. db_ and engine_ share one database, which setPref also changes while the provider is
 * running. The slots depend on their order: startedByTheBus needs no provider yet, and
 * endsWhenIdle needs one running.
 */
#include "BuildConfig.h"
#include "find/DesktopSearch.h"
#include "find/provider/SearchProviderService.h"
#include "search/SearchEngine.h"
#include "store/Database.h"
#include "store/DatabaseOpening.h"
#include "store/Names.h"
#include "store/Schema.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using dw::find::RemoteAction;
using dw::find::RemoteActions;
using dw::find::RemoteMatch;
using dw::find::RemoteMatches;

namespace {

// D-Bus interface names the provider object answers on; provider() builds a proxy for either.
const QString kGnome = QStringLiteral("org.gnome.Shell.SearchProvider2");
const QString kKRunner = QStringLiteral("org.kde.krunner1");

// A Secret Service that holds this program's key behind a locked keyring.
class LockedSecrets : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
};
// Exports org.freedesktop.Secret.Service on LockedSecrets: each SearchItems call reports one
// locked item and no unlocked ones, and records who was asked about.
class LockedSecretsAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Secret.Service")
public:
    explicit LockedSecretsAdaptor(LockedSecrets *parent)
        : QDBusAbstractAdaptor(parent)
    {
    }
    // One "server/user" entry per SearchItems call, in call order; a missing attribute gives an
    // empty side, so the entry can be as short as "/".
    QStringList asked;
public Q_SLOTS:
    // QtDBus sends the non-const reference parameter back as an output argument, so the reply
    // carries an empty unlocked list followed by the one locked path.
    QList<QDBusObjectPath> SearchItems(const QMap<QString, QString> &attributes, QList<QDBusObjectPath> &locked)
    {
        asked << attributes.value(QStringLiteral("server")) + u'/' + attributes.value(QStringLiteral("user"));
        locked = {QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/collection/login/1"))};
        return {};
    }
};

} // namespace

// Runs on its own session bus (dbus-run-session), where the provider is
// started through the D-Bus service file of the build tree, as a desktop
// would start the installed one.
class TstSearchProvider : public QObject {
    Q_OBJECT
private:
    // Root of everything the provider sees: the XDG_DATA_HOME with the database, the bin folder of
    // scripts and the log; QTemporaryDir removes it when the test object goes.
    QTemporaryDir home_;
    // Path of started.log, appended to by both scripts; tests remove it first so its lines belong
    // to that test alone.
    QString log_;
    std::unique_ptr<dw::Database> db_;
    std::unique_ptr<dw::search::SearchEngine> engine_;

    QDBusConnection bus() const { return QDBusConnection::sessionBus(); }
    // Asks the bus daemon whether the provider's name is owned, which tells whether activation
    // happened or the provider has ended.
    bool providerRuns() const { return bus().interface()->isServiceRegistered(dw::find::kProviderBusName); }
    std::unique_ptr<QDBusInterface> provider(const QString &interface) const
    {
        auto i = std::make_unique<QDBusInterface>(dw::find::kProviderBusName, dw::find::kProviderObjectPath, interface,
                                                  bus());
        // Each call may include the bus starting the provider, so the per-call timeout is far
        // above the default.
        i->setTimeout(60000);
        return i;
    }

    void setPref(const QString &key, const QString &value)
    {
        // INSERT OR REPLACE lets the same key be set again, as answersNothingWhenOff does with
        // False and then True.
        db_->execute(QStringLiteral("INSERT OR REPLACE INTO preferences (key, value) VALUES (?, ?)"), {key, value});
    }

    // The ids the window's search gives for the words, best first.
    QStringList expectedIds(const QString &text) const
    {
        // Ids are "column 2:column 3" of the engine's rows, cut at kMaxResults; Bea Smith, for
        // example, gives "Grade 9:2".
        const dw::search::SearchResults r = engine_->search(text, dw::search::All);
        QStringList ids;
        for (int i = 0; i < std::min(r.size(), int(dw::find::DesktopSearch::kMaxResults)); ++i)
            ids << r.text(i, 2) + u':' + r.text(i, 3);
        return ids;
    }

    // What the stand-ins for dirkwell and xdg-open were started with, one
    // start a line, arguments separated by " | ".
    QStringList started() const
    {
        QFile f(log_);
        // A missing log reads as an empty list, which tests take as "nothing started yet".
        if (!f.open(QIODevice::ReadOnly))
            return {};
        // SkipEmptyParts drops the empty piece after the final newline.
        return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Without its own bus the test would start services on the user's session, so it is
        // skipped outside the ctest run.
        if (qEnvironmentVariable("DW_TEST_PRIVATE_BUS") != QLatin1String("1"))
            QSKIP("needs its own session bus: run through ctest (dbus-run-session)");
        qputenv("DBUS_SESSION_BUS_ADDRESS", qgetenv("DBUS_SESSION_BUS_ADDRESS"));
        // Called before any KRunner reply is read as RemoteActions or RemoteMatches.
        dw::find::registerProviderTypes();
        QVERIFY(bus().isConnected());
        QVERIFY(home_.isValid());

        QVERIFY(QDir().mkpath(dw::dataFolderIn(home_.path())));
        db_ = std::make_unique<dw::Database>();
        db_->setFile(dw::databaseFileIn(dw::dataFolderIn(home_.path())));
        db_->setKey(QByteArray::fromBase64(QByteArray(dw::config::kDbKeyBase64)));
        // The file must exist with its key set before the schema script runs on it.
        QVERIFY(db_->createFile());
        db_->execute(dw::schemaScript());
        // Columns follow the INSERT below. Ann and Cy have one address each, Bea has none but a
        // grade, and Dee's email_1 holds two addresses, which the metas and e-mail tests use.
        const QList<QStringList> people = {
            {"1", "Ann", "Smith", "", "ann@x.org", "", "facstaff", "Ann Smith (ann@x.org) (Faculty)"},
            {"2", "Bea", "Smith", "", "", "Grade 9", "students", "Bea Smith (Grade 9)"},
            {"3", "Cy", "Smithers", "", "cy@x.org", "", "parents", "Cy Smithers (cy@x.org) (Parent)"},
            {"4", "Dee", "Jones", "", "two@x.org,three@x.org", "", "facstaff", "Dee Jones (Faculty)"},
        };
        for (const QStringList &p : people) {
            db_->execute(
                QStringLiteral("INSERT INTO people (person_pk, first_name, last_name, preferred_name, "
                               "email_1, current_grade, role, display_string) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
                p);
        }
        // Thirty alumni Eve Smithson0 to Smithson29 (keys 100 to 129) make "smith" match more rows
        // than the limit, which gnomeSubsearch needs.
        for (int i = 0; i < 30; ++i) {
            db_->execute(QStringLiteral("INSERT INTO people (person_pk, first_name, last_name, role, display_string) "
                                        "VALUES (?, 'Eve', ?, 'alumni', 'x')"),
                         {QString::number(100 + i), QStringLiteral("Smithson%1").arg(i)});
        }
        // Built on the same database so expectedIds gives the order the provider should reproduce.
        engine_ = std::make_unique<dw::search::SearchEngine>(*db_);

        // Stand-ins that only write down how they were started.
        log_ = home_.filePath(QStringLiteral("started.log"));
        const QString bin = home_.filePath(QStringLiteral("bin"));
        QVERIFY(QDir().mkpath(bin));
        // Each script writes its own name and then " | arg" for each argument, one line per start;
        // "dirkwell --show=Grade 9:2" logs "dirkwell | --show=Grade 9:2".
        for (const QString &name : {QStringLiteral("dirkwell"), QStringLiteral("xdg-open")}) {
            QFile script(QDir(bin).filePath(name));
            QVERIFY(script.open(QIODevice::WriteOnly));
            script.write(QStringLiteral("#!/bin/sh\nn=\"$(basename \"$0\")\"\nfor a in \"$@\"; do n=\"$n | $a\"; "
                                        "done\nprintf '%s\\n' \"$n\" >> '%1'\n")
                             .arg(log_)
                             .toUtf8());
            script.close();
            // Owner execute permission lets the PATH lookup run the script.
            QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        }
        // What the bus gives the programs it starts.
        QDBusInterface daemon(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                              QStringLiteral("org.freedesktop.DBus"), bus());
        // XDG_DATA_HOME points the provider at this database, PATH puts the scripts ahead of any
        // installed dirkwell or xdg-open, DIRKWELL_PROVIDER_IDLE_MS is handed to the provider as
        // given, and leak reports are turned off for it.
        const QMap<QString, QString> env = {
            {QStringLiteral("XDG_DATA_HOME"), home_.path()},
            {QStringLiteral("PATH"), bin + u':' + qEnvironmentVariable("PATH")},
            {QStringLiteral("DIRKWELL_PROVIDER_IDLE_MS"), QStringLiteral("1500")},
            {QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0")},
        };
        // This only affects services the daemon starts afterwards, so it has to happen before
        // startedByTheBus makes the first call.
        const QDBusMessage reply = daemon.call(QStringLiteral("UpdateActivationEnvironment"), QVariant::fromValue(env));
        QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
    }

    // The first call starts the provider through its service file.
    void startedByTheBus()
    {
        // No earlier slot has called the provider, so it must not be on the bus yet.
        QVERIFY(!providerRuns());
        QDBusReply<QStringList> ids =
            provider(kGnome)->call(QStringLiteral("GetInitialResultSet"), QStringList{QStringLiteral("smith")});
        // A valid reply means the daemon found the service file and started the provider.
        QVERIFY2(ids.isValid(), qPrintable(ids.error().message()));
        QVERIFY(providerRuns());
    }

    void gnomeResultSets_data()
    {
        QTest::addColumn<QStringList>("terms");
        // clang-format off
        QTest::newRow("one word") << QStringList{"smith"};
        QTest::newRow("two words") << QStringList{"bea", "smith"};
        QTest::newRow("e-mail") << QStringList{"cy@x"};
        QTest::newRow("nothing") << QStringList{"zzqqxx"};
        QTest::newRow("no words") << QStringList{};
        // clang-format on
    }
    void gnomeResultSets()
    {
        QFETCH(QStringList, terms);
        // With no words the provider must answer an empty list, so the engine is not asked;
        // otherwise terms are joined with spaces, as in "bea smith".
        const QStringList want = terms.isEmpty() ? QStringList() : expectedIds(terms.join(u' '));
        QDBusReply<QStringList> ids = provider(kGnome)->call(QStringLiteral("GetInitialResultSet"), terms);
        QVERIFY2(ids.isValid(), qPrintable(ids.error().message()));
        QCOMPARE(ids.value(), want);
    }

    // More letters narrow the list; a list cut at the limit is searched anew.
    void gnomeSubsearch()
    {
        auto gnome = provider(kGnome);
        QDBusReply<QStringList> wide = gnome->call(QStringLiteral("GetInitialResultSet"), QStringList{"smith"});
        // The wide list is exactly at the limit, so it may be missing rows, and the narrower
        // search cannot just filter it.
        QCOMPARE(wide.value().size(), int(dw::find::DesktopSearch::kMaxResults));
        // "smithson2" matches Smithson2 and Smithson20 to 29, and some of those can lie beyond the
        // cut list; the answer must equal a fresh engine search.
        QDBusReply<QStringList> narrower =
            gnome->call(QStringLiteral("GetSubsearchResultSet"), wide.value(), QStringList{"smithson2"});
        QCOMPARE(narrower.value(), expectedIds(QStringLiteral("smithson2")));
        // A complete earlier list: nothing outside it comes back.
        const QStringList previous = {QStringLiteral("facstaff:1"), QStringLiteral("Grade 9:2")};
        QDBusReply<QStringList> within =
            gnome->call(QStringLiteral("GetSubsearchResultSet"), previous, QStringList{"smith"});
        // Two ids are under the limit, so the list is complete: "smith" matches many more rows,
        // yet only these two come back, in the same order.
        QCOMPARE(within.value(), previous);
    }

    void gnomeResultMetas()
    {
        auto gnome = provider(kGnome);
        // Dee Jones's value holds two addresses.
        QCOMPARE(
            QDBusReply<QStringList>(gnome->call(QStringLiteral("GetInitialResultSet"), QStringList{"jones"})).value(),
            QStringList{"facstaff:4"});
        QDBusReply<QStringList> ids = gnome->call(QStringLiteral("GetInitialResultSet"), QStringList{"smith"});
        // The first four ids, then Dee, an id that does not exist, and a repeat of the first:
        // seven entries in all.
        QStringList asked = ids.value().mid(0, 4);
        asked << QStringLiteral("facstaff:4") << QStringLiteral("not an id") << asked.first();
        QDBusReply<QList<QVariantMap>> metas = gnome->call(QStringLiteral("GetResultMetas"), asked);
        QVERIFY2(metas.isValid(), qPrintable(metas.error().message()));
        // One meta per id asked, in the same order, including the bad id and the repeat, each with
        // a non-empty name.
        QCOMPARE(metas.value().size(), asked.size());
        const dw::search::SearchResults rows = engine_->search(QStringLiteral("smith"), dw::search::All);
        for (int i = 0; i < asked.size(); ++i) {
            const QVariantMap &m = metas.value().at(i);
            QCOMPARE(m.value(QStringLiteral("id")).toString(), asked[i]);
            QVERIFY(!m.value(QStringLiteral("name")).toString().isEmpty());
            if (i < 4) {
                // For the first four ids, name, description and clipboardText are the engine's
                // columns 0, 2 and 1 for the same row.
                QCOMPARE(m.value(QStringLiteral("name")).toString(), rows.text(i, 0));
                QCOMPARE(m.value(QStringLiteral("description")).toString(), rows.text(i, 2));
                const QString email = rows.text(i, 1);
                // For a row without an address, such as Bea's, both sides are empty, because a
                // missing key reads as an empty string.
                QCOMPARE(m.value(QStringLiteral("clipboardText")).toString(), email);
            }
        }
        // Not a single plain address: nothing to copy.
        QVERIFY(!metas.value().at(4).contains(QStringLiteral("clipboardText")));
    }

    void gnomeActivateAndLaunch()
    {
        // The scripts run apart from the reply, so the log is cleared first and then polled with
        // QTRY.
        QFile::remove(log_);
        auto gnome = provider(kGnome);
        QDBusMessage r =
            gnome->call(QStringLiteral("ActivateResult"), QStringLiteral("Grade 9:2"), QStringList{"bea"}, uint(0));
        QCOMPARE(r.type(), QDBusMessage::ReplyMessage);
        QTRY_COMPARE_WITH_TIMEOUT(started(), QStringList{"dirkwell | --show=Grade 9:2"}, 30000);
        r = gnome->call(QStringLiteral("LaunchSearch"), QStringList{"bea", "smi"}, uint(0));
        QCOMPARE(r.type(), QDBusMessage::ReplyMessage);
        QTRY_COMPARE_WITH_TIMEOUT(started().size(), 2, 30000);
        // LaunchSearch joins its terms with a space into a single --search= argument.
        QCOMPARE(started().at(1), QStringLiteral("dirkwell | --search=bea smi"));
        // A term is text, never an option of the program started.
        r = gnome->call(QStringLiteral("LaunchSearch"), QStringList{"-v"}, uint(0));
        QCOMPARE(r.type(), QDBusMessage::ReplyMessage);
        QTRY_COMPARE_WITH_TIMEOUT(started().size(), 3, 30000);
        // Because the value is glued to --search=, "-v" stays text and never becomes an option of
        // its own.
        QCOMPARE(started().at(2), QStringLiteral("dirkwell | --search=-v"));
    }

    void krunnerActions()
    {
        QDBusReply<RemoteActions> actions = provider(kKRunner)->call(QStringLiteral("Actions"));
        QVERIFY2(actions.isValid(), qPrintable(actions.error().message()));
        QStringList texts;
        for (const RemoteAction &a : actions.value())
            texts << a.id + u'=' + a.text;
        // Action ids and labels are checked in order, since KRunner shows them as listed.
        QCOMPARE(texts, (QStringList{"open=Open record", "email=Send email", "copy-email=Copy email"}));
    }

    void krunnerMatch()
    {
        QDBusReply<RemoteMatches> matches = provider(kKRunner)->call(QStringLiteral("Match"), QStringLiteral("smith"));
        QVERIFY2(matches.isValid(), qPrintable(matches.error().message()));
        const QStringList want = expectedIds(QStringLiteral("smith"));
        QCOMPARE(matches.value().size(), want.size());
        for (int i = 0; i < want.size(); ++i) {
            const RemoteMatch &m = matches.value().at(i);
            QCOMPARE(m.id, want[i]);
            QVERIFY(!m.text.isEmpty());
            // Relevance stays within (0, 1] and falls strictly down the list, so the engine's
            // order survives KRunner's sorting.
            QVERIFY(m.relevance > 0 && m.relevance <= 1);
            if (i > 0)
                QVERIFY(m.relevance < matches.value().at(i - 1).relevance);
            // The subtext is the id up to its first colon: "Grade 9" for "Grade 9:2".
            QCOMPARE(m.properties.value(QStringLiteral("subtext")).toString(), want[i].section(u':', 0, 0));
        }
    }

    void krunnerRun_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("started");
        // clang-format off
        QTest::newRow("default") << "facstaff:1" << "" << "dirkwell | --show=facstaff:1";
        QTest::newRow("open") << "Grade 9:2" << "open" << "dirkwell | --show=Grade 9:2";
        // E-mail goes through xdg-open with a mailto: URL, while copying is passed on to dirkwell
        // with the id.
        QTest::newRow("send email") << "facstaff:1" << "email" << "xdg-open | mailto:ann@x.org";
        QTest::newRow("copy email") << "parents:3" << "copy-email" << "dirkwell | --copy-email=parents:3";
        // clang-format on
    }
    void krunnerRun()
    {
        QFETCH(QString, id);
        QFETCH(QString, action);
        QFETCH(QString, started);
        QFile::remove(log_);
        auto krunner = provider(kKRunner);
        // A fresh session, as KRunner starts one: the record is not remembered.
        QCOMPARE(krunner->call(QStringLiteral("Teardown")).type(), QDBusMessage::ReplyMessage);
        QCOMPARE(krunner->call(QStringLiteral("Run"), id, action).type(), QDBusMessage::ReplyMessage);
        // this-> is needed because the fetched QString named started hides the method.
        QTRY_COMPARE_WITH_TIMEOUT(this->started(), QStringList{started}, 30000);
    }

    // No address, or one that could add recipients: no e-mail is started.
    void krunnerEmailWithoutAddress()
    {
        QFile::remove(log_);
        auto krunner = provider(kKRunner);
        // Bea has no address, and Dee's field holds two, so neither may start xdg-open.
        QCOMPARE(krunner->call(QStringLiteral("Run"), QStringLiteral("Grade 9:2"), QStringLiteral("email")).type(),
                 QDBusMessage::ReplyMessage);
        QCOMPARE(krunner->call(QStringLiteral("Run"), QStringLiteral("facstaff:4"), QStringLiteral("email")).type(),
                 QDBusMessage::ReplyMessage);
        // Ordered behind the two above on the same connection.
        QCOMPARE(krunner->call(QStringLiteral("Run"), QStringLiteral("facstaff:1"), QStringLiteral("open")).type(),
                 QDBusMessage::ReplyMessage);
        // The log gains a line only once the later open call has run, so by then the two e-mail
        // calls have been handled; the log holding just that line shows they started nothing.
        QTRY_VERIFY_WITH_TIMEOUT(!started().isEmpty(), 30000);
        QCOMPARE(started(), QStringList{"dirkwell | --show=facstaff:1"});
    }

    void gdbusCall()
    {
        QProcess gdbus;
        // A separate client, gdbus, sends the call with GVariant text arguments, so the provider's
        // types are checked outside QtDBus.
        gdbus.start(QStringLiteral("gdbus"),
                    {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
                     dw::find::kProviderBusName, QStringLiteral("--object-path"), dw::find::kProviderObjectPath,
                     QStringLiteral("--method"), kGnome + QStringLiteral(".GetInitialResultSet"),
                     QStringLiteral("['bea', 'smith']")});
        QVERIFY(gdbus.waitForFinished(60000));
        QCOMPARE(gdbus.exitCode(), 0);
        // Only Bea has both words, and gdbus prints the reply as a one-element tuple.
        QCOMPARE(QString::fromUtf8(gdbus.readAllStandardOutput()).trimmed(), QStringLiteral("(['Grade 9:2'],)"));
    }

    // Turned off in the program, or behind a locked keyring: nothing at all.
    void answersNothingWhenOff_data()
    {
        QTest::addColumn<bool>("lockedKeyring");
        // clang-format off
        QTest::newRow("desktop_search False") << false;
        QTest::newRow("keyring locked") << true;
        // clang-format on
    }
    void answersNothingWhenOff()
    {
        QFETCH(bool, lockedKeyring);
        LockedSecrets secrets;
        // Owned by secrets through its QObject parent, so it goes with it at the end of the row.
        auto *adaptor = new LockedSecretsAdaptor(&secrets);
        if (lockedKeyring) {
            // Registered on this process's connection, so the provider's keyring lookup reaches
            // the adaptor above instead of any real keyring.
            QVERIFY(bus().registerObject(QStringLiteral("/org/freedesktop/secrets"), &secrets,
                                         QDBusConnection::ExportAdaptors));
            QVERIFY(bus().registerService(QStringLiteral("org.freedesktop.secrets")));
        } else {
            setPref(QStringLiteral("desktop_search"), QStringLiteral("False"));
        }
        auto gnome = provider(kGnome);
        auto krunner = provider(kKRunner);
        // The provider asks the stand-in keyring of this process while
        // this process waits for its answer: the wait must take calls.
        QDBusReply<QStringList> ids =
            gnome->call(QDBus::BlockWithGui, QStringLiteral("GetInitialResultSet"), QStringList{"smith"});
        QDBusReply<QStringList> sub = gnome->call(QDBus::BlockWithGui, QStringLiteral("GetSubsearchResultSet"),
                                                  QStringList{"facstaff:1"}, QStringList{"smith"});
        QDBusReply<QList<QVariantMap>> metas =
            gnome->call(QDBus::BlockWithGui, QStringLiteral("GetResultMetas"), QStringList{"facstaff:1"});
        QDBusReply<RemoteMatches> matches =
            krunner->call(QDBus::BlockWithGui, QStringLiteral("Match"), QStringLiteral("smith"));
        // Cleared just before the e-mail Run, so the final empty-log check covers that call alone.
        QFile::remove(log_);
        krunner->call(QDBus::BlockWithGui, QStringLiteral("Run"), QStringLiteral("facstaff:1"),
                      QStringLiteral("email"));
        if (lockedKeyring) {
            // Removed again so later rows and tests see no keyring on the bus.
            bus().unregisterService(QStringLiteral("org.freedesktop.secrets"));
            bus().unregisterObject(QStringLiteral("/org/freedesktop/secrets"));
            QVERIFY(!adaptor->asked.isEmpty());
            // The data folder's own entry is the one that guards its key.
            QCOMPARE(adaptor->asked.first(),
                     dw::kKeyringServiceName + u'/' + dw::databaseKeyName(dw::dataFolderIn(home_.path())));
        }
        // Switched back on before any check can fail and return early, so later tests never run
        // with searching off.
        setPref(QStringLiteral("desktop_search"), QStringLiteral("True"));
        QVERIFY(ids.isValid() && sub.isValid() && metas.isValid() && matches.isValid());
        QVERIFY(ids.value().isEmpty());
        QVERIFY(sub.value().isEmpty());
        QVERIFY(metas.value().isEmpty());
        QVERIFY(matches.value().isEmpty());
        // Turned on again, it answers.
        QDBusReply<QStringList> again =
            gnome->call(QDBus::BlockWithGui, QStringLiteral("GetInitialResultSet"), QStringList{"smith"});
        // The same provider answers once the preference is True and the locked keyring is gone,
        // without being restarted.
        QCOMPARE(again.value(), expectedIds(QStringLiteral("smith")));
        // The e-mail Run made while off started nothing.
        QVERIFY(started().isEmpty());
    }

    // Left alone, the provider ends; the next query starts it again.
    void endsWhenIdle()
    {
        // Must run last: earlier slots have left the provider running.
        QVERIFY(providerRuns());
        // The provider is given up to a minute to give up its bus name on its own.
        QTRY_VERIFY_WITH_TIMEOUT(!providerRuns(), 60000);
        QDBusReply<QStringList> ids = provider(kGnome)->call(QStringLiteral("GetInitialResultSet"), QStringList{"bea"});
        QCOMPARE(ids.value(), expectedIds(QStringLiteral("bea")));
        // The query above got a full answer, so the bus started the provider again.
        QVERIFY(providerRuns());
    }
};

// A QCoreApplication supplies the event loop that the QTRY waits and the BlockWithGui calls rely
// on.
QTEST_GUILESS_MAIN(TstSearchProvider)
#include "tst_searchprovider.moc"
