#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;
class QUrl;

namespace dw {

// The address of one check: base, the fixed path and the three values, each
// percent-encoded so that no value can add to or change the query.
QString updateCheckAddress(const QString &base, const QString &version, int stageCode, const QString &os);

// The service base to use: the built-in one, unless DIRKWELL_UPDATE_URL is set
// (tests point the check at a local service with it).
QString updateServiceBase(const QString &builtIn);

// Whether the check may go to this address: the built-in service's host
// over https, or a loopback host (https or plain http) such as a test's.
// An override naming any other host is refused.
bool isAllowedUpdateAddress(const QUrl &url);

// What a reply body says.
struct UpdateReply {
    enum class Kind { ServiceError, NoUpdateNeeded, NewerVersion };
    Kind kind = Kind::NewerVersion;
    QString version;     // NewerVersion only
    QString explanation; // NewerVersion only; empty when the body holds no "|"
};
UpdateReply parseUpdateReply(const QString &body);

// Sends the update check on the main window's connection and answers the
// reply: an error report, "No updates available." or the update dialog.
//
// One check at a time: a check asked for while one is waiting sends nothing.
// The waiting reply answers both, and since the menu's flag is read only when
// the reply arrives, a menu request made meanwhile still gets its
// "No updates available.". A check that has not ended within kTimeoutMs is
// abandoned silently, so it never holds the later ones up.
class UpdateChecker : public QObject {
    Q_OBJECT
public:
    // fromMenu is the application's update_action_from_menu; it must outlive
    // this object.
    UpdateChecker(QNetworkAccessManager *connection, bool &fromMenu, QObject *parent = nullptr);
    ~UpdateChecker() override;

    // Sends a GET for address and returns at once.
    void CheckAppUpdate(const QString &address);
    bool isWaiting() const { return !pending_.isNull(); }

    // Handles one reply that carried a body. Only a success status with a
    // body is an answer, or the service's error keyword with any status.
    void ContentReceived(const QString &address, int httpStatus, const QString &body);

    // The whole check, from sending to the last byte.
    static constexpr int kTimeoutMs = 30000;
    // Only tests shorten it.
    void setDeadlineForTesting(int ms) { deadlineMs_ = ms; }
    // A reply is a keyword or a version and a line of text; anything longer
    // is not the service's answer and is dropped unread.
    static constexpr qint64 kMaxReplyBytes = 64 * 1024;
    // A longer "version" is not one, and is not shown.
    static constexpr int kMaxVersionChars = 64;

signals:
    // A sent check is over: its reply was handled, or it failed without one.
    void checkEnded();

private:
    void replyFinished(QNetworkReply *reply, const QString &address);
    void replyDataArrived(QNetworkReply *reply);

    QNetworkAccessManager *connection_;
    bool &fromMenu_;
    QPointer<QNetworkReply> pending_;
    QByteArray body_;
    bool oversized_ = false;
    int deadlineMs_ = kTimeoutMs;
};

} // namespace dw
