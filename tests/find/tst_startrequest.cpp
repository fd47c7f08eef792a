/*
 * Tests how a request to show a record, start a search or copy an e-mail reaches the running
 * program's main window. A request can come from App().carryOutRequest, from another
 * SingleInstance handing it over the local socket, or from starting the built program as a second
 * process. The tests also check how readCommandLine sorts raw arguments into window, terminal and
 * mistake modes. main creates the App without opening it, and initTestCase opens it on a temporary
 * root and claims the single instance so later starts find it. Before each test, init refills the
 * cache, resets the FakePlatform clipboard and messages, and opens a fresh window that probe()
 * inspects.
 */
#include "base/SingleInstance.h"
#include "find/CommandLine.h"
#include "support/FakePlatform.h"
#include "support/Window1Probe.h"
#include "ui/main/MainWindowFixture.h"

#include <QEventLoop>
#include <QLocalSocket>
#include <QProcess>
#include <QTimer>
#include <QToolButton>
#include <atomic>
#include <thread>

// dirkwell --show, --search and --copy-email: from the command line to the
// running program's main window.
class TstStartRequest : public QObject {
    Q_OBJECT
private:
    // The tests read copies and messages from its clipboard, clipboardWrites and messages fields;
    // onMessage lets a test run code when a message is shown.
    FakePlatform fake_;
    QTemporaryDir root_;
    // Set by init to the window fixture::freshWindow returns; not owned here.
    Window1 *w_ = nullptr;

    Window1 &w() { return *w_; }

    // Another start of the program handing over a request, on a thread of
    // its own so that this one can answer it.
    void handOver(const QString &kind, const QString &value)
    {
        // Atomic because the other thread writes both; claim starts as Alone, so only a real
        // hand-over can make the final check pass.
        std::atomic<dw::SingleInstance::Claim> claim = dw::SingleInstance::Claim::Alone;
        std::atomic<bool> done = false;
        std::thread later([&] {
            dw::SingleInstance other(App().dataFolder());
            other.setRequest(kind, value);
            claim = other.claim();
            done = true;
        });
        // This thread answers the other start meanwhile.
        while (!done)
            QTest::qWait(10);
        later.join();
        // HandedOver means this program took the request, not that the request has been carried
        // out; callers poll for the effect.
        QCOMPARE(claim.load(), dw::SingleInstance::Claim::HandedOver);
    }

private Q_SLOTS:
    void initTestCase()
    {
        fixture::openApp(root_.path());
        // Claiming here makes this process the one that later starts hand their requests to.
        QVERIFY(App().claimSingleInstance());
    }

    void init()
    {
        fixture::emptyCache();
        fixture::addPerson("1", "Ann", "Smith", "", "ann@x.org", {}, "facstaff");
        fixture::addPerson("2", "Bea", "Smith", "", "", "Grade 9", "students");
        fixture::addPerson("3", "Ann", "Smith", "", "other@x.org", {}, "parents");
        // A key that holds a colon checks that only the first colon separates role and key.
        fixture::addPerson("9:x", "Cy", "Jones", "", "", {}, "facstaff");
        // Half a name: the name forms of the search are NULL, the display is not.
        fixture::addPerson("4", std::nullopt, "Doe", std::nullopt, "", {}, "facstaff");
        fixture::addPerson("5", "Cher", std::nullopt, std::nullopt, "", {}, "facstaff");
        fixture::addCourse("c1", "M1", "Smithing");
        fixture::addClass("k1", "Smith lab");
        dw::bumpCacheGeneration();
        // A clipboard of "previous" and zero writes make a copy that did not happen visible as no
        // change at all.
        fake_.clipboard = QStringLiteral("previous");
        fake_.clipboardWrites = 0;
        fake_.messages.clear();
        w_ = &fixture::freshWindow();
    }

    void carriedOutInTheWindow_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("selectedPK");
        QTest::addColumn<QString>("selectedRole");
        QTest::addColumn<QString>("clipboard");
        QTest::addColumn<QStringList>("messages");
        // Rows that select nothing expect an empty key and a role of "facstaff".
        const QString kept = QStringLiteral("previous");
        const QStringList none;
        const QStringList noEmail{"No email for this record type"};
        // Two Ann Smiths: the role tells them apart.
        // clang-format off
        QTest::newRow("show a person") << "show" << "facstaff:1" << "Ann Smith (ann@x.org)" << "1" << "facstaff" << kept
                                       << none;
        QTest::newRow("show the other one") << "show" << "parents:3" << "Ann Smith (other@x.org)" << "3" << "parents"
                                            << kept << none;
        QTest::newRow("show by grade") << "show" << "Grade 9:2" << "Bea Smith" << "2" << "Grade 9" << kept << none;
        QTest::newRow("show a key with a colon") << "show" << "facstaff:9:x" << "Cy Jones" << "9:x" << "facstaff"
                                                 << kept << none;
        QTest::newRow("show without a first name") << "show" << "facstaff:4" << " Doe" << "4" << "facstaff" << kept
                                                   << none;
        QTest::newRow("show without a last name") << "show" << "facstaff:5" << "Cher " << "5" << "facstaff" << kept
                                                  << none;
        QTest::newRow("show a course") << "show" << "course:c1" << "Smithing" << "c1" << "course" << kept << none;
        QTest::newRow("show a class") << "show" << "class:k1" << "Smith lab" << "k1" << "class" << kept << none;
        QTest::newRow("no such key") << "show" << "facstaff:404" << "" << "" << "facstaff" << kept << none;
        // The name is typed, but no row of it is that record.
        QTest::newRow("another role's key") << "show" << "students:1" << "Ann Smith" << "" << "facstaff" << kept
                                            << none;
        QTest::newRow("search") << "search" << "smi" << "smi" << "" << "facstaff" << kept << none;
        // Only a real copy changes the clipboard; each failure leaves "previous" and adds one
        // message.
        QTest::newRow("copy an e-mail") << "copy-email" << "parents:3" << "" << "" << "facstaff" << "other@x.org"
                                        << none;
        // Nothing to copy: the clipboard keeps what it holds, and the user is told.
        QTest::newRow("copy an empty e-mail") << "copy-email" << "Grade 9:2" << "" << "" << "facstaff" << kept
                                              << noEmail;
        QTest::newRow("copy from an unknown key") << "copy-email" << "facstaff:404" << "" << "" << "facstaff" << kept
                                                  << QStringList{"Error. User Email Not Found"};
        QTest::newRow("copy from a course") << "copy-email" << "course:c1" << "" << "" << "facstaff" << kept
                                            << noEmail;
        // clang-format on
    }
    void carriedOutInTheWindow()
    {
        QFETCH(QString, kind);
        QFETCH(QString, value);
        QFETCH(QString, field);
        QFETCH(QString, selectedPK);
        QFETCH(QString, selectedRole);
        QFETCH(QString, clipboard);
        QFETCH(QStringList, messages);
        // A copy is made from the desktop's search, the window out of sight.
        const bool copy = kind == QLatin1String("copy-email");
        if (copy)
            w().setWindowState(Qt::WindowMinimized);
        App().carryOutRequest(kind, value);
        fixture::waitForSearch(w());
        QCOMPARE(probe(w()).SearchComboBox->text(), field);
        QCOMPARE(probe(w()).SelectedPK, selectedPK);
        QCOMPARE(probe(w()).SelectedRole, selectedRole);
        QCOMPARE(fake_.clipboard, clipboard);
        // One write exactly when the clipboard changed, none otherwise.
        QCOMPARE(fake_.clipboardWrites, clipboard == QLatin1String("previous") ? 0 : 1);
        QCOMPARE(fake_.messages, messages);
        // Only a copy that did not happen brings the window forward, to say why.
        if (copy)
            QCOMPARE(w().isMinimized(), messages.isEmpty());
        // Any selection must leave the window as a click in the list would.
        if (!selectedPK.isEmpty()) {
            // Chosen as a click in the list would: the list closed, actions
            // on, the record among the recents.
            QVERIFY(!probe(w()).Listbox1->isVisible());
            QVERIFY(probe(w()).BevelButtonRecord->isEnabled());
            QVERIFY(probe(w()).recentItemsText.contains(field));
        }
        if (kind == QLatin1String("search")) {
            QVERIFY(probe(w()).Listbox1->isVisible());
            // A fresh engine over App().DB gives the row count the opened list must show for the
            // same text.
            dw::search::SearchEngine engine(App().DB);
            QCOMPARE(probe(w()).Listbox1Model->size(), engine.search(value, dw::search::All).size());
            QVERIFY(probe(w()).Listbox1Model->size() > 0);
        }
    }

    // A later start hands its request to this program over the socket.
    void handedOverByALaterStart()
    {
        handOver(QStringLiteral("show"), QStringLiteral("Grade 9:2"));
        QTRY_COMPARE_WITH_TIMEOUT(probe(w()).SelectedPK, QStringLiteral("2"), 30000);
        // Quotes, a non-ASCII letter and a trailing newline must survive the socket unchanged and
        // reach the search field exactly.
        handOver(QStringLiteral("search"), QStringLiteral("Zoë \"Smith\"\n"));
        QTRY_COMPARE_WITH_TIMEOUT(probe(w()).SearchComboBox->text(), QStringLiteral("Zoë \"Smith\"\n"), 30000);
        handOver(QStringLiteral("copy-email"), QStringLiteral("facstaff:1"));
        // The copy from a hand-over lands on the fake clipboard just as a direct request does.
        QTRY_COMPARE_WITH_TIMEOUT(fake_.clipboard, QStringLiteral("ann@x.org"), 30000);
    }

    // A request that opens a message box (its own event loop) is answered
    // first: the later start goes at once, and may be gone while the box
    // is still open.
    void laterStartGoesWhileTheBoxIsOpen()
    {
        std::atomic<dw::SingleInstance::Claim> claim = dw::SingleInstance::Claim::Alone;
        std::atomic<bool> done = false;
        fake_.messages.clear();
        // The box runs its own loop, as a modal one does, until the later
        // start has ended and its connection is closed.
        fake_.onMessage = [&done](const QString &) {
            QEventLoop box;
            QTimer look;
            QObject::connect(&look, &QTimer::timeout, &box, [&] {
                if (done)
                    box.quit();
            });
            look.start(10);
            box.exec();
        };
        // The inner block destroys the SingleInstance, closing its connection, before done is set.
        std::thread later([&] {
            {
                dw::SingleInstance other(App().dataFolder());
                other.setRequest(QStringLiteral("copy-email"), QStringLiteral("facstaff:404"));
                claim = other.claim();
            }
            done = true;
        });
        // qWait lets this loop receive the request; the unknown key leads to the message, whose
        // nested loop keeps serving events until done.
        while (!done)
            QTest::qWait(10);
        later.join();
        // The message is checked after the later start has gone, so the hand-over was answered
        // before the box closed.
        QTRY_COMPARE_WITH_TIMEOUT(fake_.messages, QStringList{"Error. User Email Not Found"}, 30000);
        // Cleared so messages in later tests do not open a loop.
        fake_.onMessage = nullptr;
        // The later start still counts as a hand-over, although its request ended in an error
        // message.
        QCOMPARE(claim.load(), dw::SingleInstance::Claim::HandedOver);
    }

    // Nothing but the three requests is taken from the socket.
    void otherLinesIgnored_data()
    {
        QTest::addColumn<QByteArray>("line");
        // clang-format off
        QTest::newRow("unknown kind") << QByteArray("request open ZmFjc3RhZmY6MQ==\n");
        QTest::newRow("not base64") << QByteArray("request show facstaff:1\n");
        QTest::newRow("no value") << QByteArray("request show\n");
        QTest::newRow("too long") << QByteArray("request search ") + QByteArray(5000, 'A') + '\n';
        // clang-format on
    }
    void otherLinesIgnored()
    {
        QFETCH(QByteArray, line);
        QLocalSocket peer;
        // Connects as a bare client, so the line is sent exactly as written, with none of
        // SingleInstance's own encoding.
        peer.connectToServer(dw::SingleInstance::serverName(App().dataFolder()));
        QVERIFY(peer.waitForConnected(5000));
        peer.write(line);
        QVERIFY(peer.waitForBytesWritten(5000));
        // The program closes the connection on a line it does not take, and the window stays
        // untouched.
        QTRY_VERIFY_WITH_TIMEOUT(peer.state() == QLocalSocket::UnconnectedState, 30000);
        QVERIFY(probe(w()).SelectedPK.isEmpty());
        QVERIFY(probe(w()).SearchComboBox->text().isEmpty());
    }

    // A later start from the terminal: a mistake is told there and never
    // reaches this program; a request does, whatever its text looks like.
    void laterStartFromTheTerminal_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("stderrHas");
        // Null and empty differ here: "untouched" is a null QString, and the field check below
        // uses isNull.
        QTest::addColumn<QString>("field"); // the search field after it; null: untouched
        const QString untouched;
        const QString tryHelp = QStringLiteral("Try 'dirkwell --help' for more.");
        // clang-format off
        QTest::newRow("unknown option") << QStringList{"--bogus"} << 2 << tryHelp << untouched;
        QTest::newRow("misspelt option") << QStringList{"--fnd", "smith"} << 2 << "--fnd" << untouched;
        QTest::newRow("stray word") << QStringList{"smith"} << 2 << "smith" << untouched;
        QTest::newRow("stray word after a search") << QStringList{"--search", "smi", "th"} << 2 << "th" << untouched;
        QTest::newRow("show without a key") << QStringList{"--show"} << 2 << "--show" << untouched;
        QTest::newRow("search") << QStringList{"--search", "smi"} << 0 << "" << "smi";
        QTest::newRow("a term like an option") << QStringList{"--search", "-v"} << 0 << "" << "-v";
        QTest::newRow("a term like an option, with =") << QStringList{"--search=-v"} << 0 << "" << "-v";
        QTest::newRow("words after --") << QStringList{"--search", "--", "--help", "-reverse"} << 0 << ""
                                        << "--help -reverse";
        QTest::newRow("qt's own options pass") << QStringList{"-platform", "offscreen", "-style=Fusion", "--search",
                                                              "smi"} << 0 << "" << "smi";
        // clang-format on
    }
    void laterStartFromTheTerminal()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, stderrHas);
        QFETCH(QString, field);
        // A known text and a minimised window show whether a start changed the field and raised
        // the window.
        probe(w()).SearchComboBox->setText(QStringLiteral("before"));
        w().setWindowState(Qt::WindowMinimized);
        QProcess later;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The same XDG_DATA_HOME leads the child to this program's data folder and socket.
        env.insert(QStringLiteral("XDG_DATA_HOME"), root_.path());
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        later.setProcessEnvironment(env);
        later.start(QStringLiteral(DW_DIRKWELL_BIN), args);
        QVERIFY(later.waitForStarted(30000));
        // This program answers a hand-over meanwhile.
        QTRY_VERIFY_WITH_TIMEOUT(later.state() == QProcess::NotRunning, 60000);
        QCOMPARE(later.exitStatus(), QProcess::NormalExit);
        const QString err = QString::fromUtf8(later.readAllStandardError());
        // Mistakes exit with 2 and a hint on stderr; a handed-over request exits with 0.
        QCOMPARE(later.exitCode(), exitCode);
        QVERIFY2(err.contains(stderrHas), qPrintable(err));
        if (field.isNull()) {
            // One pass of the event loop, so a request that had arrived would already show.
            QCoreApplication::processEvents();
            QCOMPARE(probe(w()).SearchComboBox->text(), QStringLiteral("before"));
            QVERIFY(w().isMinimized());
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(probe(w()).SearchComboBox->text(), field, 30000);
            // A request from the terminal brings the minimised window forward.
            QTRY_VERIFY(!w().isMinimized());
        }
    }

    // How the arguments alone decide a start, before any application object.
    void readCommandLine_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("problem");
        // Window: what the application object gets; Terminal: what the command reads.
        QTest::addColumn<QStringList>("passed");
        using Mode = dw::find::CommandLine::Mode;
        // The modes are stored as ints so the data table can hold them.
        const int window = int(Mode::Window), terminal = int(Mode::Terminal), mistake = int(Mode::Mistake);
        const QStringList nothing;
        // clang-format off
        QTest::newRow("none") << QStringList{} << window << "" << "" << "" << nothing;
        QTest::newRow("qt's own") << QStringList{"-platform", "offscreen"} << window << "" << "" << ""
                                  << QStringList{"-platform", "offscreen"};
        QTest::newRow("qt's own, every way") << QStringList{"--style", "Fusion", "-style=Fusion", "-reverse", "-session",
                                                            "1a2b_3", "-display", ":0"}
                                             << window << "" << "" << ""
                                             << QStringList{"--style", "Fusion", "-style=Fusion", "-reverse", "-session",
                                                            "1a2b_3", "-display", ":0"};
        QTest::newRow("show") << QStringList{"--show", "Grade 9:2"} << window << "show" << "Grade 9:2" << "" << nothing;
        QTest::newRow("show=") << QStringList{"--show=course:c1"} << window << "show" << "course:c1" << "" << nothing;
        QTest::newRow("search") << QStringList{"--search", "an smi"} << window << "search" << "an smi" << "" << nothing;
        QTest::newRow("copy") << QStringList{"--copy-email", "parents:3"} << window << "copy-email" << "parents:3" << ""
                              << nothing;
        QTest::newRow("copy=") << QStringList{"--copy-email=parents:3"} << window << "copy-email" << "parents:3" << ""
                               << nothing;
        // A search text is never read as an option, this program's or Qt's.
        QTest::newRow("search -v") << QStringList{"--search", "-v"} << window << "search" << "-v" << "" << nothing;
        QTest::newRow("search=-v") << QStringList{"--search=-v"} << window << "search" << "-v" << "" << nothing;
        QTest::newRow("search=--help") << QStringList{"--search=--help"} << window << "search" << "--help" << ""
                                       << nothing;
        QTest::newRow("search -- words") << QStringList{"--search", "--", "--help", "-v", "ann"} << window << "search"
                                         << "--help -v ann" << "" << nothing;
        QTest::newRow("search -- nothing") << QStringList{"--search", "--"} << window << "search" << "" << "" << nothing;
        QTest::newRow("search -reverse") << QStringList{"--search", "-reverse"} << window << "search" << "-reverse"
                                         << "" << nothing;
        QTest::newRow("search -- qt's options") << QStringList{"-style", "Fusion", "--search", "--", "-platform", "x"}
                                                << window << "search" << "-platform x" << ""
                                                << QStringList{"-style", "Fusion"};
        // -qwindowtitle takes "-v" as its own value, so this is a window start with both words
        // passed on, not the -v command.
        QTest::newRow("qt's option takes -v") << QStringList{"-qwindowtitle", "-v"} << window << "" << "" << ""
                                              << QStringList{"-qwindowtitle", "-v"};
        // Terminal commands, their arguments without Qt's.
        QTest::newRow("help") << QStringList{"--help"} << terminal << "" << "" << "" << QStringList{"--help"};
        QTest::newRow("-v") << QStringList{"-v"} << terminal << "" << "" << "" << QStringList{"-v"};
        QTest::newRow("find -v") << QStringList{"--find", "-v"} << terminal << "" << "" << ""
                                 << QStringList{"--find", "-v"};
        // Qt's options are removed from a terminal command's arguments, and the rest is passed on
        // unchanged.
        QTest::newRow("find without qt's") << QStringList{"-platform", "offscreen", "--find", "x", "--json"} << terminal
                                           << "" << "" << "" << QStringList{"--find", "x", "--json"};
        QTest::newRow("find, its own mistakes") << QStringList{"--find", "x", "--bogus", "y"} << terminal << "" << ""
                                                << "" << QStringList{"--find", "x", "--bogus", "y"};
        // Mistakes: the first thing not understood.
        QTest::newRow("show without key") << QStringList{"--show", "facstaff"} << mistake << "show" << "facstaff"
                                          << "--show needs a row role and a key" << nothing;
        QTest::newRow("show without value") << QStringList{"--show"} << mistake << "" << "" << "--show needs a value"
                                            << nothing;
        QTest::newRow("two requests") << QStringList{"--search", "a", "--show", "x:1"} << mistake << "search" << "a"
                                      << "only one of" << nothing;
        QTest::newRow("unknown option") << QStringList{"--bogus"} << mistake << "" << "" << "unknown option '--bogus'"
                                        << nothing;
        QTest::newRow("unknown option with a value") << QStringList{"--colour=red"} << mistake << "" << ""
                                                     << "unknown option '--colour'" << nothing;
        QTest::newRow("misspelt --find") << QStringList{"--fnd", "smith"} << mistake << "" << ""
                                         << "unknown option '--fnd'" << nothing;
        QTest::newRow("stray word") << QStringList{"smith"} << mistake << "" << "" << "unexpected argument 'smith'"
                                    << nothing;
        QTest::newRow("lone dash") << QStringList{"-"} << mistake << "" << "" << "unexpected argument '-'" << nothing;
        QTest::newRow("word after --") << QStringList{"--", "smith"} << mistake << "" << ""
                                       << "unexpected argument 'smith'" << nothing;
        QTest::newRow("word after a search") << QStringList{"--search", "a", "b"} << mistake << "search" << "a"
                                             << "unexpected argument 'b'" << nothing;
        QTest::newRow("-- after a search") << QStringList{"--search=a", "--", "b"} << mistake << "search" << "a"
                                           << "unexpected argument 'b'" << nothing;
        // clang-format on
    }
    void readCommandLine()
    {
        QFETCH(QStringList, args);
        QFETCH(int, mode);
        QFETCH(QString, kind);
        QFETCH(QString, value);
        QFETCH(QString, problem);
        QFETCH(QStringList, passed);
        // Builds argv as the system gives it to main: the program path first and a null at the
        // end; bytes must outlive argv, since argv points into its buffers.
        std::vector<QByteArray> bytes{QByteArray("/build/dirkwell")};
        for (const QString &a : args)
            bytes.push_back(a.toLocal8Bit());
        std::vector<char *> argv;
        for (QByteArray &b : bytes)
            argv.push_back(b.data());
        argv.push_back(nullptr);
        const dw::find::CommandLine line = dw::find::readCommandLine(int(bytes.size()), argv.data());
        QCOMPARE(int(line.mode), mode);
        QCOMPARE(line.request ? line.request->kind : QString(), kind);
        QCOMPARE(line.request ? line.request->value : QString(), value);
        // The problem text only has to start with the expected words.
        QVERIFY2(problem.isEmpty() ? line.problem.isEmpty() : line.problem.startsWith(problem),
                 qPrintable(line.problem));
        // A terminal command has no application object, so only its passed arguments are compared.
        if (line.mode == dw::find::CommandLine::Mode::Terminal) {
            QCOMPARE(line.terminalArguments, passed);
            return;
        }
        // The application object's arguments: the program, Qt's own, a null.
        QCOMPARE(line.applicationArgv.size(), size_t(passed.size() + 2));
        QCOMPARE(line.applicationArgv.front(), argv.front());
        QCOMPARE(line.applicationArgv.back(), nullptr);
        QStringList got;
        for (size_t i = 1; i + 1 < line.applicationArgv.size(); ++i)
            got << QString::fromLocal8Bit(line.applicationArgv[i]);
        QCOMPARE(got, passed);
    }
};

int main(int argc, char **argv)
{
    App::Options options;
    // The App is created without opening anything; initTestCase opens it on the temporary root.
    options.openOnStart = false;
    // "class App" names the type, since App also names the function the tests call as App().
    class App app(argc, argv, options);
    TstStartRequest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_startrequest.moc"
