/*
 * Qt Test cases for SmtpSender on its own, using fresh sender instances against SmtpTestServer.
 * They check that messages queued back to back go out in order with one finished signal and one
 * outcome log line each. They also check what destruction does: it waits for a held message that
 * is then released, and it gives up every unsent message once the shutdown grace has run out.
 * finished carries the message id, a success flag and the outcome text; FakePlatform collects the
 * log lines.
 */
#include "services/SmtpSender.h"
#include "services/SmtpTestServer.h"
#include "support/FakePlatform.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

class TstSmtpSender : public QObject {
    Q_OBJECT
private:
    FakePlatform fake_;
    QTemporaryDir root_;
    // Numbers the server directories t1, t2, … so each case's server starts with empty output.
    int n_ = 0;

    QString freshDir()
    {
        const QString dir = root_.filePath(QStringLiteral("t%1").arg(++n_));
        QDir().mkpath(dir);
        return dir;
    }

    static dw::MailMessage report(const QString &body)
    {
        const QString account = QString::fromLatin1(SmtpTestServer::kUser);
        // Mails the test account to itself with the subject "Bug Report" and the given body.
        return {account, account, QStringLiteral("Bug Report"), body};
    }

private Q_SLOTS:
    void init() { fake_.logs.clear(); }

    void messagesGoOutInOrder()
    {
        SmtpTestServer server;
        QVERIFY(server.start(freshDir()));
        dw::SmtpSender sender;
        sender.setSettings(server.settings());
        QSignalSpy finished(&sender, &dw::SmtpSender::finished);
        // send() returns an id; the ids are matched against the first finished argument to prove
        // the order.
        const quint64 first = sender.send(report(QStringLiteral("one\n")));
        const quint64 second = sender.send(report(QStringLiteral("two\n")));
        // Both are still pending right after queueing, so neither is sent inside send().
        QCOMPARE(sender.pending(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, 60000);
        QCOMPARE(sender.pending(), 0);
        QCOMPARE(finished.at(0).at(0).toULongLong(), first);
        QCOMPARE(finished.at(1).at(0).toULongLong(), second);
        QVERIFY(finished.at(0).at(1).toBool() && finished.at(1).at(1).toBool());
        QCOMPARE(server.message(1).value(QStringLiteral("body")).toString(), QStringLiteral("one\n"));
        QCOMPARE(server.message(2).value(QStringLiteral("body")).toString(), QStringLiteral("two\n"));
        // One outcome line each, naming the server but not the account's secret.
        QCOMPARE(fake_.logs.size(), 2);
        for (const QString &line : fake_.logs) {
            QVERIFY2(line.contains(QStringLiteral("smtps://localhost:")), qPrintable(line));
            QVERIFY(!line.contains(QLatin1String(SmtpTestServer::kPassword)));
        }
    }

    // Quitting while a report is on its way: it still goes out.
    void destructionLetsMailInFlightFinish()
    {
        SmtpTestServer server;
        QVERIFY(server.start(freshDir(), /*hold=*/true));
        auto sender = std::make_unique<dw::SmtpSender>();
        sender->setSettings(server.settings());
        sender->send(report(QStringLiteral("at quit\n")));
        // Waiting for "HELD 1" proves the first message is on the wire before the release and the
        // destruction.
        QVERIFY(server.waitHeld(1));
        server.release();
        // The destructor blocks until delivery ends, so the message is on disk as soon as reset()
        // returns, with no event loop turned.
        sender.reset();
        QCOMPARE(server.messageCount(), 1);
        QCOMPARE(server.message(1).value(QStringLiteral("body")).toString(), QStringLiteral("at quit\n"));
        QCOMPARE(fake_.logs.size(), 1);
        QVERIFY2(fake_.logs.first().endsWith(QLatin1String(": sent")), qPrintable(fake_.logs.first()));
    }

    // A server that never answers cannot hold the program's exit hostage.
    void destructionGivesUpAfterGrace()
    {
        SmtpTestServer server;
        QVERIFY(server.start(freshDir(), /*hold=*/true));
        auto sender = std::make_unique<dw::SmtpSender>();
        sender->setSettings(server.settings());
        // A 200 ms grace, while the server is still holding, makes the destructor give up.
        sender->setShutdownGrace(200);
        sender->send(report(QStringLiteral("never\n")));
        sender->send(report(QStringLiteral("queued behind\n")));
        QVERIFY(server.waitHeld(1));
        sender.reset();
        // The release comes only after destruction, so nothing is delivered; the in-flight and the
        // queued message each log the shutdown outcome.
        server.release();
        QCOMPARE(fake_.logs.size(), 2);
        for (const QString &line : fake_.logs)
            QVERIFY2(line.endsWith(QLatin1String("not sent (stopped at shutdown)")), qPrintable(line));
        QCOMPARE(server.messageCount(), 0);
    }
};

int main(int argc, char **argv)
{
    // No widgets are involved, so a core application is enough.
    QCoreApplication app(argc, argv);
    TstSmtpSender test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_smtpsender.moc"
