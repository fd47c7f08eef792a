/*
 * Runs a Python SMTP server as a child process and talks to it over a line protocol. Its stdout
 * gives "PORT n" once at start and "HELD n" for each connection it holds. Its stdin takes
 * "release" commands, and closing stdin stops it. start() must succeed before settings() yields a
 * usable port. What the server received is read back afterwards from files it writes under the
 * "received" directory: one JSON and one raw .eml per message, and an auth.jsonl with one line per
 * login attempt.
 */
#pragma once

#include "services/SmtpSender.h"
#include "support/TestUtil.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>

// tests/support/smtp_server.py as a child process: implicit TLS on a free
// loopback port, with a self-made certificate.
class SmtpTestServer {
public:
    static constexpr const char *kUser = "reports@example.test";
    // Distinctive, so any leak into a log or message is easy to spot.
    static constexpr const char *kPassword = "Quartz-Lantern-7731!";

    ~SmtpTestServer()
    {
        // A server that never started, or has already exited, needs no shutdown.
        if (proc_.state() == QProcess::NotRunning)
            return;
        proc_.closeWriteChannel(); // the server stops when stdin closes
        // If the server has not exited within 5 s of stdin closing, it is killed, and the wait is
        // repeated so the process is reaped before the object goes.
        if (!proc_.waitForFinished(5000)) {
            proc_.kill();
            proc_.waitForFinished(5000);
        }
    }

    // hold: connections wait, TLS handshake included, until release().
    bool start(const QString &dir, bool hold = false)
    {
        cert_ = testutil::makeTestCert(dir);
        if (!cert_.ok)
            return false;
        // The server is told to write msg-N.json, msg-N.eml and auth.jsonl here; every reader
        // below builds its path from out_.
        out_ = QDir(dir).filePath(QStringLiteral("received"));
        QStringList args{QStringLiteral(DW_SOURCE_DIR "/tests/support/smtp_server.py"),
                         QStringLiteral("--cert"),
                         cert_.certPath,
                         QStringLiteral("--key"),
                         cert_.keyPath,
                         QStringLiteral("--out"),
                         out_,
                         QStringLiteral("--user"),
                         QString::fromLatin1(kUser),
                         QStringLiteral("--password"),
                         QString::fromLatin1(kPassword)};
        if (hold)
            args << QStringLiteral("--hold");
        // The server's stderr goes to the test's own stderr, so stdout carries only the protocol
        // lines readLine() parses.
        proc_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        proc_.start(QStringLiteral(DW_SYSTEM_PYTHON), args);
        if (!proc_.waitForStarted(30000))
            return false;
        // The first stdout line must be the port. For example, "PORT 40123\n" gives mid(5) =
        // "40123\n", then trimmed 40123. Any other first line, or none within 30 s, fails start().
        const QByteArray line = readLine();
        if (!line.startsWith("PORT "))
            return false;
        port_ = line.mid(5).trimmed().toInt();
        // toInt() yields 0 on garbage, which fails start() the same way as a missing line.
        return port_ > 0;
    }

    // Trusts the server's certificate; the password is the one it accepts.
    dw::SmtpSettings settings() const
    {
        dw::SmtpSettings s;
        s.host = QStringLiteral("localhost");
        s.port = port_;
        s.account = QString::fromLatin1(kUser);
        // SmtpSettings takes the password in Base64, so the plain constant is encoded here.
        s.passwordBase64 = QByteArray(kPassword).toBase64();
        // Pointing the CA file at the self-made certificate lets the TLS check succeed; tests
        // clear it to make the certificate untrusted.
        s.caFile = cert_.certPath;
        return s;
    }

    void release()
    {
        proc_.write("release\n");
        // Flushes the command to the pipe before returning, so the caller's next wait sees its
        // effect.
        proc_.waitForBytesWritten(5000);
    }
    // Blocks until the n-th connection is being held.
    bool waitHeld(int n)
    {
        // Unrelated lines are consumed and skipped, and a line once read is gone, so each "HELD n"
        // can be waited for only once. An empty read (timeout or end of output) returns false.
        const QByteArray want = "HELD " + QByteArray::number(n);
        for (;;) {
            const QByteArray line = readLine();
            if (line.isEmpty())
                return false;
            if (line.trimmed() == want)
                return true;
        }
    }

    QString messagePath(int n, const char *ext) const
    {
        // For example, n = 2 and ext "json" give <out_>/msg-2.json.
        return QDir(out_).filePath(QStringLiteral("msg-%1.%2").arg(n).arg(QLatin1String(ext)));
    }
    bool hasMessage(int n) const { return QFile::exists(messagePath(n, "json")); }
    // Only the .json files are counted, so each message counts once despite its .eml twin.
    int messageCount() const { return int(QDir(out_).entryList({QStringLiteral("msg-*.json")}, QDir::Files).size()); }
    QJsonObject message(int n) const
    {
        // A missing or unparsable file yields an empty object, so field checks fail instead of
        // crashing.
        return QJsonDocument::fromJson(testutil::readAll(messagePath(n, "json"))).object();
    }
    QByteArray rawMessage(int n) const { return testutil::readAll(messagePath(n, "eml")); }
    // Every AUTH attempt the server saw.
    QList<QJsonObject> authAttempts() const
    {
        QList<QJsonObject> out;
        // One JSON object per line; blank lines, such as the one after the final newline, are
        // skipped.
        const QByteArray all = testutil::readAll(QDir(out_).filePath(QStringLiteral("auth.jsonl")));
        for (const QByteArray &line : all.split('\n'))
            if (!line.trimmed().isEmpty())
                out << QJsonDocument::fromJson(line).object();
        return out;
    }

private:
    // Waits up to 30 s for each chunk of output until a whole line is buffered. An empty array
    // means the wait timed out or the process closed its output.
    QByteArray readLine()
    {
        while (!proc_.canReadLine())
            if (!proc_.waitForReadyRead(30000))
                return {};
        return proc_.readLine();
    }

    QProcess proc_;
    testutil::TestCert cert_;
    QString out_;
    // Stays 0 until start() reads the PORT line; settings() copies it as is.
    int port_ = 0;
};
