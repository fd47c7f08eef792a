#include "app/App.h"
#include "app/SingleInstance.h"
#include "support/FakePlatform.h"
#include "ui/main/Window1.h"
#include "ui/setup/EULAWindow.h"
#include "ui/setup/SetupWindow.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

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
        const QString folder = QDir(root).filePath(QStringLiteral("Dirkwell"));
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
