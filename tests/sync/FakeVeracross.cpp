/*
 * Runs the Python fake directory server as a child process and learns its port from a first stdout
 * line of the form "PORT n". It then talks to the server's /__control endpoints with blocking GET
 * requests. start stops any earlier server first, and the control calls use the address that a
 * successful start recorded.
 */
#include "FakeVeracross.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <QUrl>

bool FakeVeracross::start(const QStringList &options, const QString &certPath, const QString &keyPath)
{
    stop();
    // Port 0 leaves the choice of a free port to the server, which reports it on stdout.
    QStringList args{QStringLiteral(DW_SOURCE_DIR "/tools/fake_veracross/fake_veracross.py"), QStringLiteral("--port"),
                     QStringLiteral("0")};
    if (!certPath.isEmpty())
        args << QStringLiteral("--cert") << certPath << QStringLiteral("--key") << keyPath;
    args << options;
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    process_.start(QStringLiteral(DW_SYSTEM_PYTHON), args);
    if (!process_.waitForStarted(10000))
        return false;
    QByteArray out;
    const QDeadlineTimer deadline(15000);
    // The 15 second deadline covers all reads together; a failed waitForReadyRead, as when the
    // process exits, ends the loop early.
    while (!out.contains('\n') && !deadline.hasExpired()) {
        if (!process_.waitForReadyRead(int(deadline.remainingTime())))
            break;
        out += process_.readAllStandardOutput();
    }
    // Without a newline, left(-1) keeps all of out, which then fails the "PORT " check below.
    const QByteArray line = out.left(out.indexOf('\n')).trimmed();
    if (!line.startsWith("PORT ")) {
        qWarning("fake server did not start: %s %s", out.constData(), process_.readAllStandardError().constData());
        stop();
        return false;
    }
    address_ = QStringLiteral("%1://127.0.0.1:%2")
                   .arg(certPath.isEmpty() ? QStringLiteral("http") : QStringLiteral("https"),
                        QString::fromLatin1(line.mid(5)));
    return true;
}

void FakeVeracross::stop()
{
    // A no-op when nothing runs, so the destructor and start can always call it.
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.terminate();
    // Gives the server 5 seconds to end after terminate before killing it.
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

QByteArray FakeVeracross::control(const QString &pathAndQuery, int *status)
{
    QNetworkAccessManager nam;
    QNetworkReply *reply = nam.get(QNetworkRequest(QUrl(address_ + pathAndQuery)));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The loop ends on the reply finishing or after 10 seconds, whichever comes first; after a
    // timeout the body may be empty or partial.
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    // A reply that finished already would never emit finished into this loop, so the wait is
    // skipped.
    if (!reply->isFinished())
        loop.exec();
    const QByteArray body = reply->readAll();
    if (status)
        *status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    delete reply;
    return body;
}

QJsonArray FakeVeracross::requests()
{
    return QJsonDocument::fromJson(control(QStringLiteral("/__control/requests"))).array();
}

void FakeVeracross::resetRequests()
{
    control(QStringLiteral("/__control/reset"));
}

bool FakeVeracross::setFault(const QString &faults)
{
    int status = 0;
    // The list is percent-encoded into the query; only a 200 answer counts as accepted.
    control(QStringLiteral("/__control/fault?faults=") + QString::fromLatin1(QUrl::toPercentEncoding(faults)), &status);
    return status == 200;
}
