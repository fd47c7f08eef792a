#include "app/SingleInstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>

namespace dw {

namespace {

const QByteArray kActivate = QByteArrayLiteral("activate\n");
const QByteArray kDone = QByteArrayLiteral("ok\n");
// A running program answers at once; these only bound a hung one.
constexpr int kConnectMs = 2000;
constexpr int kAnswerMs = 5000;
constexpr int kLockMs = 10000;
// "request KIND BASE64\n": a search text or a record id fits many times over.
constexpr qint64 kMaxLine = 4096;
const QByteArray kRequest = QByteArrayLiteral("request ");

QString lockPath(const QString &name)
{
#ifdef Q_OS_WIN
    return QDir(QDir::tempPath()).filePath(name + QStringLiteral(".lock"));
#else
    return name + QStringLiteral(".lock");
#endif
}

} // namespace

SingleInstance::SingleInstance(const QString &dataFolder, QObject *parent)
    : QObject(parent)
    , name_(serverName(dataFolder))
{
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::serverName(const QString &dataFolder)
{
    const QString folder = QDir::cleanPath(QDir(dataFolder).absolutePath());
    const QString digest =
        QString::fromLatin1(QCryptographicHash::hash(folder.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
#ifdef Q_OS_WIN
    // Pipe names are machine-wide; the user's name keeps users apart.
    return QStringLiteral("dirkwell-%1-%2").arg(qEnvironmentVariable("USERNAME"), digest);
#else
    // The runtime folder belongs to the user alone (0700), so nobody else
    // can answer in this program's place or block its socket.
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QDir::tempPath();
    return QDir(dir).filePath(QStringLiteral("dirkwell-%1.socket").arg(digest));
#endif
}

SingleInstance::Claim SingleInstance::claim()
{
    // Two starts at the same moment take turns: the second finds the
    // first listening. A lock left by a killed program is taken over; one
    // held for longer than any start takes is not waited for.
    QLockFile lock(lockPath(name_));
    lock.tryLock(kLockMs);

    QLocalSocket running;
    running.connectToServer(name_);
    if (running.waitForConnected(kConnectMs)) {
        running.write(request_.isEmpty() ? kActivate : request_);
        running.waitForBytesWritten(kConnectMs);
        // Wait for the answer, so the window is in front before this start ends.
        running.waitForReadyRead(kAnswerMs);
        return Claim::HandedOver;
    }

    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(name_)) {
        // A socket left behind by a program that was killed: nobody
        // answered on it above, so it is removed and made anew.
        QLocalServer::removeServer(name_);
        if (!server_->listen(name_)) {
            delete server_;
            server_ = nullptr;
            return Claim::Alone;
        }
    }
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
    return Claim::First;
}

void SingleInstance::acceptConnections()
{
    while (QLocalSocket *peer = server_->nextPendingConnection()) {
        connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
        connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
            if (!peer->canReadLine()) {
                // Only one short line is ever sent.
                if (peer->bytesAvailable() > kMaxLine) {
                    peer->abort();
                    peer->deleteLater();
                }
                return;
            }
            if (handleLine(peer->readLine(kMaxLine + 1))) {
                peer->write(kDone);
                peer->flush();
            }
            peer->disconnectFromServer();
        });
    }
}

void SingleInstance::setRequest(const QString &kind, const QString &value)
{
    request_ = kRequest + kind.toLatin1() + ' ' + value.toUtf8().toBase64() + '\n';
}

bool SingleInstance::handleLine(const QByteArray &line)
{
    if (line == kActivate) {
        Q_EMIT activationRequested();
        return true;
    }
    if (!line.startsWith(kRequest) || !line.endsWith('\n'))
        return false;
    const QList<QByteArray> parts = line.mid(kRequest.size()).chopped(1).split(' ');
    static const QList<QByteArray> kinds = {"show", "search", "copy-email"};
    if (parts.size() != 2 || !kinds.contains(parts[0]))
        return false;
    const auto value = QByteArray::fromBase64Encoding(parts[1], QByteArray::AbortOnBase64DecodingErrors);
    if (!value)
        return false;
    // A copy is made without the window coming forward.
    if (parts[0] != "copy-email")
        Q_EMIT activationRequested();
    Q_EMIT requestReceived(QString::fromLatin1(parts[0]), QString::fromUtf8(*value));
    return true;
}

} // namespace dw
