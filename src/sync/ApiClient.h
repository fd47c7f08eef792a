#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <functional>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

namespace dw {

// What one GET brought back. An answer with any HTTP status is returned
// with its status, headers and body; the caller decides what it means.
struct ApiResponse {
    enum class Failure {
        None,
        InvalidRequest, // the request could not be sent as given
        Network,        // no connection, broken or short transfer, deadline passed, TLS failure
        TooLarge,       // the body passed ApiClient::kMaxBodyBytes and was abandoned
        Cancelled,      // the caller's stop poll said so (Escape)
        Interrupted,    // the application left its event loops, or the connection went away
    };
    Failure failure = Failure::None;
    QString errorMessage;
    int httpStatus = 0;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;

    bool ok() const { return failure == Failure::None; }
    bool success() const { return httpStatus >= 200 && httpStatus < 300; }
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

// One GET under way, answered through finished() without blocking, so
// several can be in flight side by side. The deadline counts from the
// start, however slowly the bytes come (QNetworkRequest's transfer timeout
// is reset by every byte); a body past kMaxBodyBytes is abandoned while it
// downloads. abort() drops it without an answer.
class PageRequest : public QObject {
    Q_OBJECT
public:
    PageRequest(QNetworkAccessManager *connection, const QString &address, const QByteArray &authorization,
                int timeoutMs, QObject *parent = nullptr);
    ~PageRequest() override;

    // Starts it; finished() may come before this returns, for an address
    // that cannot be requested.
    void start();
    void abort();
    bool done() const { return done_; }
    // The answer, once finished() has come; moved out.
    ApiResponse take() { return std::move(response_); }

Q_SIGNALS:
    void finished();

private:
    void drain();
    void complete();
    void finish(ApiResponse r);

    QPointer<QNetworkAccessManager> connection_;
    QString address_;
    QByteArray authorization_;
    int timeoutMs_;
    QPointer<QNetworkReply> reply_;
    QTimer *deadline_ = nullptr;
    ApiResponse response_;
    bool timedOut_ = false;
    bool tooLarge_ = false;
    bool done_ = false;
};

// Blocking GET through the given connection. The caller's stack waits on a
// local event loop, so windows keep painting and taking input meanwhile.
class ApiClient {
public:
    static constexpr int kDefaultTimeoutMs = 30000;
    // No page of a directory comes near this; a larger body is abandoned
    // while it downloads (after decompression, for a compressed one).
    static constexpr qint64 kMaxBodyBytes = qint64(32) * 1024 * 1024;
    static constexpr int kPollIntervalMs = 50;

    // `timeoutMs` bounds each request from start to end, however slowly
    // its bytes arrive. `stop` is polled while waiting; true ends the wait.
    explicit ApiClient(QNetworkAccessManager *connection, int timeoutMs = kDefaultTimeoutMs,
                       std::function<bool()> stop = {});

    ApiResponse get(const QString &address, const QByteArray &authorization);

    enum class Pause { Elapsed, Cancelled, Interrupted };
    // Waits `ms` with the event loop running, polling `stop`; `tick` gets
    // the whole seconds left, at the start and once a second.
    Pause pause(qint64 ms, const std::function<void(int secondsLeft)> &tick = {});

private:
    QPointer<QNetworkAccessManager> connection_;
    int timeoutMs_;
    std::function<bool()> stop_;
};

} // namespace dw
