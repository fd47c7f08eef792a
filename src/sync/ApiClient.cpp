/*
 * Checks the API address, runs single GET requests against it, and waits on them without freezing
 * the windows. ApiBase::fromText accepts only https, or http to a loopback host, and current()
 * prefers the environment override but holds it to loopback hosts as well. A PageRequest sends one
 * GET, reads the body as it arrives in drain(), and complete() sorts the ending into one
 * ApiResponse failure kind. finish() then records that answer once and emits finished().
 * ApiClient::get runs a PageRequest inside a local event loop while polling the stop callback, and
 * pause() waits for a set time the same way.
 */
#include "sync/ApiClient.h"

#include "BuildConfig.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

namespace dw {

namespace {

bool isLoopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace

ApiBase ApiBase::fromText(const QString &text)
{
    ApiBase base;
    // StrictMode makes a malformed text an invalid URL instead of a repaired one.
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // User info, a query or a fragment is refused, so the base holds only scheme, host, port and
    // path.
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment() ||
        (scheme != QLatin1String("https") && scheme != QLatin1String("http"))) {
        base.error =
            QCoreApplication::translate("ApiClient", "The API address \"%1\" is not a usable https address.").arg(text);
        return base;
    }
    if (scheme == QLatin1String("http") && !isLoopbackHost(url.host())) {
        base.error =
            QCoreApplication::translate("ApiClient", "The API address \"%1\" was refused: plain http is accepted only "
                                                     "for a test server on this computer. Use https.")
                .arg(text);
        return base;
    }
    base.host = url.host();
    base.address = url.toString();
    while (base.address.endsWith(u'/'))
        base.address.chop(1);
    return base;
}

ApiBase ApiBase::current()
{
    // An unset or empty variable means the built-in address.
    const QString override = qEnvironmentVariable("DIRKWELL_API_URL");
    if (override.isEmpty())
        return fromText(QString::fromUtf8(config::kApiUrl));
    ApiBase base = fromText(override);
    // The override is for test servers; the credentials go nowhere else.
    if (base.ok() && !isLoopbackHost(base.host)) {
        // Starting from an empty base leaves a refused override with no host or address.
        base = ApiBase{};
        base.error = QCoreApplication::translate("ApiClient", "The API address \"%1\" was refused: DIRKWELL_API_URL is "
                                                              "accepted only for a test server on this computer.")
                         .arg(override);
    }
    return base;
}

ApiClient::ApiClient(QNetworkAccessManager *connection, int timeoutMs, std::function<bool()> stop)
    : connection_(connection)
    , timeoutMs_(timeoutMs)
    , stop_(std::move(stop))
{
}

PageRequest::PageRequest(QNetworkAccessManager *connection, const QString &address, const QByteArray &authorization,
                         int timeoutMs, QObject *parent)
    : QObject(parent)
    , connection_(connection)
    , address_(address)
    , authorization_(authorization)
    , timeoutMs_(timeoutMs)
{
}

PageRequest::~PageRequest()
{
    // Drops a reply still in flight so none of its signals reach this destroyed object.
    abort();
}

void PageRequest::abort()
{
    // reply_ is cleared and the reply disconnected before abort(), so neither its finished nor its
    // destroyed signal calls complete() or finish(); the request stays not done, with no answer.
    if (reply_) {
        QNetworkReply *reply = reply_.data();
        reply_ = nullptr;
        reply->disconnect(this);
        reply->abort();
        delete reply;
    }
    if (deadline_)
        deadline_->stop();
}

void PageRequest::finish(ApiResponse r)
{
    // An answer is recorded at most once; later paths such as a destroyed reply are ignored.
    if (done_)
        return;
    // A failed answer carries no partial body or headers.
    if (!r.ok()) {
        r.body = QByteArray();
        r.headers.clear();
    }
    response_ = std::move(r);
    done_ = true;
    Q_EMIT finished();
}

void PageRequest::start()
{
    ApiResponse r;
    // connection_ is a QPointer and is null once the manager is gone.
    if (!connection_) {
        r.failure = ApiResponse::Failure::Interrupted;
        r.errorMessage = QStringLiteral("The network connection is gone.");
        finish(std::move(r));
        return;
    }
    const QUrl url(address_);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("https") && scheme != QLatin1String("http"))) {
        r.failure = ApiResponse::Failure::InvalidRequest;
        r.errorMessage = QStringLiteral("The request address is not valid (%1).").arg(url.errorString());
        finish(std::move(r));
        return;
    }

    QNetworkRequest request(url);
    request.setRawHeader("Authorization", authorization_);
    // A redirect could carry the credentials to another host; the API never redirects.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Every page comes from the server, and no authorized answer is stored in a cache.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // Qt's own check refuses well-compressed pages of a few MiB; the cap on
    // the decompressed body below bounds them instead.
    request.setDecompressedSafetyCheckThreshold(-1);

    reply_ = connection_->get(request);
    connect(reply_.data(), &QNetworkReply::readyRead, this, &PageRequest::drain);
    connect(reply_.data(), &QNetworkReply::finished, this, &PageRequest::complete);
    // A reply destroyed before any answer was recorded ends the request as Interrupted instead of
    // leaving it waiting forever.
    connect(reply_.data(), &QObject::destroyed, this, [this] {
        if (done_)
            return;
        ApiResponse gone;
        gone.failure = ApiResponse::Failure::Interrupted;
        gone.errorMessage = QStringLiteral("The network connection is gone.");
        finish(std::move(gone));
    });
    // On timeout the reply is aborted; its finished signal then reaches complete(), which reads
    // timedOut_.
    deadline_ = new QTimer(this);
    deadline_->setSingleShot(true);
    connect(deadline_, &QTimer::timeout, this, [this] {
        timedOut_ = true;
        if (reply_)
            reply_->abort();
    });
    deadline_->start(timeoutMs_);
    // complete() clears reply_ and sets done_, so a second call from the finished signal returns
    // at once.
    if (reply_->isFinished())
        complete();
}

// Read as the bytes come, so an oversized body is abandoned before it is
// all in memory; reading decompresses a compressed one piece by piece.
void PageRequest::drain()
{
    constexpr qint64 kChunk = 256 * 1024;
    QByteArray &body = response_.body;
    while (reply_ && !tooLarge_) {
        const qsizetype had = body.size();
        // Capacity at least doubles. For example, 300 KiB held with a 512 KiB capacity reserves
        // max(556 KiB, 1 MiB) = 1 MiB.
        if (body.capacity() < had + kChunk)
            body.reserve(qMax(had + kChunk, 2 * body.capacity()));
        // Room for a whole chunk is made, then the body shrinks back to the bytes actually read; a
        // negative result counts as none.
        body.resize(had + kChunk);
        const qint64 n = reply_->read(body.data() + had, kChunk);
        body.resize(had + qMax<qint64>(n, 0));
        // Nothing more is available yet; the next readyRead calls this again.
        if (n <= 0)
            return;
        // Stops the loop. The abort leads to finished, and complete() reports TooLarge.
        if (body.size() > ApiClient::kMaxBodyBytes) {
            tooLarge_ = true;
            reply_->abort();
        }
    }
}

void PageRequest::complete()
{
    // Returns when an answer is already recorded or abort() has dropped the reply.
    if (done_ || !reply_)
        return;
    if (deadline_)
        deadline_->stop();
    QNetworkReply *reply = reply_.data();
    // Picks up bytes not yet read; after a size or time abort the body is dropped by finish()
    // anyway.
    if (!timedOut_ && !tooLarge_)
        drain();
    ApiResponse r;
    r.body = std::move(response_.body);
    const QNetworkReply::NetworkError error = reply->error();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    r.httpStatus = status.toInt();
    // Size and deadline are tested first, because both end in an abort whose reply error would
    // otherwise read as a plain network failure.
    if (tooLarge_) {
        r.failure = ApiResponse::Failure::TooLarge;
        r.errorMessage =
            QStringLiteral("The answer is larger than %1 MiB.").arg(ApiClient::kMaxBodyBytes / (1024 * 1024));
    } else if (timedOut_) {
        r.failure = ApiResponse::Failure::Network;
        r.errorMessage = QStringLiteral("No complete answer within %1 seconds.").arg(timeoutMs_ / 1000.0);
    } else if (error == QNetworkReply::ProtocolUnknownError || error == QNetworkReply::ProtocolInvalidOperationError) {
        r.failure = ApiResponse::Failure::InvalidRequest;
        r.errorMessage = reply->errorString();
    } else if (!status.isValid() || (r.success() && error != QNetworkReply::NoError)) {
        // No answer, or a page whose transfer broke: the same failure
        // whether or not part of the body came.
        r.failure = ApiResponse::Failure::Network;
        r.errorMessage = reply->errorString();
    } else {
        // A valid non-2xx status lands here even with a reply error. For example, a 401 keeps
        // failure None and httpStatus 401, for the caller to judge.
        r.headers = reply->rawHeaderPairs();
        // A body shorter than announced is a broken transfer, however the
        // connection ended. A decompressed body has its own length.
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        // For example, an announced 1000 bytes with 600 received fails as "ended after 600 of its
        // 1000 bytes".
        if (r.success() && length.isValid() && !reply->hasRawHeader("Content-Encoding") &&
            length.toLongLong() != r.body.size()) {
            r.failure = ApiResponse::Failure::Network;
            r.errorMessage = QStringLiteral("The answer ended after %1 of its %2 bytes.")
                                 .arg(r.body.size())
                                 .arg(length.toLongLong());
        }
    }
    // The reply is disconnected and deleted later, since this may run inside its own finished
    // signal.
    reply_ = nullptr;
    reply->disconnect(this);
    reply->deleteLater();
    finish(std::move(r));
}

ApiResponse ApiClient::get(const QString &address, const QByteArray &authorization)
{
    // The request lives on this stack; its destructor aborts whatever is still in flight on every
    // return.
    PageRequest request(connection_.data(), address, authorization, timeoutMs_);
    QEventLoop loop;
    bool stopped = false;
    QObject::connect(&request, &PageRequest::finished, &loop, &QEventLoop::quit);
    QTimer poll;
    // stop_ is checked every kPollIntervalMs. Aborting leaves the request not done, so `stopped`
    // tells a cancel apart from a loop left from elsewhere.
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (stop_ && stop_() && !request.done()) {
            stopped = true;
            request.abort();
            loop.quit();
        }
    });
    request.start();
    // start() may already have finished, for an address that cannot be requested; then no loop
    // runs.
    if (!request.done()) {
        if (stop_)
            poll.start(kPollIntervalMs);
        loop.exec();
    }
    ApiResponse r;
    if (stopped) {
        r.failure = ApiResponse::Failure::Cancelled;
        r.errorMessage = QStringLiteral("The request was cancelled.");
        return r;
    }
    // Neither finished nor stopped: the loop was ended from outside.
    if (!request.done()) {
        // The application is quitting: every event loop was told to leave.
        request.abort();
        r.failure = ApiResponse::Failure::Interrupted;
        r.errorMessage = QStringLiteral("The request was abandoned.");
        return r;
    }
    return request.take();
}

ApiClient::Pause ApiClient::pause(qint64 ms, const std::function<void(int)> &tick)
{
    QEventLoop loop;
    QElapsedTimer clock;
    clock.start();
    bool done = false;
    Pause result = Pause::Elapsed;
    // -1 matches no count, so the first check always ticks.
    int shown = -1;
    const auto check = [&] {
        if (done)
            return;
        if (stop_ && stop_()) {
            result = Pause::Cancelled;
            done = true;
        } else if (clock.elapsed() >= ms) {
            result = Pause::Elapsed;
            done = true;
        } else if (tick) {
            // Rounds up. For example, 2500 ms left gives (2500 + 999) / 1000 = 3, and tick fires
            // only when that whole number changes.
            const int left = int((ms - clock.elapsed() + 999) / 1000);
            if (left != shown) {
                shown = left;
                tick(left);
            }
        }
        if (done)
            loop.quit();
    };
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, check);
    // For ms <= 0, or a stop already requested, it returns without running the loop.
    check();
    if (done)
        return result;
    poll.start(kPollIntervalMs);
    loop.exec();
    // A loop left before the wait ended counts as Interrupted.
    return done ? result : Pause::Interrupted;
}

} // namespace dw
