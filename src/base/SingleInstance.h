#pragma once

#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

namespace dw {

// One program per user and data folder. The first start listens on a local
// socket named after both; a later start asks it to come to the front and
// ends, so two programs never work on the same file.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(const QString &dataFolder, QObject *parent = nullptr);
    ~SingleInstance() override;

    enum class Claim {
        First,      // this program is the one; later starts hand over to it
        HandedOver, // another program runs on this data folder and was asked to come forward
        Alone,      // no socket could be made; this program runs without the check
    };
    Claim claim();

    // The socket's name: a path in a folder that belongs to the user and no
    // one else, the runtime folder where there is such a one, else the data
    // folder. Empty when neither is private (the program then runs alone).
    static QString serverName(const QString &dataFolder);

    // Whether the process at the other end of a connected local socket runs
    // as this user.
    static bool peerIsThisUser(const QLocalSocket &socket);

    // How long a start waits for another one's lock; only tests shorten it.
    void setLockWaitForTesting(int ms) { lockWaitMs_ = ms; }
    // A request that claim() hands over instead of a plain activation:
    // "show" or "search" (which come to the front too) or "copy-email",
    // with its value.
    void setRequest(const QString &kind, const QString &value);

Q_SIGNALS:
    // A later start asked this program to show its window.
    void activationRequested();
    // A later start handed over a request set with setRequest().
    void requestReceived(const QString &kind, const QString &value);

private:
    void acceptConnections();
    // Answers one line a later start sent: an activation or a request.
    void handleMessage(QLocalSocket *peer, const QByteArray &line);
    // Acts on one line from a later start; false for anything else.
    bool handleLine(const QByteArray &line);

    QByteArray request_;

    QString name_;
    QLocalServer *server_ = nullptr;
    int lockWaitMs_;
};

} // namespace dw
