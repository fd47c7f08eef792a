/*
 * Runs the built program's command-line search against a small encrypted directory and compares it
 * with the in-process search engine. initTestCase builds the directory where start-up would, keeps
 * a connection and an engine open as the running program does, and snapshots every file in the
 * data folder. cleanupTestCase compares the folder with that snapshot, so no run may leave a
 * trace. Each test starts the program through runDirkwell and parses its tab-separated or JSON
 * output back into rows, with unescape undoing escapeField. Qt runs the test functions in
 * declaration order, and programNotRunning closes the shared connection, so it must stay after
 * every test that uses the engine.
 */
#include "BuildConfig.h"
#include "find/FindOutput.h"
#include "search/SearchEngine.h"
#include "store/Database.h"
#include "store/DatabaseOpening.h"
#include "store/Directory.h"
#include "store/Names.h"
#include "store/Schema.h"
#include "support/TestUtil.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using dw::search::SearchEngine;
using dw::search::SearchResults;

namespace {

struct Run {
    // Stays -1 when the run timed out or crashed, so any comparison with an expected exit code
    // fails.
    int exitCode = -1;
    QByteArray out, err;
};

// The program as a user starts it from a terminal: no display, no session
// bus (so no keyring: the file is under the built-in key), and the data
// folder under `dataHome`.
Run runDirkwell(const QString &dataHome, const QStringList &args)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // With no display variables the program cannot open a window, so anything it shows must come
    // from the command path.
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    // A socket path that does not exist makes the session bus, and with it the keyring,
    // unreachable.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus"));
    // Redirects the data folder into the test's temporary directory.
    env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
    // Turns off the sanitizer's leak report at exit, which would otherwise write to stderr and
    // break the empty-stderr checks.
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(DW_DIRKWELL_BIN), args);
    Run r;
    // Gives up after two minutes or on a crash: kills and reaps the process and keeps only stderr
    // for the failure message.
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit) {
        p.kill();
        p.waitForFinished();
        r.err = p.readAllStandardError();
        return r;
    }
    r.exitCode = p.exitCode();
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// Reverses the escaping of output fields. A backslash followed by t, n or r becomes a tab, line
// feed or carriage return; a backslash followed by any other character keeps just that character,
// so "\\" becomes "\". A lone backslash at the end is kept as it is.
QString unescape(const QString &field)
{
    QString out;
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field[i] != u'\\' || i + 1 == field.size()) {
            out += field[i];
            continue;
        }
        const QChar c = field[++i];
        // Example: the characters a, \, \, t, b give a, \, t, b, because the second backslash is
        // taken literally and does not start a new escape.
        out += c == u't' ? QChar(u'\t') : c == u'n' ? QChar(u'\n') : c == u'r' ? QChar(u'\r') : c;
    }
    return out;
}

// Every file under `dir` with its bytes and mode, to prove a run changed
// nothing. The log's index ("-shm") is the shared memory in which every
// reader of the running program's file, this command too, marks what it
// reads: only its presence and mode count, never its bytes.
QMap<QString, QByteArray> folderBytes(const QString &dir)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Permission bits in hex; owner and user read and write give 0x4000|0x2000|0x400|0x200,
        // the text "6600".
        const QByteArray mode = QByteArray::number(int(QFileInfo(path).permissions()), 16);
        // Keyed by full path, so a file that is added, removed or renamed also shows up as a
        // difference.
        files.insert(path, path.endsWith(QLatin1String("-shm")) ? mode : mode + ' ' + testutil::readAll(path));
    }
    return files;
}

} // namespace

class TstFindCommand : public QObject {
    Q_OBJECT
private:
    // Serves as XDG_DATA_HOME for every run of the program.
    QTemporaryDir home_;
    // Kept open across the tests to stand in for the running program's connection.
    std::unique_ptr<dw::Database> db_;
    std::unique_ptr<SearchEngine> engine_;
    // Folder snapshot taken after setup; programNotRunning retakes it once the connection is
    // closed.
    QMap<QString, QByteArray> before_;

    // Values go in column order, nine of them, with person_pk first.
    void person(const QStringList &values)
    {
        db_->execute(QStringLiteral("INSERT INTO people (person_pk, first_name, last_name, preferred_name, username, "
                                    "email_1, current_grade, role, display_string) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                     values);
    }

private Q_SLOTS:
    // A small directory under the built-in key, where start-up puts it,
    // with names that hit the ranking, the roles, the forgiving matching
    // and the escaping of the output.
    void initTestCase()
    {
        QVERIFY(home_.isValid());
        QVERIFY(QDir().mkpath(dw::dataFolderIn(home_.path())));
        db_ = std::make_unique<dw::Database>();
        db_->setFile(dw::databaseFileIn(dw::dataFolderIn(home_.path())));
        // The built-in key, decoded from its Base64 build setting, which is the key the program
        // falls back on when no keyring answers.
        db_->setKey(QByteArray::fromBase64(QByteArray(dw::config::kDbKeyBase64)));
        QVERIFY(db_->createFile());
        // As start-up leaves it: with a write-ahead log, which the running
        // program keeps open beside the file.
        QVERIFY(dw::useWriteAheadLog(*db_));
        db_->execute(dw::schemaScript());
        // Rows chosen for the ranking of first, last and e-mail matches, for a preferred name, for
        // each role, for an accented spelling that only forgiving matching should join to "smith",
        // for a tab, backslash and line break in names, and for a key containing a colon.
        const QList<QStringList> people = {
            {"1", "Smith", "Adams", "", "s1", "", "", "facstaff", "Smith Adams (Faculty)"},
            {"2", "Ann", "Smith", "", "s2", "ann@x.org", "", "facstaff", "Ann Smith (ann@x.org) (Faculty)"},
            {"3", "Zed", "Smi", "", "s3", "", "", "facstaff", "Zed Smi (Faculty)"},
            {"4", "Al", "Brown", "", "s4", "asmi@x.org", "", "facstaff", "Al Brown (asmi@x.org) (Faculty)"},
            {"5", "Bea", "Smith", "", "s5", "", "Grade 9", "students", "Bea Smith (Grade 9)"},
            {"6", "Cy", "Jones", "Smitty", "s6", "", "", "parents", "Cy Jones (Parent)"},
            {"7", "Zoë", "Smíth", "", "s7", "", "", "alumni", "Zoë Smíth (Alumni)"},
            {"8", "Tab\tby", "Smith\\Line\nTwo", "", "s8", "", "K", "students", "Tab by Smith (K)"},
            {"9:x", "Dee", "O'Smith", "", "s9", "dee@x.org", "", "facstaff", "Dee O'Smith (Faculty)"},
        };
        for (const QStringList &p : people)
            person(p);
        // The course and class also contain "Smith", so the courses and classes roles have rows to
        // return.
        db_->execute(QStringLiteral("INSERT INTO courses (internal_course_id, course_id, course_name, subject, "
                                    "display_string) VALUES ('c1', 'M1', 'Smithing', 'Art', 'Smithing (M1)')"));
        db_->execute(QStringLiteral("INSERT INTO classes (class_pk, class_id, school_level, course, description, "
                                    "display_string) VALUES ('k1', 'C1', 'Upper', 'Art', 'Smith lab', 'Smith lab')"));
        // The program runs on beside the command: this connection stays open.
        engine_ = std::make_unique<SearchEngine>(*db_);
        // As the running program leaves it: the search snapshot saved.
        engine_->warmUp();
        // Saved by the file's writer, on its own thread.
        dw::Directory::of(db_->file(), db_->secretKey())->run([](dw::Directory::Writer &) {});
        // Taken last, after the engine and the writer have saved what they keep, so the snapshot
        // holds the folder as the running program leaves it.
        before_ = folderBytes(home_.path());
    }

    // By this point programNotRunning has closed the connection and retaken before_, so the
    // comparison covers the state without the program running.
    void cleanupTestCase()
    {
        // Nothing any run did left a trace in the data folder.
        QCOMPARE(folderBytes(home_.path()), before_);
    }

    // The rows, their order and every column, as the window's search gives them.
    void sameRowsAsTheSearch_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("role");
        QTest::addColumn<bool>("forgiving");
        QTest::addColumn<int>("limit");
        QTest::addColumn<bool>("json");
        // clang-format off
        QTest::newRow("smi") << "smi" << "all" << false << -1 << false;
        QTest::newRow("smi json") << "smi" << "all" << false << -1 << true;
        QTest::newRow("smi facstaff") << "smi" << "facstaff" << false << -1 << false;
        QTest::newRow("SMI students") << "SMI" << "Students" << false << -1 << false;
        QTest::newRow("smi parents") << "smi" << "parents" << false << -1 << true;
        QTest::newRow("smi alumni") << "smi" << "alumni" << false << -1 << false;
        QTest::newRow("smith courses") << "smith" << "courses" << false << -1 << true;
        QTest::newRow("smith classes") << "smith" << "classes" << false << -1 << false;
        QTest::newRow("smith limit 2") << "smith" << "all" << false << 2 << false;
        QTest::newRow("smith limit 3 json") << "smith" << "all" << false << 3 << true;
        QTest::newRow("zoe smith forgiving") << "smith zoe" << "all" << true << -1 << false;
        QTest::newRow("zoe smith exact") << "smith zoe" << "all" << false << -1 << false;
        QTest::newRow("o'smith") << "o'smith" << "all" << false << -1 << true;
        QTest::newRow("tab and line break") << "tab" << "students" << false << -1 << false;
        QTest::newRow("tab and line break json") << "tab" << "students" << false << -1 << true;
        QTest::newRow("wildcard") << "%" << "all" << false << -1 << false;
        QTest::newRow("nothing") << "zzqqxx" << "all" << false << -1 << false;
        QTest::newRow("nothing json") << "zzqqxx" << "all" << true << -1 << true;
        QTest::newRow("empty") << "" << "all" << false << -1 << false;
        // clang-format on
    }
    void sameRowsAsTheSearch()
    {
        QFETCH(QString, text);
        QFETCH(QString, role);
        QFETCH(bool, forgiving);
        QFETCH(int, limit);
        QFETCH(bool, json);
        // The "SMI students" row passes "Students", so role names must be accepted whatever their
        // case.
        const std::optional<int> segment = dw::find::segmentFromRoleName(role);
        QVERIFY(segment);
        // Empty text expects no rows at all, without asking the engine.
        const SearchResults want =
            text.isEmpty() ? SearchResults()
                           : engine_->search(text, *segment,
                                             forgiving ? dw::search::Matching::Forgiving : dw::search::Matching::Exact);
        QStringList args = {QStringLiteral("--find"), text, QStringLiteral("--role"), role};
        if (forgiving)
            args << QStringLiteral("--forgiving");
        if (limit > 0)
            args << QStringLiteral("--limit") << QString::number(limit);
        if (json)
            args << QStringLiteral("--json");
        const Run run = runDirkwell(home_.path(), args);
        // Stderr must be empty even when nothing is found; only a usage or opening error writes
        // there.
        QVERIFY2(run.err.isEmpty(), run.err.constData());
        // Exit status 1 means the search ran and found nothing; 0 means at least one row was
        // printed.
        QCOMPARE(run.exitCode, want.empty() ? 1 : 0);

        // Example: limit 2 with five matches shows 2; a limit of -1 adds no --limit option and
        // shows all the matches.
        const int shown = limit > 0 ? std::min(limit, want.size()) : want.size();
        QList<QStringList> got;
        if (json) {
            QJsonParseError error;
            const QJsonDocument doc = QJsonDocument::fromJson(run.out, &error);
            QVERIFY2(doc.isArray(), qPrintable(error.errorString()));
            for (const QJsonValue &v : doc.array()) {
                const QJsonObject o = v.toObject();
                // Exactly four keys per object, so an extra or missing field fails here.
                QCOMPARE(o.size(), 4);
                got << QStringList{o[u"text"].toString(), o[u"detail"].toString(), o[u"role"].toString(),
                                   o[u"key"].toString()};
            }
        } else {
            // Output is empty or ends in a line feed, one line per row.
            QVERIFY(run.out.isEmpty() || run.out.endsWith('\n'));
            const QString out = QString::fromUtf8(run.out);
            for (const QString &line : out.split(u'\n', Qt::SkipEmptyParts)) {
                // Three tab-separated fields (text, role, key); an unescaped tab or line feed in a
                // value would change this count.
                const QStringList fields = line.split(u'\t');
                QCOMPARE(fields.size(), 3);
                // Plain output carries no detail, so the detail slot is left empty here and in the
                // expected row.
                got << QStringList{unescape(fields[0]), QString(), unescape(fields[1]), unescape(fields[2])};
            }
        }
        QCOMPARE(got.size(), shown);
        for (int row = 0; row < shown; ++row) {
            using C = SearchResults::Column;
            // The engine's columns in the order used for got: text, detail only for JSON, role,
            // key.
            const QStringList expected = {want.text(row, C::Text), json ? want.text(row, C::Detail) : QString(),
                                          want.text(row, C::RowRole), want.text(row, C::Key)};
            QCOMPARE(got[row], expected);
        }
    }

    void escapedFields_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("escaped");
        // clang-format off
        QTest::newRow("plain") << "Ann Smith" << "Ann Smith";
        QTest::newRow("tab") << "a\tb" << "a\\tb";
        QTest::newRow("line feed") << "a\nb" << "a\\nb";
        QTest::newRow("carriage return") << "a\r\n" << "a\\r\\n";
        // The backslash is doubled so that unescape returns it rather than a tab.
        QTest::newRow("backslash before t") << "a\\tb" << "a\\\\tb";
        QTest::newRow("non-ASCII") << "Zoë 李" << "Zoë 李";
        // clang-format on
    }
    void escapedFields()
    {
        QFETCH(QString, value);
        QFETCH(QString, escaped);
        // Both directions: escaping gives the expected text and unescape brings back the value.
        QCOMPARE(dw::find::escapeField(value), escaped);
        QCOMPARE(unescape(escaped), value);
    }

    void exitCodes_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("stdoutHas");
        QTest::addColumn<QString>("stderrHas");
        // clang-format off
        QTest::newRow("found") << QStringList{"--find", "smith"} << 0 << "Smith" << "";
        QTest::newRow("found with =") << QStringList{"--find=smith", "--role=students"} << 0 << "Grade 9" << "";
        QTest::newRow("none") << QStringList{"--find", "zzqqxx"} << 1 << "" << "";
        QTest::newRow("help") << QStringList{"--help"} << 0 << "--find <TEXT>" << "";
        QTest::newRow("usage names the program") << QStringList{"--help"} << 0 << "Usage: dirkwell [options]" << "";
        QTest::newRow("search -- words in help") << QStringList{"--help"} << 0 << "--search -- WORDS" << "";
        QTest::newRow("-h") << QStringList{"-h"} << 0 << "--forgiving" << "";
        QTest::newRow("version") << QStringList{"--version"} << 0 << "Dirkwell " DW_VERSION_TEXT << "";
        QTest::newRow("unknown role") << QStringList{"--find", "a", "--role", "teachers"} << 2 << "" << "teachers";
        QTest::newRow("limit 0") << QStringList{"--find", "a", "--limit", "0"} << 2 << "" << "--limit";
        QTest::newRow("limit not a number") << QStringList{"--find", "a", "--limit", "x"} << 2 << "" << "--limit";
        QTest::newRow("unknown option") << QStringList{"--find", "a", "--colour"} << 2 << "" << "colour";
        QTest::newRow("no text") << QStringList{"--find"} << 2 << "" << "find";
        QTest::newRow("json alone") << QStringList{"--json"} << 2 << "" << "--find";
        QTest::newRow("stray argument") << QStringList{"--find", "a", "b"} << 2 << "" << "b";
        QTest::newRow("twice") << QStringList{"--find", "a", "--find", "b"} << 2 << "" << "--find";
        // Qt's own -platform option is accepted alongside --find instead of being reported as
        // unknown.
        QTest::newRow("qt's own option with --find") << QStringList{"-platform", "offscreen", "--find", "smith"} << 0
                                                     << "Smith" << "";
        // Mistakes are told here, with no window and no display needed.
        QTest::newRow("unknown option alone") << QStringList{"--bogus"} << 2 << "" << "--bogus";
        // The message for an unknown option also points to --help.
        QTest::newRow("unknown option, where to look") << QStringList{"--colour=red"} << 2 << ""
                                                       << "Try 'dirkwell --help' for more.";
        QTest::newRow("misspelt --find") << QStringList{"--fnd", "smith"} << 2 << "" << "--fnd";
        QTest::newRow("stray word alone") << QStringList{"smith"} << 2 << "" << "smith";
        QTest::newRow("copy-email without a key") << QStringList{"--copy-email", "smith"} << 2 << "" << "--copy-email";
        // clang-format on
    }
    void exitCodes()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, stdoutHas);
        QFETCH(QString, stderrHas);
        const Run run = runDirkwell(home_.path(), args);
        QCOMPARE(run.exitCode, exitCode);
        QVERIFY2(QString::fromUtf8(run.out).contains(stdoutHas), run.out.constData());
        // Stderr has text exactly when the status is 2.
        QCOMPARE(run.err.isEmpty(), exitCode != 2);
        QVERIFY2(QString::fromUtf8(run.err).contains(stderrHas), run.err.constData());
    }

    // With the program not running its connection has folded the log into
    // the file and removed it: the command reads the file alone and leaves
    // nothing beside it.
    void programNotRunning()
    {
        // The earlier runs, made while the connection was open, changed nothing.
        QCOMPARE(folderBytes(home_.path()), before_);
        // The engine, built on *db_, is released before the database it was built on.
        engine_.reset();
        db_.reset();
        const QString file = dw::databaseFileIn(dw::dataFolderIn(home_.path()));
        // Closing the last connection folded the log into the file and removed it.
        QVERIFY(!QFileInfo::exists(file + QStringLiteral("-wal")));
        // The new baseline, both for this run and for cleanupTestCase.
        before_ = folderBytes(home_.path());
        const Run run = runDirkwell(home_.path(), {QStringLiteral("--find"), QStringLiteral("smith")});
        QVERIFY2(run.err.isEmpty(), run.err.constData());
        QCOMPARE(run.exitCode, 0);
        QVERIFY(run.out.contains("Smith"));
        QCOMPARE(folderBytes(home_.path()), before_);
    }

    // No database, or one that no key opens: an error, and nothing made.
    void unreadableDatabase_data()
    {
        QTest::addColumn<QByteArray>("content");
        // clang-format off
        QTest::newRow("no database") << QByteArray();
        QTest::newRow("another key") << QByteArray("not a database of ours, not under our key either");
        // clang-format on
    }
    void unreadableDatabase()
    {
        QFETCH(QByteArray, content);
        // A separate data home; in the "no database" row it stays empty, with no data folder at
        // all.
        QTemporaryDir other;
        if (!content.isEmpty()) {
            QVERIFY(QDir().mkpath(dw::dataFolderIn(other.path())));
            QFile f(dw::databaseFileIn(dw::dataFolderIn(other.path())));
            QVERIFY(f.open(QIODevice::WriteOnly));
            // The 48-byte text repeated 100 times: 4800 bytes that are not a database under any
            // key.
            f.write(content.repeated(100));
        }
        const QMap<QString, QByteArray> before = folderBytes(other.path());
        const Run run = runDirkwell(other.path(), {QStringLiteral("--find"), QStringLiteral("smith")});
        // Status 2, nothing on stdout, and a message prefixed with the program's name.
        QCOMPARE(run.exitCode, 2);
        QVERIFY(run.out.isEmpty());
        QVERIFY(run.err.startsWith("dirkwell: "));
        QCOMPARE(folderBytes(other.path()), before);
        // With no database the command created no data folder; with one, the folder it found is
        // still there.
        QCOMPARE(QDir(other.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty(), content.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TstFindCommand)
#include "tst_findcommand.moc"
