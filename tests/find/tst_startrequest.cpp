#include "app/SingleInstance.h"
#include "find/CommandLine.h"
#include "support/FakePlatform.h"
#include "support/Window1Probe.h"
#include "ui/main/MainWindowFixture.h"

#include <QLocalSocket>
#include <QToolButton>
#include <atomic>
#include <thread>

// dirkwell --show, --search and --copy-email: from the command line to the
// running program's main window.
class TstStartRequest : public QObject {
    Q_OBJECT
private:
    FakePlatform fake_;
    QTemporaryDir root_;
    Window1 *w_ = nullptr;

    Window1 &w() { return *w_; }

    // Another start of the program handing over a request, on a thread of
    // its own so that this one can answer it.
    void handOver(const QString &kind, const QString &value)
    {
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
        QCOMPARE(claim.load(), dw::SingleInstance::Claim::HandedOver);
    }

private Q_SLOTS:
    void initTestCase()
    {
        fixture::openApp(root_.path());
        QVERIFY(App().claimSingleInstance());
    }

    void init()
    {
        fixture::emptyCache();
        fixture::addPerson("1", "Ann", "Smith", "", "ann@x.org", {}, "facstaff");
        fixture::addPerson("2", "Bea", "Smith", "", "", "Grade 9", "students");
        fixture::addPerson("3", "Ann", "Smith", "", "other@x.org", {}, "parents");
        fixture::addPerson("9:x", "Cy", "Jones", "", "", {}, "facstaff");
        fixture::addCourse("c1", "M1", "Smithing");
        fixture::addClass("k1", "Smith lab");
        dw::bumpCacheGeneration();
        fake_.clipboard.clear();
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
        // Two Ann Smiths: the role tells them apart.
        // clang-format off
        QTest::newRow("show a person") << "show" << "facstaff:1" << "Ann Smith (ann@x.org)" << "1" << "facstaff" << "";
        QTest::newRow("show the other one") << "show" << "parents:3" << "Ann Smith (other@x.org)" << "3" << "parents"
                                            << "";
        QTest::newRow("show by grade") << "show" << "Grade 9:2" << "Bea Smith" << "2" << "Grade 9" << "";
        QTest::newRow("show a key with a colon") << "show" << "facstaff:9:x" << "Cy Jones" << "9:x" << "facstaff"
                                                 << "";
        QTest::newRow("show a course") << "show" << "course:c1" << "Smithing" << "c1" << "course" << "";
        QTest::newRow("show a class") << "show" << "class:k1" << "Smith lab" << "k1" << "class" << "";
        QTest::newRow("no such key") << "show" << "facstaff:404" << "" << "" << "facstaff" << "";
        // The name is typed, but no row of it is that record.
        QTest::newRow("another role's key") << "show" << "students:1" << "Ann Smith" << "" << "facstaff" << "";
        QTest::newRow("search") << "search" << "smi" << "smi" << "" << "facstaff" << "";
        QTest::newRow("copy an e-mail") << "copy-email" << "parents:3" << "" << "" << "facstaff" << "other@x.org";
        QTest::newRow("copy from a course") << "copy-email" << "course:c1" << "" << "" << "facstaff" << "";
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
        App().carryOutRequest(kind, value);
        fixture::waitForSearch(w());
        QCOMPARE(probe(w()).SearchComboBox->text(), field);
        QCOMPARE(probe(w()).SelectedPK, selectedPK);
        QCOMPARE(probe(w()).SelectedRole, selectedRole);
        QCOMPARE(fake_.clipboard, clipboard);
        if (!selectedPK.isEmpty()) {
            // Chosen as a click in the list would: the list closed, actions
            // on, the record among the recents.
            QVERIFY(!probe(w()).Listbox1->isVisible());
            QVERIFY(probe(w()).BevelButtonRecord->isEnabled());
            QVERIFY(probe(w()).recentItemsText.contains(field));
        }
        if (kind == QLatin1String("search")) {
            QVERIFY(probe(w()).Listbox1->isVisible());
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
        handOver(QStringLiteral("search"), QStringLiteral("Zoë \"Smith\"\n"));
        QTRY_COMPARE_WITH_TIMEOUT(probe(w()).SearchComboBox->text(), QStringLiteral("Zoë \"Smith\"\n"), 30000);
        handOver(QStringLiteral("copy-email"), QStringLiteral("facstaff:1"));
        QTRY_COMPARE_WITH_TIMEOUT(fake_.clipboard, QStringLiteral("ann@x.org"), 30000);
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
        peer.connectToServer(dw::SingleInstance::serverName(App().dataFolder()));
        QVERIFY(peer.waitForConnected(5000));
        peer.write(line);
        QVERIFY(peer.waitForBytesWritten(5000));
        QTRY_VERIFY_WITH_TIMEOUT(peer.state() == QLocalSocket::UnconnectedState, 30000);
        QVERIFY(probe(w()).SelectedPK.isEmpty());
        QVERIFY(probe(w()).SearchComboBox->text().isEmpty());
    }

    void startRequestFromArguments_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("bad");
        // clang-format off
        QTest::newRow("none") << QStringList{} << "" << "" << false;
        QTest::newRow("qt's own") << QStringList{"-platform", "offscreen"} << "" << "" << false;
        QTest::newRow("show") << QStringList{"--show", "Grade 9:2"} << "show" << "Grade 9:2" << false;
        QTest::newRow("show=") << QStringList{"--show=course:c1"} << "show" << "course:c1" << false;
        QTest::newRow("search") << QStringList{"--search", "an smi"} << "search" << "an smi" << false;
        QTest::newRow("copy") << QStringList{"--copy-email", "parents:3"} << "copy-email" << "parents:3" << false;
        QTest::newRow("show without key") << QStringList{"--show", "facstaff"} << "show" << "facstaff" << true;
        QTest::newRow("show without value") << QStringList{"--show"} << "show" << "" << true;
        QTest::newRow("two requests") << QStringList{"--search", "a", "--show", "x:1"} << "show" << "x:1" << true;
        // clang-format on
    }
    void startRequestFromArguments()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, kind);
        QFETCH(QString, value);
        QFETCH(bool, bad);
        std::vector<QByteArray> bytes{QByteArray("dirkwell")};
        for (const QString &a : args)
            bytes.push_back(a.toLocal8Bit());
        std::vector<char *> argv;
        for (QByteArray &b : bytes)
            argv.push_back(b.data());
        const auto request = dw::find::startRequest(int(argv.size()), argv.data());
        QCOMPARE(dw::find::startMode(int(argv.size()), argv.data()), dw::find::StartMode::Window);
        QCOMPARE(request.has_value(), !kind.isEmpty());
        if (!request)
            return;
        QCOMPARE(request->kind, kind);
        QCOMPARE(request->value, value);
        QCOMPARE(!request->problem.isEmpty(), bad);
    }
};

int main(int argc, char **argv)
{
    App::Options options;
    options.openOnStart = false;
    class App app(argc, argv, options);
    TstStartRequest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_startrequest.moc"
