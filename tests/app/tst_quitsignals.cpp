#include "app/SingleInstance.h"
#include "store/Names.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

// The real program, ended from outside as a desktop session or a terminal
// ends it.
namespace {

// True once the program answers on its socket: its event loop runs, so the
// start-up (and the handlers) are done.
bool answers(const QString &dataFolder)
{
    QLocalSocket s;
    s.connectToServer(dw::SingleInstance::serverName(dataFolder));
    if (!s.waitForConnected(1000))
        return false;
    s.write("activate\n");
    return s.waitForReadyRead(5000) && s.readAll() == "ok\n";
}

QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

class TstQuitSignals : public QObject {
    Q_OBJECT
private:
    QTemporaryDir runtime_;
    QTemporaryDir root_;
    int n_ = 0;

    QString newRoot() { return root_.filePath(QStringLiteral("r%1").arg(++n_)); }
    static QString dataFolder(const QString &root) { return dw::dataFolderIn(root); }

    // Starts the program on `root` and waits until it runs; with
    // `ignoreHangUp`, as `nohup` would start it.
    void startProgram(QProcess &p, const QString &root, bool ignoreHangUp = false)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), root);
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::ForwardedChannels);
        if (ignoreHangUp)
            p.setChildProcessModifier([] { ::signal(SIGHUP, SIG_IGN); });
        p.start(QStringLiteral(DW_DIRKWELL_EXE), {});
        QVERIFY(p.waitForStarted(30000));
        QTRY_VERIFY_WITH_TIMEOUT(answers(dataFolder(root)), 60000);
    }

    void expectEnded(QProcess &p, int code)
    {
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), code);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(runtime_.isValid());
        QVERIFY(root_.isValid());
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime_.path()));
    }

    // Status 0, the log folded back into the file, the socket gone.
    void endsInOrder_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }
    void endsInOrder()
    {
        QFETCH(int, signalNumber);
        const QString root = newRoot();
        QProcess p;
        startProgram(p, root);
        QVERIFY(QFileInfo::exists(dw::SingleInstance::serverName(dataFolder(root))));

        QElapsedTimer clock;
        clock.start();
        QCOMPARE(::kill(pid_t(p.processId()), signalNumber), 0);

        expectEnded(p, 0);
        // A figure for the notes, not a condition.
        qInfo("ended %lld ms after the signal", clock.elapsed());
        QCOMPARE(entries(dataFolder(root)), QStringList{dw::kDatabaseFileName});
        QCOMPARE(entries(runtime_.path()), QStringList());
    }

    // A second signal while the first is handled ends the process at once,
    // with the shell's status for it. Both are sent while the program is
    // stopped, so it takes them one right after the other.
    void secondSignalEndsAtOnce()
    {
        const QString root = newRoot();
        QProcess p;
        startProgram(p, root);
        const auto pid = pid_t(p.processId());
        QCOMPARE(::kill(pid, SIGSTOP), 0);
        QCOMPARE(::kill(pid, SIGTERM), 0);
        QCOMPARE(::kill(pid, SIGINT), 0);
        QCOMPARE(::kill(pid, SIGCONT), 0);

        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        // Which of the two comes first is the system's choice.
        QVERIFY2(p.exitCode() == 128 + SIGTERM || p.exitCode() == 128 + SIGINT,
                 qPrintable(QString::number(p.exitCode())));
    }

    // Started with hang-ups ignored (nohup), the program keeps ignoring them:
    // the SIGTERM after one is the first signal it takes, and ends it in order.
    void hangUpIgnoredAtStartStaysIgnored()
    {
        const QString root = newRoot();
        QProcess p;
        startProgram(p, root, true);
        const auto pid = pid_t(p.processId());
        QCOMPARE(::kill(pid, SIGHUP), 0);
        QCOMPARE(::kill(pid, SIGTERM), 0);
        expectEnded(p, 0);
    }
};

QTEST_MAIN(TstQuitSignals)
#include "tst_quitsignals.moc"
