#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QString>

class QNetworkAccessManager;

namespace dw {

// What one GET brought back. An HTTP error status is still an answer: its
// body and headers are returned as for any other page.
struct ApiResponse {
    enum class Failure {
        None,
        InvalidRequest, // the request could not be sent as given
        Network,        // no connection, broken transfer, time-out, TLS failure
        Interrupted,    // the application left its event loops, or the connection went away
    };
    Failure failure = Failure::None;
    QString errorMessage;
    int httpStatus = 0;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;

    bool ok() const { return failure == Failure::None; }
};

// Scheme, host and port that API requests go to: the built-in Veracross
// address, or DIRKWELL_API_URL for tests and the demo, which must name a
// loopback host. Plain http is accepted for loopback hosts only, so a token
// never crosses a network unencrypted.
struct ApiBase {
    QString address; // no trailing slash
    QString host;
    QString error; // why the address is refused; empty when usable

    bool ok() const { return error.isEmpty(); }
    static ApiBase fromText(const QString &text);
    static ApiBase current();
};

// Blocking GET through the given connection. The caller's stack waits on a
// local event loop, so windows keep painting and taking input meanwhile.
class ApiClient {
public:
    static constexpr int kDefaultTimeoutMs = 30000;

    explicit ApiClient(QNetworkAccessManager *connection, int timeoutMs = kDefaultTimeoutMs);

    ApiResponse get(const QString &address, const QByteArray &authorization);

private:
    QPointer<QNetworkAccessManager> connection_;
    int timeoutMs_;
};

} // namespace dw
