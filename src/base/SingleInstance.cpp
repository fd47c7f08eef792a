#include "base/SingleInstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace dw {

namespace {

const QByteArray kActivate = QByteArrayLiteral("activate\n");
const QByteArray kDone = QByteArrayLiteral("ok\n");
// A running program answers at once; these only bound a hung one.
constexpr int kConnectMs = 2000;
constexpr int kAnswerMs = 5000;
constexpr int kLockMs = 10000;
// What a local socket's path may hold (sun_path, with room to spare).
constexpr qsizetype kMaxSocketPath = 100;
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

#ifdef Q_OS_UNIX
// A folder, not a link, owned by this user, that no one else may enter,
// read or write.
bool isPrivateFolder(const QString &path)
{
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return false;
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}
#endif

} // namespace

SingleInstance::SingleInstance(const QString &dataFolder, QObject *parent)
    : QObject(parent)
    , name_(serverName(dataFolder))
    , lockWaitMs_(kLockMs)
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
    // Only a folder that is the user's alone: there nobody else can answer
    // in this program's place or take its socket's name first. No shared
    // folder such as /tmp, whose names anyone may take.
    const QString file = QStringLiteral("dirkwell-%1.socket").arg(digest);
    for (const QString &dir : {qEnvironmentVariable("XDG_RUNTIME_DIR"), folder}) {
        if (!isPrivateFolder(dir))
            continue;
        const QString name = QDir(dir).filePath(file);
        if (QFile::encodeName(name).size() + 5 <= kMaxSocketPath) // room for ".lock"
            return name;
    }
    return {};
#endif
}

bool SingleInstance::peerIsThisUser(const QLocalSocket &socket)
{
#if defined(Q_OS_LINUX)
    struct ucred cred {};
    socklen_t size = sizeof(cred);
    if (::getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0)
        return false;
    return cred.uid == ::geteuid();
#elif defined(Q_OS_UNIX)
    uid_t uid = 0;
    gid_t gid = 0;
    if (::getpeereid(int(socket.socketDescriptor()), &uid, &gid) != 0)
        return false;
    return uid == ::geteuid();
#else
    // Named pipes are kept to the user by the server's access option.
    Q_UNUSED(socket);
    return true;
#endif
}

SingleInstance::Claim SingleInstance::claim()
{
    if (name_.isEmpty())
        return Claim::Alone;
    // Two starts at the same moment take turns: the second finds the
    // first listening. A lock left by a killed program is taken over; one
    // held for longer than any start takes is not waited for.
    QLockFile lock(lockPath(name_));
    const bool locked = lock.tryLock(lockWaitMs_);

    QLocalSocket running;
    running.connectToServer(name_);
    if (running.waitForConnected(kConnectMs)) {
        // Whatever listens there, it must be this user's own program.
        if (!peerIsThisUser(running)) {
            running.abort();
            return Claim::Alone;
        }
        running.write(request_.isEmpty() ? kActivate : request_);
        running.waitForBytesWritten(kConnectMs);
        // Wait for the answer, so the window is in front before this start ends.
        running.waitForReadyRead(kAnswerMs);
        return Claim::HandedOver;
    }
    const bool refused = running.error() == QLocalSocket::ConnectionRefusedError;

    // A socket there that nobody answered on was left behind by a program
    // that was killed. Only the holder of the lock may take it away: without
    // the lock it may be that of a program starting this very moment. (Qt
    // puts a new socket in place over whatever is there, so this is decided
    // before listening.)
    if (QFileInfo::exists(name_) || QFileInfo(name_).isSymLink()) {
        if (!locked || !refused)
            return Claim::Alone;
        QLocalServer::removeServer(name_);
    }
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(name_)) {
        delete server_;
        server_ = nullptr;
        return Claim::Alone;
    }
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
    return Claim::First;
}

void SingleInstance::acceptConnections()
{
    while (QLocalSocket *peer = server_->nextPendingConnection()) {
        connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
        // Another user's process is not listened to, whatever it sends.
        if (!peerIsThisUser(*peer)) {
            peer->abort();
            peer->deleteLater();
            continue;
        }
        connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
            if (!peer->canReadLine()) {
                // Only one short line is ever sent.
                if (peer->bytesAvailable() > kMaxLine) {
                    peer->abort();
                    peer->deleteLater();
                }
                return;
            }
            handleMessage(peer, peer->readLine(kMaxLine + 1));
        });
    }
}

void SingleInstance::handleMessage(QLocalSocket *peer, const QByteArray &line)
{
    if (handleLine(line)) {
        peer->write(kDone);
        peer->flush();
    }
    peer->disconnectFromServer();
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
