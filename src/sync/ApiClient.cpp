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
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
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
    const QString override = qEnvironmentVariable("DIRKWELL_API_URL");
    if (override.isEmpty())
        return fromText(QString::fromUtf8(config::kApiUrl));
    ApiBase base = fromText(override);
    // The override is for test servers; the credentials go nowhere else.
    if (base.ok() && !isLoopbackHost(base.host)) {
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

ApiResponse ApiClient::get(const QString &address, const QByteArray &authorization)
{
    ApiResponse r;
    if (!connection_) {
        r.failure = ApiResponse::Failure::Interrupted;
        r.errorMessage = QStringLiteral("The network connection is gone.");
        return r;
    }
    const QUrl url(address);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("https") && scheme != QLatin1String("http"))) {
        r.failure = ApiResponse::Failure::InvalidRequest;
        r.errorMessage = QStringLiteral("The request address is not valid (%1).").arg(url.errorString());
        return r;
    }

    QNetworkRequest request(url);
    request.setRawHeader("Authorization", authorization);
    // A redirect could carry the credentials to another host; the API never redirects.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // Qt's own check refuses well-compressed pages of a few MiB; the cap on
    // the decompressed body below bounds them instead.
    request.setDecompressedSafetyCheckThreshold(-1);

    QPointer<QNetworkReply> reply = connection_->get(request);
    QEventLoop loop;
    bool timedOut = false;
    bool stopped = false;
    bool tooLarge = false;
    // Read as the bytes come, so an oversized body is abandoned before it is
    // all in memory; reading decompresses a compressed one piece by piece.
    const auto drain = [&] {
        constexpr qint64 kChunk = 256 * 1024;
        while (reply && !tooLarge) {
            const qsizetype had = r.body.size();
            if (r.body.capacity() < had + kChunk)
                r.body.reserve(qMax(had + kChunk, 2 * r.body.capacity()));
            r.body.resize(had + kChunk);
            const qint64 n = reply->read(r.body.data() + had, kChunk);
            r.body.resize(had + qMax<qint64>(n, 0));
            if (n <= 0)
                return;
            if (r.body.size() > kMaxBodyBytes) {
                tooLarge = true;
                reply->abort();
            }
        }
    };
    QObject::connect(reply.data(), &QNetworkReply::readyRead, &loop, drain);
    QObject::connect(reply.data(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(reply.data(), &QObject::destroyed, &loop, &QEventLoop::quit);
    // The deadline counts from the start, not from the last byte: a server
    // that trickles must not hold the user for ever.
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        if (reply)
            reply->abort();
    });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (stop_ && stop_() && reply && !reply->isFinished()) {
            stopped = true;
            reply->abort();
        }
    });
    if (!reply->isFinished()) {
        deadline.start(timeoutMs_);
        if (stop_)
            poll.start(kPollIntervalMs);
        loop.exec();
    }

    if (!reply) {
        r = ApiResponse();
        r.failure = ApiResponse::Failure::Interrupted;
        r.errorMessage = QStringLiteral("The network connection is gone.");
        return r;
    }
    if (!reply->isFinished()) {
        // The application is quitting: every event loop was told to leave.
        reply->abort();
        delete reply.data();
        r = ApiResponse();
        r.failure = ApiResponse::Failure::Interrupted;
        r.errorMessage = QStringLiteral("The request was abandoned.");
        return r;
    }
    if (!stopped && !timedOut && !tooLarge)
        drain();

    const QNetworkReply::NetworkError error = reply->error();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    r.httpStatus = status.toInt();
    if (stopped) {
        r.failure = ApiResponse::Failure::Cancelled;
        r.errorMessage = QStringLiteral("The request was cancelled.");
    } else if (tooLarge) {
        r.failure = ApiResponse::Failure::TooLarge;
        r.errorMessage = QStringLiteral("The answer is larger than %1 MiB.").arg(kMaxBodyBytes / (1024 * 1024));
    } else if (timedOut) {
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
        r.headers = reply->rawHeaderPairs();
        // A body shorter than announced is a broken transfer, however the
        // connection ended. A decompressed body has its own length.
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (r.success() && length.isValid() && !reply->hasRawHeader("Content-Encoding") &&
            length.toLongLong() != r.body.size()) {
            r.failure = ApiResponse::Failure::Network;
            r.errorMessage = QStringLiteral("The answer ended after %1 of its %2 bytes.")
                                 .arg(r.body.size())
                                 .arg(length.toLongLong());
        }
    }
    if (!r.ok()) {
        r.body = QByteArray();
        r.headers.clear();
    }
    delete reply.data();
    return r;
}

ApiClient::Pause ApiClient::pause(qint64 ms, const std::function<void(int)> &tick)
{
    QEventLoop loop;
    QElapsedTimer clock;
    clock.start();
    bool done = false;
    Pause result = Pause::Elapsed;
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
    check();
    if (done)
        return result;
    poll.start(kPollIntervalMs);
    loop.exec();
    return done ? result : Pause::Interrupted;
}

} // namespace dw
