#include "FaultVfs.h"
#include "ReliabilityFixture.h"
#include "sync/FakeVeracross.h"

#include "BuildConfig.h"
#include "app/App.h"
#include "services/ErrorReportWindow.h"
#include "store/DatabaseOpening.h"
#include "store/Directory.h"
#include "store/DirectoryTag.h"
#include "store/Names.h"
#include "store/PrefStore.h"
#include "support/FakeKeyring.h"
#include "support/FakePlatform.h"
#include "support/TestUtil.h"
#include "sync/CacheRefresh.h"
#include "sync/RecordImport.h"
#include "ui/main/ResultsModel.h"
#include "ui/main/Window1.h"
#include "ui/refresh/APIContainerControl.h"
#include "ui/refresh/BusyWheel.h"
#include "ui/setup/EULAWindow.h"
#include "ui/setup/SetupWindow.h"

#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <cstdio>
#include <functional>
#include <sqlite3.h>

using namespace reliability;
using dw::CacheRefresh;
using Outcome = dw::CacheRefresh::Outcome;

namespace {

const QString kFolder = dw::kDataFolderName;
const QString kFile = dw::kDatabaseFileName;
const QString kGetPref = QStringLiteral("DatabaseException\nApp.GetPref\nSELECT * FROM Preferences WHERE Key = ?;\n");
const QString kConnect = QStringLiteral("DatabaseException\nApp.Open\nApp.DB.Connect\n");

QByteArray programKey()
{
    return QByteArray::fromBase64(QByteArray(dw::config::kDbKeyBase64));
}

// Every file and folder below a path with its bytes: what "nothing was
// deleted or changed" is checked against.
QMap<QString, QByteArray> snapshot(const QString &root)
{
    QMap<QString, QByteArray> files;
    const QFileInfo top(root);
    if (top.isFile())
        files.insert(QStringLiteral("."), testutil::readAll(root));
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = QDir(root).relativeFilePath(path);
        // A connection open on a file with a write-ahead log keeps the log
        // and its index (shared memory) beside it. An empty log and the
        // index hold nothing of the file; a log with pages in it is a change.
        if (path.endsWith(QLatin1String("-shm")) || (path.endsWith(QLatin1String("-wal")) && it.fileInfo().size() == 0))
            continue;
        files.insert(name, it.fileInfo().isDir() ? QByteArray("<folder>") : testutil::readAll(path));
    }
    return files;
}

// Runs statements on a database file through a connection of its own.
bool editFile(const QString &path, const QByteArray &key, const QStringList &statements)
{
    dw::Database db;
    db.setFile(path);
    db.setKey(key);
    try {
        if (QFileInfo::exists(path))
            db.connect();
        else if (!db.createFile())
            return false;
        for (const QString &sql : statements)
            db.execute(sql);
    } catch (const dw::DatabaseException &e) {
        qWarning("%s", qPrintable(e.message()));
        return false;
    }
    return true;
}

// The key the keyring holds in the cases that use one.
const QByteArray kKeyringKey = QByteArray::fromHex("5d41402abc4b2a76b9719d911017c5925d41402abc4b2a76b9719d911017c592");

// Which of the two keys a file opens with, checked whole: "keyring",
// "built-in", or "neither".
QString keyOf(const QString &path)
{
    QStringList opens;
    for (const auto &[name, key] : {std::pair{QStringLiteral("keyring"), dw::rawKeyText(kKeyringKey)},
                                    std::pair{QStringLiteral("built-in"), programKey()}}) {
        dw::Database db;
        db.setFile(path);
        db.setKey(key);
        try {
            db.connect();
            dw::Statement st = db.prepare(QStringLiteral("PRAGMA integrity_check;"));
            if (st.step() && st.text(0) == QLatin1String("ok"))
                opens << name;
        } catch (const dw::DatabaseException &) {
        }
    }
    return opens.isEmpty() ? QStringLiteral("neither") : opens.join(u',');
}

// A start-up step run in a child process under the fault VFS, which ends it
// after a number of changes to the data folder, as a crash would. Prints
// the number of changes the whole step makes when it is not cut short.
int crashChild(const QStringList &args)
{
    // <step> <database path> <changes before the crash, or -1>
    if (args.size() != 3)
        return 2;
    const QString step = args[0];
    const QString path = args[1];
    faultvfs::install();
    faultvfs::setTarget(QFileInfo(path).absolutePath().toUtf8() + '/');
    FakeKeyring ring;
    ring.entries.insert(dw::databaseKeyName(QFileInfo(path).absolutePath()), kKeyringKey);
    faultvfs::setCrashAfter(args[2].toLongLong());
    dw::Database db;
    db.setFile(path);
    const dw::DatabaseOpening opening = dw::openLocalDatabase(db, programKey(), ring);
    if (step == QLatin1String("first start")) {
        dw::setUpNewDatabase(db);
    } else if (!opening.rekeyed) {
        return 3;
    }
    std::printf("%lld\n", faultvfs::changes());
    return 0;
}

// A refresh run in a child process, which the fault VFS may end after a
// number of changes to the data folder, as a crash would. Prints the number
// of changes the refresh makes when it is not cut short.
int refreshChild(const QStringList &args)
{
    // <data root> <certificate> <server address> <changes before the crash, or -1>
    if (args.size() != 4)
        return 2;
    faultvfs::install();
    faultvfs::setTarget(QDir(args[0]).absolutePath().toUtf8() + '/');
    FakePlatform platform;
    trustCertificate(args[1]);
    qputenv("DIRKWELL_API_URL", args[2].toUtf8());
    App().setDataRoot(args[0]);
    App().Open();
    faultvfs::resetCounters();
    faultvfs::setCrashAfter(args[3].toLongLong());
    APIContainerControl panel;
    panel.CallAPItoCache();
    if (CacheRefresh::instance().lastOutcome() != Outcome::Completed)
        return 4;
    std::printf("%lld\n", faultvfs::changes());
    return 0;
}

} // namespace

// The local database when the disk will not cooperate: folders that cannot
// be written, a read-only file, a disk that fills up during a refresh, a
// damaged page, another key. Whatever happens is reported, and the user's
// file is never deleted, replaced or left half-written.
class TstDatabaseFaults : public QObject {
    Q_OBJECT
private:
    FakePlatform fake_;
    QTemporaryDir dir_;
    testutil::TestCert cert_;
    FakeVeracross school_;
    QString template_; // a database with a cache, copied for each case
    QByteArray templateDigest_;
    QString templateStamp_;
    int run_ = 0;

    Window1 &main() { return App().mainWindow(); }
    CacheRefresh &refresh() { return CacheRefresh::instance(); }

    // A new data root for one case.
    QString freshRoot()
    {
        const QString root = dir_.filePath(QStringLiteral("case%1").arg(++run_));
        QDir().mkpath(root);
        return root;
    }

    // A data root holding a copy of the template database.
    QString rootWithTemplate()
    {
        const QString root = freshRoot();
        QDir().mkpath(root + u'/' + kFolder);
        if (!QFile::copy(template_, root + u'/' + kFolder + u'/' + kFile))
            return {};
        return root;
    }

    void hideAll()
    {
        main().hide();
        App().eulaWindow().hide();
        App().setupWindow().hide();
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (qobject_cast<ErrorReportWindow *>(w))
                delete w;
        }
    }

    // The start-up sequence against a data root; faults set beforehand apply.
    void startWith(const QString &root)
    {
        hideAll();
        fake_.logs.clear();
        fake_.messages.clear();
        App().setDataRoot(root);
        dw::bumpCacheGeneration();
        App().Open();
    }

    QString shownWindow() const
    {
        QStringList shown;
        if (App().mainWindow().isVisible())
            shown << QStringLiteral("main");
        if (App().eulaWindow().isVisible())
            shown << QStringLiteral("eula");
        if (App().setupWindow().isVisible())
            shown << QStringLiteral("setup");
        return shown.join(u',');
    }

    int searchHits() { return reliability::searchHits(main(), QStringLiteral("Smith")); }

    void verifyRunning()
    {
        QVERIFY(!QCoreApplication::closingDown());
        bool delivered = false;
        QTimer::singleShot(0, this, [&delivered] { delivered = true; });
        QTRY_VERIFY(delivered);
    }

    void verifyReportsAreDatabaseErrors()
    {
        for (const QString &log : std::as_const(fake_.logs))
            QVERIFY2(log.startsWith(QLatin1String("DatabaseException\n")), qPrintable(log.left(300)));
    }

    void verifyPanelIdle(APIContainerControl *panel)
    {
        QVERIFY(!refresh().running());
        QVERIFY(panel->UpdateCacheButton->isEnabled());
        QVERIFY(panel->ProgressBar2->isHidden());
        QVERIFY(panel->ProgressWheel1->isHidden());
        QCOMPARE(panel->CancelCacheLabel->text(), QString());
    }

    Outcome runRefresh(APIContainerControl *panel)
    {
        fake_.logs.clear();
        fake_.messages.clear();
        school_.resetRequests();
        fake_.clock = QDateTime(QDate(2025, 2, 3), QTime(4, 5, 6));
        panel->CallAPItoCache();
        return refresh().lastOutcome();
    }

private Q_SLOTS:
    void initTestCase()
    {
        faultvfs::install();
        cert_ = testutil::makeTestCert(dir_.path());
        QVERIFY(cert_.ok);
        trustCertificate(cert_.certPath);
        QVERIFY(school_.start(
            QStringList{"--user", kUser, "--token", kToken, "--people", "300", "--courses", "1200", "--classes", "40"},
            cert_.certPath, cert_.keyPath));
        qputenv("DIRKWELL_API_URL", school_.address().toUtf8());

        // The template: a refreshed cache with half the courses gone and the
        // file compacted, so a later refresh must grow the file again.
        startWith(freshRoot());
        setRefreshPrefs();
        auto panel = std::make_unique<APIContainerControl>();
        QCOMPARE(runRefresh(panel.get()), Outcome::Completed);
        QVERIFY(fake_.logs.isEmpty());
        panel.reset();
        App().DB.execute(QStringLiteral("DELETE FROM courses WHERE id % 2 = 0;"));
        App().DB.execute(QStringLiteral("VACUUM;"));
        dw::bumpCacheGeneration();
        // Deleting rows cleared the snapshot's tag: the window's load builds
        // it again and has it saved, so the copies start with a valid one.
        main().searchEngine().prepare();
        QTRY_VERIFY_WITH_TIMEOUT(!main().searchEngine().isLoading(), 60000);
        dw::Directory::of(App().databasePath(), App().DB.secretKey())->run([](dw::Directory::Writer &) {});
        QVERIFY(!dw::readDirectoryTag(App().DB).isEmpty());
        templateDigest_ = cacheDigest();
        templateStamp_ = App().GetPref(QStringLiteral("last_data_cache_timestamp"));
        QCOMPARE(rowCount(QStringLiteral("courses")), 600);
        // Copied alone, the file must hold everything: nothing left in the log.
        App().DB.execute(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE);"));
        template_ = dir_.filePath(QStringLiteral("template.sqlite"));
        QVERIFY(QFile::copy(App().databasePath(), template_));
    }

    void init()
    {
        faultvfs::reset();
        fake_.escapeAtPoll = 0;
        refresh().setRequestTimeoutForTesting(30000);
    }

    void cleanup()
    {
        faultvfs::reset();
        hideAll();
    }

    void cleanupTestCase() { school_.stop(); }

    // What start-up makes of a data folder it cannot use as it wants.
    void startUpFaults_data()
    {
        using Prepare = std::function<bool(const QString &root)>;
        QTest::addColumn<Prepare>("prepare");
        QTest::addColumn<bool>("readOnly");
        QTest::addColumn<bool>("refuseCreate");
        QTest::addColumn<QString>("firstReport"); // head of the first report; empty: no report
        QTest::addColumn<QString>("window");

        const QString folder = QStringLiteral("/") + kFolder;
        const QString file = folder + u'/' + kFile;
        const QString tmpl = template_;
        const auto writeFile = [](const QString &path, const QByteArray &bytes) {
            QFile f(path);
            return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
        };

        QTest::newRow("data folder is a file")
            << Prepare([=](const QString &root) { return writeFile(root + folder, "a file, not a folder\n"); }) << false
            << false << kGetPref << "eula";
        QTest::newRow("data folder refuses new files") << Prepare([=](const QString &root) {
            return QDir().mkpath(root + folder) && writeFile(root + folder + "/notes.txt", "keep me\n");
        }) << false << true << kGetPref << "eula";
        // A file that cannot be opened stops the start with one message.
        QTest::newRow("a folder where the file belongs") << Prepare([=](const QString &root) {
            return QDir().mkpath(root + file) && writeFile(root + file + "/inside.txt", "keep me\n");
        }) << false << false << kConnect << "";
        QTest::newRow("file written with another key") << Prepare([=](const QString &root) {
            return QDir().mkpath(root + folder) &&
                   editFile(root + file, "some other key",
                            {QStringLiteral("CREATE TABLE preferences (id INTEGER PRIMARY KEY, key TEXT, value TEXT);"),
                             QStringLiteral("INSERT INTO preferences (key, value) VALUES ('eula_accept', 'True');")});
        }) << false << false << kConnect << "";
        // Reading needs no write: nothing fails until something is stored.
        QTest::newRow("read-only file") << Prepare([=](const QString &root) {
            return QDir().mkpath(root + folder) && QFile::copy(tmpl, root + file);
        }) << true << false << ""
                                        << "main";
        QTest::newRow("read-only file lacking a preference") << Prepare([=](const QString &root) {
            return QDir().mkpath(root + folder) && QFile::copy(tmpl, root + file) &&
                   editFile(root + file, programKey(),
                            {QStringLiteral("DELETE FROM preferences WHERE key = 'update_notifications';")});
        }) << true << false << "DatabaseException\nApp.CheckPref\n" + dw::PrefStore::kReplace + u'\n'
                                                             << "main";
    }
    void startUpFaults()
    {
        using Prepare = std::function<bool(const QString &root)>;
        QFETCH(Prepare, prepare);
        QFETCH(bool, readOnly);
        QFETCH(bool, refuseCreate);
        QFETCH(QString, firstReport);
        QFETCH(QString, window);

        const QString root = freshRoot();
        QVERIFY(prepare(root));
        const QMap<QString, QByteArray> before = snapshot(root);
        faultvfs::setTarget(QDir(root).absolutePath().toUtf8() + '/');
        faultvfs::setReadOnly(readOnly);
        faultvfs::setRefuseCreate(refuseCreate);

        startWith(root);

        if (firstReport.isEmpty()) {
            QCOMPARE(fake_.logs, QStringList());
        } else {
            QVERIFY(!fake_.logs.isEmpty());
            QVERIFY2(fake_.logs.first().startsWith(firstReport + QStringLiteral("Stack Trace\n")),
                     qPrintable(fake_.logs.first().left(300)));
            verifyReportsAreDatabaseErrors();
        }
        QCOMPARE(shownWindow(), window);
        QCOMPARE(App().startStopped(), window.isEmpty());
        if (window == QLatin1String("main")) {
            // The cache in the file is still there to search.
            QCOMPARE(cacheDigest(), templateDigest_);
            QVERIFY(searchHits() > 0);
        }
        verifyRunning();
        // Nothing deleted, replaced or added; not a byte changed.
        QCOMPARE(snapshot(root), before);
    }

    // The program is killed while it moves a file to the keyring's key, or
    // while it writes a new file: whatever the moment, the file opens with
    // one of the two keys, the next start finishes the job, and nothing of
    // the cache or the preferences is lost.
    void crashDuringRekeyOrFirstStart_data()
    {
        QTest::addColumn<QString>("step");
        // Where the crash comes, in quarters of the step's changes: 0 before
        // any, 4 just before the last (the journal's removal, which commits).
        QTest::addColumn<int>("quarter");
        for (const char *step : {"re-key", "first start"}) {
            QTest::addRow("%s, before the first write", step) << step << 0;
            QTest::addRow("%s, while journalling", step) << step << 1;
            QTest::addRow("%s, half way", step) << step << 2;
            QTest::addRow("%s, while writing pages", step) << step << 3;
            QTest::addRow("%s, before the journal goes", step) << step << 4;
        }
    }
    void crashDuringRekeyOrFirstStart()
    {
        QFETCH(QString, step);
        QFETCH(int, quarter);
        const bool rekey = step == QLatin1String("re-key");
        const auto prepare = [&] {
            const QString root = rekey ? rootWithTemplate() : freshRoot();
            QDir().mkpath(root + u'/' + kFolder);
            return root;
        };
        const auto runChild = [](const QString &step, const QString &path, long long crashAfter, QByteArray *out) {
            QProcess child;
            child.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--crash-child"), step, path, QString::number(crashAfter)});
            if (!child.waitForFinished(120000))
                return -1;
            *out = child.readAllStandardOutput();
            return child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
        };

        // How many changes the whole step makes, counted on a copy.
        long long total = 0;
        {
            const QString root = prepare();
            QByteArray out;
            QCOMPARE(runChild(step, root + u'/' + kFolder + u'/' + kFile, -1, &out), 0);
            total = out.trimmed().toLongLong();
            QVERIFY2(total > 3, out.constData());
            QCOMPARE(keyOf(root + u'/' + kFolder + u'/' + kFile), QStringLiteral("keyring"));
        }
        const long long crashAfter = quarter == 4 ? total - 1 : total * quarter / 4;

        const QString root = prepare();
        const QString path = root + u'/' + kFolder + u'/' + kFile;
        QByteArray out;
        QCOMPARE(runChild(step, path, crashAfter, &out), 9);

        // Cut short, the file (with its journal, if any) opens whole with one
        // of the keys. Tried on a copy: opening it rolls the journal back, and
        // that is for the start-up below to do.
        if (rekey) {
            const QString copy = freshRoot() + u'/' + kFile;
            QVERIFY(QFile::copy(path, copy));
            for (const char *companion : {"-journal", "-wal"}) {
                if (QFileInfo::exists(path + QLatin1String(companion)))
                    QVERIFY(QFile::copy(path + QLatin1String(companion), copy + QLatin1String(companion)));
            }
            const QString key = keyOf(copy);
            QVERIFY2(key == QLatin1String("built-in") || key == QLatin1String("keyring"), qPrintable(key));
        }

        // The next start opens it, whichever key it has, and ends on the keyring's.
        FakeKeyring ring;
        ring.entries.insert(dw::databaseKeyName(QFileInfo(path).absolutePath()), kKeyringKey);
        startWith(root);
        QCOMPARE(fake_.logs, QStringList());
        QCOMPARE(keyOf(path), QStringLiteral("keyring"));
        if (rekey) {
            QCOMPARE(shownWindow(), QStringLiteral("main"));
            QCOMPARE(cacheDigest(), templateDigest_);
            QCOMPARE(App().GetPref(QStringLiteral("last_data_cache_timestamp")), templateStamp_);
        } else {
            // A first start cut short leaves no tables or all of them; either
            // way the installation is a new one.
            QCOMPARE(shownWindow(), QStringLiteral("eula"));
            for (const auto &[key, value] : dw::PrefStore::defaults(true))
                QCOMPARE(App().GetPref(key), value);
        }
        QVERIFY(!QFileInfo::exists(path + QStringLiteral("-journal")));
    }

    // A re-key that cannot write leaves the file on the built-in key, and the
    // program works as before; once the disk lets it, the next start does it.
    void rekeyThatCannotWrite_data()
    {
        QTest::addColumn<bool>("readOnly");
        QTest::newRow("read-only file") << true;
        QTest::newRow("disk full") << false;
    }
    void rekeyThatCannotWrite()
    {
        QFETCH(bool, readOnly);
        const QString root = rootWithTemplate();
        QVERIFY(!root.isEmpty());
        const QString path = root + u'/' + kFolder + u'/' + kFile;
        const QMap<QString, QByteArray> before = snapshot(root);
        faultvfs::setTarget(QDir(root).absolutePath().toUtf8() + '/');
        faultvfs::setReadOnly(readOnly);
        if (!readOnly)
            faultvfs::setGrowthLimit(0);

        FakeKeyring ring;
        ring.entries.insert(dw::databaseKeyName(QFileInfo(path).absolutePath()), kKeyringKey);
        startWith(root);
        QCOMPARE(fake_.logs, QStringList());
        QCOMPARE(shownWindow(), QStringLiteral("main"));
        QCOMPARE(cacheDigest(), templateDigest_);
        QVERIFY(searchHits() > 0);
        verifyRunning();
        QCOMPARE(snapshot(root), before);
        QCOMPARE(keyOf(path), QStringLiteral("built-in"));

        faultvfs::reset();
        startWith(root);
        QCOMPARE(fake_.logs, QStringList());
        QCOMPARE(keyOf(path), QStringLiteral("keyring"));
        QCOMPARE(cacheDigest(), templateDigest_);
    }

    // A first start that cannot write its file reports it and leaves no file
    // behind, wherever the disk fills up; the next start begins afresh.
    void firstStartOnAFullDisk_data()
    {
        QTest::addColumn<int>("where"); // 0: no write at all; 1: half of them; 2: all but the last
        QTest::newRow("no room at all") << 0;
        QTest::newRow("room for half") << 1;
        QTest::newRow("room for all but the last write") << 2;
    }
    void firstStartOnAFullDisk()
    {
        QFETCH(int, where);
        // How many writes a first start makes, on a fresh folder.
        long long total = 0;
        {
            const QString root = freshRoot();
            faultvfs::setTarget(QDir(root).absolutePath().toUtf8() + '/');
            startWith(root);
            total = faultvfs::writes();
            QVERIFY2(total > 2, qPrintable(QString::number(total)));
            faultvfs::reset();
        }
        const QString root = freshRoot();
        QDir().mkpath(root + u'/' + kFolder);
        const QMap<QString, QByteArray> before = snapshot(root);
        faultvfs::setTarget(QDir(root).absolutePath().toUtf8() + '/');
        faultvfs::setGrowthLimit(where == 0 ? 0 : where == 1 ? total / 2 : total - 1);

        startWith(root);
        QVERIFY(faultvfs::refusedWrites() > 0);
        QVERIFY(!fake_.logs.isEmpty());
        QVERIFY2(fake_.logs.first().startsWith(QLatin1String("DatabaseException\nApp.Open\n")),
                 qPrintable(fake_.logs.first().left(300)));
        verifyReportsAreDatabaseErrors();
        QCOMPARE(shownWindow(), QStringLiteral("eula"));
        QVERIFY(!App().createdDatabase());
        verifyRunning();
        QCOMPARE(snapshot(root), before);

        faultvfs::reset();
        startWith(root);
        QCOMPARE(fake_.logs, QStringList());
        QVERIFY(App().createdDatabase());
        QCOMPARE(App().GetPref(QStringLiteral("setup_done")), QStringLiteral("False"));
    }

    // A refresh on a file that cannot be written: the credentials and the
    // refresh each report their failure; the cache and the file stay.
    void readOnlyFileRefresh()
    {
        const QString root = rootWithTemplate();
        QVERIFY(!root.isEmpty());
        faultvfs::setTarget(QDir(root).absolutePath().toUtf8() + '/');
        faultvfs::setReadOnly(true);
        startWith(root);
        QCOMPARE(fake_.logs, QStringList());
        const QMap<QString, QByteArray> before = snapshot(root);

        auto panel = std::make_unique<APIContainerControl>();
        fake_.logs.clear();
        school_.resetRequests();
        fake_.clock = QDateTime(QDate(2025, 2, 3), QTime(4, 5, 6));
        panel->UpdateCacheButton->click();

        QCOMPARE(refresh().lastOutcome(), Outcome::Failed);
        QStringList heads;
        for (const QString &log : std::as_const(fake_.logs))
            heads << log.section(u'\n', 0, 2);
        QCOMPARE(heads, (QStringList{"DatabaseException\nApp.SetPref\n" + dw::PrefStore::kReplace,
                                     "DatabaseException\nApp.SetPref\n" + dw::PrefStore::kReplace,
                                     "DatabaseException\n" + kLocation + "\nBEGIN IMMEDIATE;"}));
        QVERIFY(school_.requests().isEmpty());
        QCOMPARE(fake_.messages, QStringList());
        verifyPanelIdle(panel.get());
        QCOMPARE(cacheDigest(), templateDigest_);
        QCOMPARE(App().GetPref(QStringLiteral("last_data_cache_timestamp")), templateStamp_);
        QCOMPARE(panel->DataCacheLabel->text(), "Last data cached: " + templateStamp_ + " (update failed)");
        QVERIFY(searchHits() > 0);
        verifyRunning();
        QCOMPARE(snapshot(root), before);
    }

    // The disk fills up while a refresh writes: the refresh fails, and the
    // old cache is there and whole, even before space is freed again.
    void diskFullDuringRefresh_data()
    {
        // Writes allowed before the disk is full: 0: none at all; 1: two;
        // 2: a quarter of those made before folding the log into the file
        // grows the file itself (about half of them fill the log).
        QTest::addColumn<int>("where");
        // Pages SQLite may keep in memory; few make it write pages to the
        // log while the transaction runs instead of at commit.
        QTest::addColumn<int>("cachePages");
        QTest::addColumn<QStringList>("statements"); // the one that fails is one of these

        const QStringList deletes = {"delete from people", "delete from courses", "delete from classes"};
        QStringList inserts;
        for (const char *entity : {"students", "courses", "classes"})
            inserts << dw::RecordImport::insertStatement(QLatin1String(entity));
        QTest::newRow("no room for the log: the commit fails") << 0 << 0 << QStringList{"COMMIT;"};
        QTest::newRow("log fills up as the first pages go out") << 1 << 10 << deletes + inserts;
        QTest::newRow("log fills up while the rows go in") << 2 << 10 << inserts;
    }
    void diskFullDuringRefresh()
    {
        QFETCH(int, where);
        QFETCH(int, cachePages);
        QFETCH(QStringList, statements);

        const auto startCopy = [&](const QString &root) {
            faultvfs::setTarget(QDir(root).absolutePath().toUtf8() + '/');
            startWith(root);
            // Kept in the file, so the refresh's own connection has it too.
            if (cachePages > 0)
                App().DB.execute(QStringLiteral("PRAGMA default_cache_size = %1;").arg(cachePages));
            faultvfs::resetCounters();
        };

        // Where the writes of this very refresh go, counted on a copy first.
        long long growth = 0;
        {
            const QString root = rootWithTemplate();
            QVERIFY(!root.isEmpty());
            startCopy(root);
            auto panel = std::make_unique<APIContainerControl>();
            QCOMPARE(runRefresh(panel.get()), Outcome::Completed);
            growth = faultvfs::firstMainGrowth();
            QVERIFY2(growth > 2, qPrintable(QString::number(growth)));
        }
        // The log is folded into the file after the commit and the saved
        // search snapshot: the transaction's own writes come first.
        const long long limit = where == 0 ? 0 : where == 1 ? 2 : growth / 4;

        const QString root = rootWithTemplate();
        QVERIFY(!root.isEmpty());
        startCopy(root);
        QCOMPARE(fake_.logs, QStringList());
        auto panel = std::make_unique<APIContainerControl>();
        faultvfs::setGrowthLimit(limit);

        QCOMPARE(runRefresh(panel.get()), Outcome::Failed);
        QVERIFY(faultvfs::refusedWrites() > 0);
        QCOMPARE(fake_.logs.size(), 1);
        const QString report = fake_.logs.first();
        QVERIFY2(report.startsWith("DatabaseException\n" + kLocation + u'\n'), qPrintable(report.left(300)));
        const QString failed = report.section(u'\n', 2, 2);
        QVERIFY2(statements.contains(failed), qPrintable(failed));
        QVERIFY2(report.contains(QLatin1String("full")), qPrintable(report.left(400)));
        QCOMPARE(fake_.messages, QStringList());
        verifyPanelIdle(panel.get());
        QVERIFY(sqlite3_get_autocommit(App().DB.handle()));

        // Still full: the old cache reads back whole.
        QCOMPARE(cacheDigest(), templateDigest_);
        QCOMPARE(App().GetPref(QStringLiteral("last_data_cache_timestamp")), templateStamp_);
        QVERIFY(searchHits() > 0);
        verifyRunning();

        // Room again: the file is sound, and a fresh connection sees the same.
        faultvfs::reset();
        {
            dw::Statement st = App().DB.prepare(QStringLiteral("PRAGMA integrity_check;"));
            QVERIFY(st.step());
            QCOMPARE(st.text(0), QStringLiteral("ok"));
        }
        startWith(root);
        QCOMPARE(fake_.logs, QStringList());
        QCOMPARE(cacheDigest(), templateDigest_);
        QVERIFY(!QFileInfo::exists(App().databasePath() + QStringLiteral("-journal")));
    }

    // The program is killed during a refresh: while a page is on its way,
    // or half way through putting the new rows in place. The next start
    // finds the cache from before, whole.
    void killedDuringRefresh_data()
    {
        QTest::addColumn<bool>("whileFetching");
        QTest::newRow("while a page is on its way") << true;
        QTest::newRow("while the rows go in") << false;
    }
    void killedDuringRefresh()
    {
        QFETCH(bool, whileFetching);
        const auto startChild = [&](QProcess &child, const QString &root, long long crashAfter) {
            child.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--refresh-child"), root, cert_.certPath, school_.address(),
                         QString::number(crashAfter)});
            return child.waitForStarted(10000);
        };

        // A refresh run to its end in a child: what it changes, and that it
        // changes the cache at all.
        long long total = 0;
        {
            const QString root = rootWithTemplate();
            QVERIFY(!root.isEmpty());
            QProcess child;
            QVERIFY(startChild(child, root, -1));
            QVERIFY(child.waitForFinished(120000));
            QCOMPARE(child.exitCode(), 0);
            total = child.readAllStandardOutput().trimmed().toLongLong();
            QVERIFY(total > 3);
            startWith(root);
            QVERIFY(cacheDigest() != templateDigest_);
        }

        const QString root = rootWithTemplate();
        QVERIFY(!root.isEmpty());
        const QString path = root + u'/' + kFolder + u'/' + kFile;
        QProcess child;
        school_.resetRequests();
        if (whileFetching) {
            QVERIFY(school_.setFault(QStringLiteral("delay@courses#1")));
            QVERIFY(startChild(child, root, -1));
            // Killed once the courses are asked for and every page of people
            // has come (pages go out side by side, so not by the order of
            // the requests).
            QTRY_VERIFY_WITH_TIMEOUT(
                [&] {
                    bool courses = false;
                    bool peoplePending = false;
                    for (const QJsonValue &r : school_.requests()) {
                        const QJsonObject o = r.toObject();
                        const QString path = o.value(QStringLiteral("path")).toString();
                        if (path.startsWith(QLatin1String("/demo/v2/courses.json")))
                            courses = true;
                        else if (!path.startsWith(QLatin1String("/demo/v2/classes.json")) &&
                                 o.value(QStringLiteral("status")).isNull())
                            peoplePending = true;
                    }
                    return courses && !peoplePending;
                }(),
                60000);
            // And imported: the import follows the answers closely.
            QTest::qWait(500);
            child.kill();
            QVERIFY(child.waitForFinished(10000));
            QCOMPARE(child.exitStatus(), QProcess::CrashExit);
            QVERIFY(school_.setFault(QString()));
        } else {
            // The transaction's pages go to the log first; folding the log
            // into the file afterwards makes about as many changes again.
            QVERIFY(startChild(child, root, total / 4));
            QVERIFY(child.waitForFinished(120000));
            QCOMPARE(child.exitCode(), 9);
            // Killed with part of the transaction in the log, not in the file.
            QVERIFY(QFileInfo(path + QStringLiteral("-wal")).size() > 0);
        }

        startWith(root);
        QCOMPARE(fake_.logs, QStringList());
        QCOMPARE(shownWindow(), QStringLiteral("main"));
        QCOMPARE(cacheDigest(), templateDigest_);
        QCOMPARE(App().GetPref(QStringLiteral("last_data_cache_timestamp")), templateStamp_);
        QVERIFY(searchHits() > 0);
        {
            dw::Statement st = App().DB.prepare(QStringLiteral("PRAGMA integrity_check;"));
            QVERIFY(st.step());
            QCOMPARE(st.text(0), QStringLiteral("ok"));
        }
        // And the next refresh on it completes, leaving no journal behind.
        auto panel = std::make_unique<APIContainerControl>();
        QCOMPARE(runRefresh(panel.get()), Outcome::Completed);
        QVERIFY(cacheDigest() != templateDigest_);
        QVERIFY(!QFileInfo::exists(path + QStringLiteral("-journal")));
    }

    // Damage in a page other than the first: opening still works, every
    // statement that meets it is reported, and the file is left as it is.
    void damagedPageIsReportedNeverTouched_data()
    {
        QTest::addColumn<QString>("table");
        QTest::newRow("a page of people") << "people";
        QTest::newRow("a page of classes") << "classes";
        QTest::newRow("a page of the search snapshot") << "search_snapshot";
    }
    void damagedPageIsReportedNeverTouched()
    {
        QFETCH(QString, table);
        const QString root = rootWithTemplate();
        QVERIFY(!root.isEmpty());
        const QString path = root + u'/' + kFolder + u'/' + kFile;

        // Which page to damage: the table's root page, read through the program's key.
        int page = 0;
        int pageSize = 0;
        {
            dw::Database db;
            db.setFile(path);
            db.setKey(programKey());
            db.connect();
            dw::Statement st = db.prepare(QStringLiteral("SELECT rootpage FROM sqlite_master WHERE name = ?"));
            st.bind(1, table);
            QVERIFY(st.step());
            page = st.text(0).toInt();
            dw::Statement size = db.prepare(QStringLiteral("PRAGMA page_size;"));
            QVERIFY(size.step());
            pageSize = size.text(0).toInt();
        }
        QVERIFY(page > 1);
        QVERIFY(pageSize >= 512);
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.size() >= qint64(page) * pageSize);
            QVERIFY(f.seek(qint64(page - 1) * pageSize + pageSize / 2));
            QByteArray bytes = f.read(8);
            for (char &c : bytes)
                c = char(~c);
            QVERIFY(f.seek(qint64(page - 1) * pageSize + pageSize / 2));
            QCOMPARE(f.write(bytes), qint64(8));
        }
        const QMap<QString, QByteArray> before = snapshot(root);

        startWith(root);
        QCOMPARE(shownWindow(), QStringLiteral("main"));
        // The load the window starts on showing meets the damage first.
        QTRY_VERIFY_WITH_TIMEOUT(!main().searchEngine().isLoading(), 60000);
        verifyReportsAreDatabaseErrors();

        fake_.logs.clear();
        if (table != QLatin1String("search_snapshot")) {
            // The search reads its saved snapshot, not the damaged rows.
            QVERIFY(reliability::searchHits(main(), QStringLiteral("Smith")) > 0);
            QCOMPARE(fake_.logs, QStringList());
        } else {
            // A search meets the damage and says so, and still answers from the rows.
            QVERIFY(reliability::searchHits(main(), QStringLiteral("Smith")) > 0);
            QVERIFY(!fake_.logs.isEmpty());
            QVERIFY2(fake_.logs.first().startsWith(QLatin1String("DatabaseException\nWindow1.SearchChanged\n")),
                     qPrintable(fake_.logs.first().left(300)));
            verifyReportsAreDatabaseErrors();
            verifyRunning();
            QCOMPARE(snapshot(root), before);
            return;
        }

        // So does a refresh. Reading the record count for the labels may
        // report too; the refresh's own report comes last and stays on show.
        auto panel = std::make_unique<APIContainerControl>();
        QCOMPARE(runRefresh(panel.get()), Outcome::Failed);
        QVERIFY(!fake_.logs.isEmpty());
        const QString last = fake_.logs.last();
        // The refresh counts the people it would replace before anything else.
        const QString statement =
            table == QLatin1String("people") ? QStringLiteral("SELECT count(*) FROM people") : "delete from " + table;
        QVERIFY2(last.startsWith("DatabaseException\n" + kLocation + u'\n' + statement + "\nStack Trace\n"),
                 qPrintable(last.left(300)));
        QCOMPARE(App().errorReportWindow().reportText().right(last.size() + 1), last + u'\n');
        verifyReportsAreDatabaseErrors();
        verifyPanelIdle(panel.get());
        QVERIFY(sqlite3_get_autocommit(App().DB.handle()));
        verifyRunning();

        // Never deleted, repaired or rewritten.
        QCOMPARE(snapshot(root), before);
    }
};

int main(int argc, char **argv)
{
    if (argc > 1 && qstrcmp(argv[1], "--crash-child") == 0) {
        QStringList args;
        for (int i = 2; i < argc; ++i)
            args << QString::fromLocal8Bit(argv[i]);
        return crashChild(args);
    }
    reliability::keepNetworkLocal();
    App::Options options;
    options.openOnStart = false;
    class App app(argc, argv, options);
    if (argc > 1 && qstrcmp(argv[1], "--refresh-child") == 0) {
        QStringList args;
        for (int i = 2; i < argc; ++i)
            args << QString::fromLocal8Bit(argv[i]);
        return refreshChild(args);
    }
    TstDatabaseFaults test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_databasefaults.moc"
