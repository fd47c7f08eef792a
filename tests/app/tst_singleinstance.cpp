#include "app/App.h"
#include "app/SingleInstance.h"
#include "store/Names.h"
#include "support/FakePlatform.h"
#include "ui/main/Window1.h"
#include "ui/setup/EULAWindow.h"
#include "ui/setup/SetupWindow.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <array>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Asks whatever listens for the data folder to come forward; true when a
// program answered.
bool answers(const QString &dataFolder)
{
    QLocalSocket s;
    s.connectToServer(dw::SingleInstance::serverName(dataFolder));
    if (!s.waitForConnected(1000))
        return false;
    s.write("activate\n");
    return s.waitForReadyRead(5000) && s.readAll() == "ok\n";
}

// The same, for a program in this process: the answer needs its event loop.
bool answersHere(const QString &dataFolder)
{
    QLocalSocket s;
    s.connectToServer(dw::SingleInstance::serverName(dataFolder));
    if (!QTest::qWaitFor([&] { return s.state() == QLocalSocket::ConnectedState; }, 5000))
        return false;
    s.write("activate\n");
    s.flush();
    return QTest::qWaitFor([&] { return s.bytesAvailable() >= 3; }, 5000) && s.readAll() == "ok\n";
}

} // namespace

class TstSingleInstance : public QObject {
    Q_OBJECT
private:
    FakePlatform fake_;
    QTemporaryDir runtime_;
    QTemporaryDir root_;
    int n_ = 0;

    QString newRoot() { return root_.filePath(QStringLiteral("r%1").arg(++n_)); }

    // The real program on the data root `root`, as a later click on the launcher would start it.
    void startProgram(QProcess &p, const QString &root)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), root);
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::ForwardedChannels);
        p.start(QStringLiteral(DW_DIRKWELL_EXE), {});
        QVERIFY(p.waitForStarted(30000));
    }

    void hideAll()
    {
        for (QWidget *w : QApplication::topLevelWidgets())
            w->hide();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A private runtime folder for this run, shared with the programs it starts.
        QVERIFY(runtime_.isValid());
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime_.path()));
        QVERIFY(root_.isValid());
    }

    // A second start hands over and ends; the running program brings its
    // current window forward, whichever step of the first run it is at.
    void secondStartBringsTheRunningWindowForward_data()
    {
        QTest::addColumn<QString>("eula");
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("window");
        QTest::newRow("licence") << "False"
                                 << "False"
                                 << "EULAWindow";
        QTest::newRow("setup") << "True"
                               << "False"
                               << "SetupWindow";
        QTest::newRow("main") << "True"
                              << "True"
                              << "Window1";
    }
    void secondStartBringsTheRunningWindowForward()
    {
        QFETCH(QString, eula);
        QFETCH(QString, setup);
        QFETCH(QString, window);
        hideAll();
        const QString root = newRoot();
        App().setDataRoot(root);
        App().Open();
        App().SetPref(QStringLiteral("update_notifications"), QStringLiteral("False"));
        App().SetPref(QStringLiteral("eula_accept"), eula);
        App().SetPref(QStringLiteral("setup_done"), setup);
        hideAll();
        App().Open();
        QVERIFY(App().claimSingleInstance());

        QWidget *current = QApplication::activeModalWidget();
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (w->isVisible() && w->objectName() == window)
                current = w;
        }
        QVERIFY(current);
        QCOMPARE(current->objectName(), window);
        // The user has moved on to another program's window.
        current->showMinimized();
        QWidget other;
        other.setWindowTitle(QStringLiteral("another program"));
        if (window != QLatin1String("SetupWindow")) {
            other.show();
            other.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&other));
        }

        QProcess second;
        startProgram(second, root);
        QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 60000);
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QTRY_VERIFY(current->isVisible() && !current->isMinimized());
        QTRY_COMPARE(QApplication::activeWindow(), current);
        QVERIFY(fake_.messages.isEmpty());
        hideAll();
    }

    // A program that was killed leaves its socket behind; the next start
    // must still come up and become the one that later starts hand over to.
    void staleSocketDoesNotBlockTheNextStart()
    {
        const QString root = newRoot();
        const QString folder = dw::dataFolderIn(root);
        QProcess first;
        startProgram(first, root);
        QTRY_VERIFY_WITH_TIMEOUT(answers(folder), 60000);
        first.kill();
        QVERIFY(first.waitForFinished(30000));
        QVERIFY(QFileInfo::exists(dw::SingleInstance::serverName(folder)));
        QVERIFY(!answers(folder));

        QProcess next;
        startProgram(next, root);
        QTRY_VERIFY_WITH_TIMEOUT(answers(folder), 60000);
        QCOMPARE(next.state(), QProcess::Running);
        next.kill();
        QVERIFY(next.waitForFinished(30000));
    }

    // The socket sits only in a folder that is the user's alone: the
    // runtime folder when it is, else the data folder; never in a shared one.
    void socketFolderIsTheUsersAlone_data()
    {
        QTest::addColumn<QString>("runtime"); // private, open, unset, foreign
        QTest::addColumn<bool>("dataPrivate");
        QTest::addColumn<QString>("expected"); // runtime, data, none
        QTest::newRow("private runtime folder") << "private" << true << "runtime";
        QTest::newRow("no runtime folder") << "unset" << true << "data";
        QTest::newRow("runtime folder open to others") << "open" << true << "data";
        if (::geteuid() == 0)
            QTest::newRow("runtime folder of another user") << "foreign" << true << "data";
        QTest::newRow("no private folder at all") << "unset" << false << "none";
    }
    void socketFolderIsTheUsersAlone()
    {
        QFETCH(QString, runtime);
        QFETCH(bool, dataPrivate);
        QFETCH(QString, expected);
        const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
        auto restore = qScopeGuard([saved] { qputenv("XDG_RUNTIME_DIR", saved); });
        const QString base = newRoot();
        const QString run = base + QStringLiteral("/run");
        const QString data = base + QStringLiteral("/Dirkwell");
        QVERIFY(QDir().mkpath(run) && QDir().mkpath(data));
        const auto mode = [](const QString &path, int bits) {
            return ::chmod(QFile::encodeName(path).constData(), mode_t(bits)) == 0;
        };
        QVERIFY(mode(run, runtime == QLatin1String("open") ? 0755 : 0700));
        QVERIFY(mode(data, dataPrivate ? 0700 : 0755));
        if (runtime == QLatin1String("foreign"))
            QCOMPARE(::chown(QFile::encodeName(run).constData(), 65534, 65534), 0);
        if (runtime == QLatin1String("unset"))
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(run));

        const QString name = dw::SingleInstance::serverName(data);
        if (expected == QLatin1String("none")) {
            QCOMPARE(name, QString());
            dw::SingleInstance alone(data);
            QCOMPARE(alone.claim(), dw::SingleInstance::Claim::Alone);
            return;
        }
        QCOMPARE(QFileInfo(name).absolutePath(), expected == QLatin1String("runtime") ? run : data);
        dw::SingleInstance first(data);
        QCOMPARE(first.claim(), dw::SingleInstance::Claim::First);
        QVERIFY(answersHere(data));
    }

    // A socket that nobody answers on is taken away only by the start that
    // holds the lock; without it, the start runs alone and leaves it.
    void socketRemovedOnlyUnderTheLock()
    {
        const QString data = newRoot() + QStringLiteral("/Dirkwell");
        QVERIFY(QDir().mkpath(data));
        const QString name = dw::SingleInstance::serverName(data);
        QVERIFY(!name.isEmpty());
        // A socket file with no listener, as a killed program leaves it.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(fd >= 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(name);
        std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
        ::close(fd);
        QVERIFY(QFileInfo::exists(name));

        {
            QLockFile held(name + QStringLiteral(".lock"));
            QVERIFY(held.tryLock(0));
            dw::SingleInstance without(data);
            without.setLockWaitForTesting(50);
            QCOMPARE(without.claim(), dw::SingleInstance::Claim::Alone);
            QVERIFY(QFileInfo::exists(name));
        }
        dw::SingleInstance with(data);
        QCOMPARE(with.claim(), dw::SingleInstance::Claim::First);
        QVERIFY(answersHere(data));
    }

    // The program listens only to this user's processes, whoever else
    // could reach its socket.
    void otherUsersAreNotListenedTo()
    {
        if (::geteuid() != 0)
            QSKIP("needs to start a process as another user");
        const QString data = newRoot() + QStringLiteral("/Dirkwell");
        QVERIFY(QDir().mkpath(data));
        const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
        auto restore = qScopeGuard([saved] { qputenv("XDG_RUNTIME_DIR", saved); });
        qunsetenv("XDG_RUNTIME_DIR");
        QVERIFY(::chmod(QFile::encodeName(data).constData(), 0700) == 0);
        dw::SingleInstance first(data);
        QCOMPARE(first.claim(), dw::SingleInstance::Claim::First);
        QSignalSpy asked(&first, &dw::SingleInstance::activationRequested);
        const QString name = dw::SingleInstance::serverName(data);
        // Opened up as a mistake or another program might.
        QVERIFY(::chmod(QFile::encodeName(data).constData(), 0755) == 0);
        QVERIFY(::chmod(QFile::encodeName(name).constData(), 0777) == 0);
        // Only the folders of this test, up to its temporary root.
        const QString top = QFileInfo(root_.path()).absoluteFilePath();
        for (QString dir = QFileInfo(data).absolutePath(); dir.startsWith(top); dir = QFileInfo(dir).absolutePath())
            QVERIFY(::chmod(QFile::encodeName(dir).constData(), 0755) == 0);

        const QByteArray path = QFile::encodeName(name);
        // The child's verdict comes back through a pipe: '0' connected and
        // sent but got no answer, '1' answered, anything else a failure.
        int verdict[2];
        QCOMPARE(::pipe(verdict), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            // Another user, by plain system calls only.
            ::close(verdict[0]);
            char result = 'u';
            if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
                result = 'c';
                const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                sockaddr_un addr{};
                addr.sun_family = AF_UNIX;
                std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
                if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0 &&
                    ::write(fd, "activate\n", 9) == 9) {
                    char answer[8] = {};
                    result = ::read(fd, answer, sizeof(answer)) > 0 ? '1' : '0';
                }
            }
            [[maybe_unused]] const ssize_t n = ::write(verdict[1], &result, 1);
            ::_exit(0);
        }
        QVERIFY(child > 0);
        ::close(verdict[1]);
        QFile fromChild;
        QVERIFY(fromChild.open(verdict[0], QIODevice::ReadOnly, QFileDevice::AutoCloseHandle));
        char result = 0;
        QTRY_VERIFY_WITH_TIMEOUT(::poll(std::array{pollfd{verdict[0], POLLIN, 0}}.data(), 1, 0) > 0, 20000);
        QCOMPARE(fromChild.read(&result, 1), 1);
        ::waitpid(child, nullptr, 0);
        QCOMPARE(result, '0'); // connected and sent, and got no answer
        QCOMPARE(asked.size(), 0);
        // This user still is.
        QVERIFY(::chmod(QFile::encodeName(data).constData(), 0700) == 0);
        QVERIFY(answersHere(data));
        QCOMPARE(asked.size(), 1);
    }

    // Each data folder has its own program; the socket sits where only
    // this user can reach it.
    void namePerDataFolderInAPrivateFolder()
    {
        const QString a = QDir(root_.path()).filePath(QStringLiteral("a/Dirkwell"));
        const QString b = QDir(root_.path()).filePath(QStringLiteral("b/Dirkwell"));
        QCOMPARE(dw::SingleInstance::serverName(a), dw::SingleInstance::serverName(a + QStringLiteral("/")));
        QVERIFY(dw::SingleInstance::serverName(a) != dw::SingleInstance::serverName(b));
        const QFileInfo dir(QFileInfo(dw::SingleInstance::serverName(a)).absolutePath());
        QCOMPARE(dir.absoluteFilePath(), QFileInfo(runtime_.path()).absoluteFilePath());
        QCOMPARE(dir.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                                      QFile::WriteOther | QFile::ExeOther),
                 QFile::Permissions());
    }
};

int main(int argc, char **argv)
{
    App::Options options;
    options.openOnStart = false;
    class App app(argc, argv, options);
    TstSingleInstance test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_singleinstance.moc"
