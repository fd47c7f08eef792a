/*
 * Drives the app's start-up sequence and its error reporting end to end. Each case points App() at
 * a new folder under a temporary root, hides every window and calls Open again. It then reads the
 * database, the preference table, which windows show, and the fake platform's dialogs, messages
 * and logs, to see what start-up chose. All cases share the one App built in main with opening on
 * start turned off. hideAll clears fake_.logs and the windows before each Open, so one case's
 * windows and logs do not leak into the next.
 */
#include "app/App.h"
#include "base/Errors.h"
#include "search/SearchEngine.h"
#include "search/SnapshotStore.h"
#include "services/ErrorReportWindow.h"
#include "store/Database.h"
#include "store/CacheGeneration.h"
#include "store/DatabaseOpening.h"
#include "store/DirectoryTag.h"
#include "ui/main/ResultsModel.h"
#include "ui/main/SegmentedButton.h"
#include "support/FakeKeyring.h"
#include "support/FakePlatform.h"
#include "support/TestUtil.h"
#include "support/Window1Probe.h"
#include "ui/main/Window1.h"
#include "ui/setup/EULAWindow.h"
#include "ui/setup/SetupWindow.h"

#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <stdexcept>
#include <sys/stat.h>

namespace {

// The test's own exception type, so a log entry can be matched by its class name and told apart
// from the app's exceptions.
struct ThrowsInSlot : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Lists the sqlite_master names of one type, sorted, so that comparisons do not depend on the
// order of creation.
QStringList tableNames(dw::Database &db, const char *type)
{
    QStringList names;
    dw::Statement st = db.prepare(QStringLiteral("SELECT name FROM sqlite_master WHERE type = ? ORDER BY name"));
    st.bind(1, QString::fromLatin1(type));
    while (st.step())
        names << st.text(0);
    return names;
}

// Permission bits of a file or folder, as `stat` shows them.
int modeOf(const QString &path)
{
    // A failed stat makes the helper return -1, which no expected mode equals.
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    // Drops the file type bits and keeps permission, setuid, setgid and sticky bits, e.g. 0700 for
    // a private folder.
    return int(st.st_mode & 07777);
}

// Counts the rows of preferences; the cases expect 22 after a first start and after missing keys
// are added back.
int prefCount(dw::Database &db)
{
    dw::Statement st = db.prepare(QStringLiteral("SELECT count(*) FROM preferences"));
    st.step();
    return st.text(0).toInt();
}

} // namespace

class TstApp : public QObject {
    Q_OBJECT
private:
    FakePlatform fake_;
    QTemporaryDir root_;
    // Counter for new data folders, so every case starts from a root no earlier case wrote to.
    int n_ = 0;

    // Runs the start-up sequence against a new, empty data root.
    QString startFresh()
    {
        // Folders are named r1, r2 and so on under the temporary root.
        const QString dir = root_.filePath(QStringLiteral("r%1").arg(++n_));
        // The root has to be set before Open, which makes the folder and database under it.
        App().setDataRoot(dir);
        // Windows left by earlier cases are hidden first, so visibleWindow afterwards reports only
        // what this Open showed.
        hideAll();
        App().Open();
        return dir;
    }
    // Reopens over the current data root without changing it, so the same database file is read
    // again.
    void restart()
    {
        hideAll();
        App().Open();
    }
    void hideAll()
    {
        App().mainWindow().hide();
        App().eulaWindow().hide();
        App().setupWindow().hide();
        App().errorReportWindow().hide();
        // Logs are cleared along with the windows, so each later look at fake_.logs sees only what
        // happened since.
        fake_.logs.clear();
    }
    QString visibleWindow()
    {
        QStringList shown;
        if (App().mainWindow().isVisible())
            shown << QStringLiteral("main");
        if (App().eulaWindow().isVisible())
            shown << QStringLiteral("eula");
        if (App().setupWindow().isVisible())
            shown << QStringLiteral("setup");
        // Joined with commas, so two windows showing at once read e.g. main,eula and cannot pass
        // as a single expected window.
        return shown.join(u',');
    }

    // A start that cannot open the file says so once, naming the file and
    // the keyring, offers only Quit, and shows no window nor error report.
    void verifyStoppedCleanly(const QString &file)
    {
        QVERIFY(App().startStopped());
        QCOMPARE(fake_.dialogs.size(), 1);
        const dw::DialogSpec &d = fake_.dialogs.first();
        QCOMPARE(d.icon, dw::DialogSpec::Icon::Stop);
        QVERIFY2(d.message.contains(QDir::toNativeSeparators(file)), qPrintable(d.message));
        QVERIFY2(d.explanation.contains(QStringLiteral("keyring")), qPrintable(d.explanation));
        QCOMPARE(d.buttons, QStringList{QStringLiteral("Quit")});
        QVERIFY(fake_.messages.isEmpty());
        QVERIFY(!App().errorReportWindow().isVisible());
        QCOMPARE(visibleWindow(), QString());
        // Exactly one log entry, the one each caller checks before running this helper.
        QCOMPARE(fake_.logs.size(), 1);
    }

private Q_SLOTS:
    void firstStartCreatesFolderFileTablesAndDefaults()
    {
        const QString dir = startFresh();
        QVERIFY(QFileInfo(dir + QStringLiteral("/Dirkwell")).isDir());
        QCOMPARE(App().databasePath(), dir + QStringLiteral("/Dirkwell/DirkwellV1.sqlite"));
        QVERIFY(QFileInfo::exists(App().databasePath()));
        // createdDatabase tells a new file from a reopened one; later cases expect it false after
        // a restart.
        QVERIFY(App().createdDatabase());
        QCOMPARE(tableNames(App().DB, "table"),
                 (QStringList{"classes", "courses", "find_query_links", "new_query_links", "people", "preferences",
                              "quick_links"}));
        QCOMPARE(tableNames(App().DB, "index"), QStringList{"idx_preferences_key"});
        // 22 rows in all, and every pair from PrefStore::defaults(true) must read back unchanged.
        QCOMPARE(prefCount(App().DB), 22);
        for (const auto &[key, value] : dw::PrefStore::defaults(true))
            QCOMPARE(App().GetPref(key), value);
        QCOMPARE(App().GetPref(QStringLiteral("setup_done")), QStringLiteral("False"));
        // With nothing accepted yet, the EULA window is the one shown.
        QCOMPARE(visibleWindow(), QStringLiteral("eula"));
        // The main window exists even though only the EULA window shows.
        QVERIFY(App().hasMainWindow());
        QVERIFY(fake_.logs.isEmpty());
    }

    // The folder and the files are the user's alone, whatever the umask,
    // for a new installation and for one made before they were.
    void filesArePrivateWhateverTheUmask_data()
    {
        QTest::addColumn<bool>("existing");
        QTest::newRow("new installation") << false;
        QTest::newRow("folder and file readable by all") << true;
    }
    void filesArePrivateWhateverTheUmask()
    {
        QFETCH(bool, existing);
        // Under umask 022 new files would be readable by others, so seeing 0700 and 0600 shows the
        // app sets the modes itself; the guard restores the old mask even when a QVERIFY returns
        // early.
        const mode_t previous = umask(022);
        auto restore = qScopeGuard([previous] { umask(previous); });
        const QString dir = root_.filePath(QStringLiteral("private%1").arg(++n_));
        const QString folder = dir + QStringLiteral("/Dirkwell");
        const QString file = folder + QStringLiteral("/DirkwellV1.sqlite");
        App().setDataRoot(dir);
        if (existing) {
            restart();
            // A preference written first shows later that the existing file was kept, not made
            // again.
            App().SetPref(QStringLiteral("short_code"), QStringLiteral("kept"));
            // Opens the folder to 0755 and the file to 0644, as an earlier installation could have
            // them.
            QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                      QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                                      QFile::ExeOther));
            QVERIFY(QFile::setPermissions(file,
                                          QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
            QCOMPARE(modeOf(folder), 0755);
            QCOMPARE(modeOf(file), 0644);
        }
        restart();
        // An existing file must not be reported as created.
        QCOMPARE(App().createdDatabase(), !existing);
        QCOMPARE(modeOf(folder), 0700);
        QCOMPARE(modeOf(file), 0600);
        if (existing)
            QCOMPARE(App().GetPref(QStringLiteral("short_code")), QStringLiteral("kept"));
        // The log of a write and its index take the file's mode.
        {
            // A write inside an open transaction makes SQLite's -wal and -shm files exist, so
            // their modes can be checked before the transaction ends.
            dw::Transaction tx(App().DB);
            App().DB.execute(QStringLiteral("UPDATE preferences SET value = value"));
            QCOMPARE(modeOf(file + QStringLiteral("-wal")), 0600);
            QCOMPARE(modeOf(file + QStringLiteral("-shm")), 0600);
        }
        QVERIFY(fake_.logs.isEmpty());
    }

    // What a crash between creating the file and writing it leaves is set
    // up as a new installation, not reported on every start.
    void fileWithoutTablesIsANewInstallation()
    {
        const QString dir = root_.filePath(QStringLiteral("empty%1").arg(++n_));
        QVERIFY(QDir().mkpath(dir + QStringLiteral("/Dirkwell")));
        {
            QFile empty(dir + QStringLiteral("/Dirkwell/DirkwellV1.sqlite"));
            QVERIFY(empty.open(QIODevice::WriteOnly));
        }
        App().setDataRoot(dir);
        restart();
        QVERIFY(fake_.logs.isEmpty());
        QVERIFY(App().createdDatabase());
        // Seven tables, the same set a first start makes.
        QCOMPARE(tableNames(App().DB, "table").size(), 7);
        QCOMPARE(prefCount(App().DB), 22);
        QCOMPARE(App().GetPref(QStringLiteral("setup_done")), QStringLiteral("False"));
        QCOMPARE(visibleWindow(), QStringLiteral("eula"));
        // And it is set up only once.
        App().SetPref(QStringLiteral("eula_accept"), QStringLiteral("True"));
        restart();
        QVERIFY(!App().createdDatabase());
        QCOMPARE(visibleWindow(), QStringLiteral("setup"));
    }

    // With a keyring the file is under its key; if the entry is lost, the
    // file is reported as unreadable and left alone, and no key is made.
    void keyringKeyAndItsLoss()
    {
        // ring keeps the entries written during this case and counts the writes.
        FakeKeyring ring;
        startFresh();
        const QString file = App().databasePath();
        const QString entry = dw::databaseKeyName(App().dataFolder());
        // The entry holds 32 bytes, and the database key is the text that rawKeyText makes of
        // them.
        QCOMPARE(ring.entries.value(entry).size(), 32);
        QCOMPARE(App().DB.key(), dw::rawKeyText(ring.entries.value(entry)));
        App().SetPref(QStringLiteral("eula_accept"), QStringLiteral("True"));
        restart();
        QVERIFY(fake_.logs.isEmpty());
        QCOMPARE(visibleWindow(), QStringLiteral("setup"));

        // Dropping every entry and closing the database leave the next Open with a file but no key
        // for it.
        ring.entries.clear();
        App().DB.close();
        // The bytes are kept to prove the failed start neither rewrote nor replaced the file.
        const QByteArray before = testutil::readAll(file);
        fake_.dialogs.clear();
        fake_.messages.clear();
        restart();
        QVERIFY(!fake_.logs.isEmpty());
        QVERIFY2(
            fake_.logs.first().startsWith(QStringLiteral("DatabaseException\nApp.Open\nApp.DB.Connect\nStack Trace\n")),
            qPrintable(fake_.logs.first()));
        verifyStoppedCleanly(file);
        QCOMPARE(testutil::readAll(file), before);
        // One write, from the first start: the failed start made no new key.
        QCOMPARE(ring.writes, 1);
        QVERIFY(ring.entries.isEmpty());
    }

    void firstWindowFollowsFlags_data()
    {
        QTest::addColumn<QString>("eula");
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("shown");
        // Flags compare without case: True, true and TRUE count as set, while yes, False and empty
        // do not.
        QTest::newRow("nothing accepted") << "False" << "True" << "eula";
        QTest::newRow("eula only") << "True" << "False" << "setup";
        QTest::newRow("eula lower case") << "true" << "" << "setup";
        QTest::newRow("both") << "True" << "TRUE" << "main";
        QTest::newRow("other text") << "yes" << "True" << "eula";
    }
    void firstWindowFollowsFlags()
    {
        QFETCH(QString, eula);
        QFETCH(QString, setup);
        QFETCH(QString, shown);
        startFresh();
        App().SetPref(QStringLiteral("eula_accept"), eula);
        App().SetPref(QStringLiteral("setup_done"), setup);
        // Text selected in the search field before the restart must have no selection when the
        // main window shows again.
        probe(App().mainWindow()).SearchComboBox->setText(QStringLiteral("abc"));
        probe(App().mainWindow()).SearchComboBox->selectAll();
        restart();
        QVERIFY(!App().createdDatabase());
        QCOMPARE(visibleWindow(), shown);
        if (shown == QLatin1String("main"))
            QCOMPARE(probe(App().mainWindow()).SearchComboBox->selectionLength(), 0);
        QVERIFY(fake_.logs.isEmpty());
    }

    // The search copy starts loading as start-up opens the main window,
    // before the window is built; the first search lists what a search
    // made after start-up lists.
    void firstSearchAfterStartUpListsTheSameRows_data()
    {
        QTest::addColumn<bool>("saved"); // the copy saved beside the rows
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("segment");
        // Each row sets the role segment before typing; All and Students are tried.
        QTest::newRow("saved copy, a") << true << "a" << int(dw::search::All);
        QTest::newRow("saved copy, students") << true << "la" << int(dw::search::Students);
        QTest::newRow("rows only, a") << false << "a" << int(dw::search::All);
        QTest::newRow("saved copy, no match") << true << "zzz" << int(dw::search::All);
    }
    void firstSearchAfterStartUpListsTheSameRows()
    {
        QFETCH(bool, saved);
        QFETCH(QString, text);
        QFETCH(int, segment);
        startFresh();
        App().SetPref(QStringLiteral("eula_accept"), QStringLiteral("True"));
        App().SetPref(QStringLiteral("setup_done"), QStringLiteral("True"));
        App().SetPref(QStringLiteral("update_notifications"), QStringLiteral("False"));
        {
            dw::Transaction tx(App().DB);
            static const char *const roles[] = {"facstaff", "students", "parents", "alumni"};
            // 60 people over four roles, with names varied by i modulo 3, 7 and 5, e.g. i=0 gives
            // Bo0 Ot0 and i=1 gives Ann1 Lane1, so a and la match a mix of rows.
            for (int i = 0; i < 60; ++i) {
                App().DB.execute(
                    QStringLiteral("INSERT INTO people (person_pk, first_name, last_name, preferred_name, username, "
                                   "email_1, current_grade, role, display_string) VALUES (?, ?, ?, '', ?, ?, '', ?, ?)"),
                    {QString::number(1000 + i), i % 3 ? QStringLiteral("Ann%1").arg(i) : QStringLiteral("Bo%1").arg(i),
                     i % 2 ? QStringLiteral("Lane%1").arg(i % 7) : QStringLiteral("Ot%1").arg(i % 5),
                     QStringLiteral("u%1").arg(i), QStringLiteral("p%1@x.org").arg(i),
                     QString::fromLatin1(roles[i % 4]), QStringLiteral("row %1").arg(i)});
            }
            // The directory tag is written in the same transaction as the rows, before commit.
            dw::writeDirectoryTag(App().DB);
            tx.commit();
        }
        // Only some rows save the copy, so loading from a saved copy and loading from the rows are
        // both covered; loadedFromSaved later tells which one ran.
        if (saved)
            dw::search::saveSnapshot(App().DB);
        dw::bumpCacheGeneration();
        hideAll();
        // Deleting the main window makes the next Open build a new one over the inserted rows.
        delete &App().mainWindow();
        App().Open();
        Window1 &w = App().mainWindow();
        QVERIFY(w.isVisible());
        // Started by start-up itself, before any event was handled.
        QVERIFY(w.searchEngine().isLoading());
        probe(w).SegmentedButtonRole->setSelectedIndex(segment);
        probe(w).SearchComboBox->setFocus();
        QTest::keyClicks(probe(w).SearchComboBox, text);
        // Typing queues a search; waiting up to 60 seconds until none is pending leaves the list
        // settled.
        QTRY_VERIFY_WITH_TIMEOUT(!w.isSearchPending(), 60000);
        QCOMPARE(probe(w).RecordCountLabel->text(), QStringLiteral("Person Records: 60"));
        QCOMPARE(w.searchEngine().loadedFromSaved(), saved);

        // A second engine made now is the reference for what a search after start-up lists; rows
        // compare by columns 0 and 3.
        dw::search::SearchEngine after(App().DB);
        const dw::search::SearchResults rows = after.search(text, segment);
        QStringList expected, shown;
        for (int r = 0; r < rows.size(); ++r)
            expected << rows.text(r, 0) + u'|' + rows.text(r, 3);
        for (int r = 0; r < probe(w).Listbox1Model->size(); ++r)
            shown << probe(w).Listbox1Model->text(r, 0) + u'|' + probe(w).Listbox1Model->text(r, 3);
        QCOMPARE(shown, expected);
        // Only zzz is expected to match nothing, so an empty list cannot pass for the other rows.
        QCOMPARE(shown.isEmpty(), text == QLatin1String("zzz"));
        QVERIFY(fake_.logs.isEmpty());
    }

    void secondStartAddsOnlyMissingKeys()
    {
        startFresh();
        App().SetPref(QStringLiteral("short_code"), QStringLiteral("abc"));
        App().SetPref(QStringLiteral("eula_accept"), QStringLiteral("True"));
        // Deleting two keys leaves a file like an older one; the restart must add them back and
        // keep short_code.
        App().DB.execute(QStringLiteral("DELETE FROM preferences WHERE key IN ('setup_done', 'username')"));
        restart();
        QCOMPARE(prefCount(App().DB), 22);
        // An installation from before the setup flag existed counts as set up.
        QCOMPARE(App().GetPref(QStringLiteral("setup_done")), QStringLiteral("True"));
        // The restored username takes its default, the text username.
        QCOMPARE(App().GetPref(QStringLiteral("username")), QStringLiteral("username"));
        QCOMPARE(App().GetPref(QStringLiteral("short_code")), QStringLiteral("abc"));
        QCOMPARE(tableNames(App().DB, "table").size(), 7);
        QCOMPARE(visibleWindow(), QStringLiteral("main"));
        QVERIFY(fake_.logs.isEmpty());
    }

    void unreadableFileIsReportedAndLeftAlone_data()
    {
        QTest::addColumn<bool>("otherKey");
        QTest::newRow("written with another key") << true;
        QTest::newRow("damaged") << false;
    }
    void unreadableFileIsReportedAndLeftAlone()
    {
        // otherKey makes a real database under a different key; otherwise 100 bytes of 0xff are
        // written over the start of the file.
        QFETCH(bool, otherKey);
        const QString dir = root_.filePath(QStringLiteral("bad%1").arg(++n_));
        QDir().mkpath(dir + QStringLiteral("/Dirkwell"));
        const QString file = dir + QStringLiteral("/Dirkwell/DirkwellV1.sqlite");
        {
            dw::Database db;
            db.setFile(file);
            db.setKey(otherKey ? QByteArray("not the program key") : QByteArray());
            QVERIFY(db.createFile());
            db.execute(QStringLiteral("CREATE TABLE preferences (id INTEGER PRIMARY KEY, key TEXT, value TEXT);"));
        }
        if (!otherKey) {
            QFile f(file);
            QVERIFY(f.open(QIODevice::ReadWrite));
            f.write(QByteArray(100, '\xff'));
        }
        const QByteArray before = testutil::readAll(file);
        App().setDataRoot(dir);
        hideAll();
        fake_.dialogs.clear();
        fake_.messages.clear();
        App().Open();
        QVERIFY(!fake_.logs.isEmpty());
        QVERIFY2(fake_.logs.first().startsWith(QStringLiteral("DatabaseException\nApp.Open\nApp.DB.Connect\nStack Trace\n")),
                 qPrintable(fake_.logs.first()));
        // One message and no window over a closed database.
        verifyStoppedCleanly(file);
        QCOMPARE(testutil::readAll(file), before);
        QVERIFY(QFileInfo::exists(file));
        // Nothing is left beside the file: the folder holds only the original database.
        QCOMPARE(QDir(dir + QStringLiteral("/Dirkwell")).entryList(QDir::Files), QStringList{"DirkwellV1.sqlite"});
    }

    void errorTextIsExact_data()
    {
        QTest::addColumn<bool>("withError");
        QTest::addColumn<QString>("expectedStart");
        // Without an error object the whole entry is exactly these lines; with one, the
        // exception's two texts follow a Stack Trace line and the frames come after a blank line.
        QTest::newRow("no error object")
            << false << QStringLiteral("Not Match Found\nWindow1.GetPersonRecordURL\n\n");
        QTest::newRow("with error object")
            << true
            << QStringLiteral("NetworkException\nWindow1.GetPersonRecordURL\nhttps://x/y\nStack Trace\nno route\n"
                              "host down\n\n");
    }
    void errorTextIsExact()
    {
        QFETCH(bool, withError);
        QFETCH(QString, expectedStart);
        startFresh();
        fake_.logs.clear();
        if (withError) {
            const dw::NetworkException e(QStringLiteral("no route"), QStringLiteral("host down"));
            App().HandleError(e.className(), QStringLiteral("https://x/y"), QStringLiteral("Window1.GetPersonRecordURL"),
                              &e);
            QCOMPARE(fake_.logs.size(), 1);
            QVERIFY(fake_.logs.first().startsWith(expectedStart));
            // Everything after the fixed start is stack frames; there must be some, and the text
            // must not end with a newline.
            const QString frames = fake_.logs.first().mid(expectedStart.size());
            QVERIFY(!frames.isEmpty());
            QVERIFY(!frames.endsWith(u'\n'));
            // Frames name their functions; no address tells where the
            // program sits in memory.
            QVERIFY2(frames.contains(QLatin1String("TstApp::errorTextIsExact()")), qPrintable(frames));
            // Hex numbers of four or more digits would be addresses; shorter ones are allowed.
            QVERIFY2(!frames.contains(QRegularExpression(QStringLiteral("0x[0-9a-fA-F]{4,}"))), qPrintable(frames));
        } else {
            App().HandleError(QStringLiteral("Not Match Found"), QString(), QStringLiteral("Window1.GetPersonRecordURL"),
                              nullptr);
            QCOMPARE(fake_.logs, QStringList{expectedStart});
        }
        QVERIFY(App().errorReportWindow().isVisible());
        QVERIFY(App().errorReportWindow().reportText().contains(expectedStart));
    }

    void reportingSwitchedOffShowsAndLogsNothing()
    {
        startFresh();
        // Lower-case false is enough to turn off both the log and the report window.
        App().SetPref(QStringLiteral("error_reporting"), QStringLiteral("false"));
        fake_.logs.clear();
        App().HandleError(QStringLiteral("DatabaseException"), QStringLiteral("SELECT"), QStringLiteral("App.GetPref"),
                          nullptr);
        QVERIFY(fake_.logs.isEmpty());
        QVERIFY(!App().errorReportWindow().isVisible());
    }

    // A report path that throws must not silence the reports after it.
    void throwingReportLeavesLaterReportsWorking()
    {
        startFresh();
        fake_.logs.clear();
        // The log hook throws, so the first HandleError fails part-way; the second call shows no
        // state was left half set.
        fake_.onLog = [](const QString &) { throw ThrowsInSlot("log full"); };
        QVERIFY_THROWS_EXCEPTION(ThrowsInSlot, App().HandleError(QStringLiteral("NetworkException"), QString(),
                                                                 QStringLiteral("Test.First"), nullptr));
        fake_.onLog = nullptr;
        App().errorReportWindow().hide();

        App().HandleError(QStringLiteral("NetworkException"), QString(), QStringLiteral("Test.Second"), nullptr);
        QCOMPARE(fake_.logs.size(), 2);
        QVERIFY(fake_.logs.last().contains(QLatin1String("Test.Second")));
        QVERIFY(App().errorReportWindow().isVisible());
        QVERIFY(App().errorReportWindow().reportText().contains(QLatin1String("Test.Second")));
    }

    void reportAboveAModalWindowCanBeAnswered()
    {
        startFresh();
        QWidget modal;
        // Under an application-modal window the report must be modal too, or it could not be
        // answered; once that window closes, the next report is non-modal.
        modal.setWindowModality(Qt::ApplicationModal);
        modal.show();
        App().HandleError(QStringLiteral("NetworkException"), QString(), QStringLiteral("Test.Modal"), nullptr);
        QCOMPARE(App().errorReportWindow().windowModality(), Qt::ApplicationModal);
        QCOMPARE(QApplication::activeModalWidget(), &App().errorReportWindow());
        App().errorReportWindow().hide();
        modal.hide();
        App().HandleError(QStringLiteral("NetworkException"), QString(), QStringLiteral("Test.Plain"), nullptr);
        QCOMPARE(App().errorReportWindow().windowModality(), Qt::NonModal);
    }

    void errorEscapingAnEventHandlerIsReported_data()
    {
        QTest::addColumn<int>("which");
        QTest::addColumn<QString>("kind");
        QTest::newRow("standard exception") << 0 << "ThrowsInSlot";
        QTest::newRow("database error") << 1 << "DatabaseException";
    }
    void errorEscapingAnEventHandlerIsReported()
    {
        QFETCH(int, which);
        QFETCH(QString, kind);
        startFresh();
        fake_.logs.clear();
        bool ranAfter = false;
        // Exceptions thrown from a timer slot escape the event handler; the app must log each of
        // them once under App.UnhandledException.
        QTimer::singleShot(0, this, [which] {
            if (which == 0)
                throw ThrowsInSlot("boom");
            throw dw::DatabaseException(QStringLiteral("disk I/O error"), 10);
        });
        // The later timer only proves the event loop kept running after the throw.
        QTimer::singleShot(5, this, [&ranAfter] { ranAfter = true; });
        QTRY_VERIFY(ranAfter);
        QCOMPARE(fake_.logs.size(), 1);
        QVERIFY2(fake_.logs.first().startsWith(kind + QStringLiteral("\nApp.UnhandledException\nUnhandled Excpetion\n")),
                 qPrintable(fake_.logs.first()));
    }

    void apiTokenFollowsSaveSwitch_data()
    {
        QTest::addColumn<QString>("save");
        QTest::addColumn<QString>("expected");
        QTest::newRow("saved") << "True" << "stored";
        QTest::newRow("saved lower case") << "true" << "stored";
        QTest::newRow("saved capitals") << "TRUE" << "stored";
        QTest::newRow("not saved") << "False" << "memory";
        QTest::newRow("empty") << "" << "memory";
    }
    void apiTokenFollowsSaveSwitch()
    {
        QFETCH(QString, save);
        QFETCH(QString, expected);
        startFresh();
        // The stored token and the one in memory differ, so the result shows which one GetAPIToken
        // chose.
        App().SetPref(QStringLiteral("api_token"), QStringLiteral("stored"));
        App().SetPref(QStringLiteral("save_api_token"), save);
        App().api_token = QStringLiteral("memory");
        QCOMPARE(App().GetAPIToken(), expected);
        // Cleared so that the token in memory does not carry over into later cases.
        App().api_token.clear();
    }

    void versionAndPlatformTexts()
    {
        QCOMPARE(App().GetCurrentVersion(), QStringLiteral("1.0.10"));
        QCOMPARE(App().GetMenuModifierSymbol(), QStringLiteral("^"));
        QVERIFY(!App().GetOS().isEmpty());
        QVERIFY(!App().GetFirebaseURL().endsWith(u'/'));
        QVERIFY(App().GetFirebaseURL().startsWith(QLatin1String("https://")));
    }
};

int main(int argc, char **argv)
{
    App::Options options;
    // Start-up is left to each case, which calls Open itself.
    options.openOnStart = false;
    class App app(argc, argv, options);
    TstApp test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_app.moc"
