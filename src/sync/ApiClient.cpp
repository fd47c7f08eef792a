#include "sync/ApiClient.h"

#include "BuildConfig.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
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

// An HTTP status is an answer like any other; the refresh reads its body
// and headers. Only failures to get an answer count as errors.
bool isAnswer(QNetworkReply::NetworkError error, bool hasStatus)
{
    if (error == QNetworkReply::NoError)
        return true;
    if (!hasStatus)
        return false;
    return (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError) ||
           (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError);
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

ApiClient::ApiClient(QNetworkAccessManager *connection, int timeoutMs)
    : connection_(connection)
    , timeoutMs_(timeoutMs)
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
    request.setTransferTimeout(timeoutMs_);
    // A redirect could carry the credentials to another host; the API never redirects.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);

    QPointer<QNetworkReply> reply = connection_->get(request);
    QEventLoop loop;
    QObject::connect(reply.data(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(reply.data(), &QObject::destroyed, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec();

    if (!reply) {
        r.failure = ApiResponse::Failure::Interrupted;
        r.errorMessage = QStringLiteral("The network connection is gone.");
        return r;
    }
    if (!reply->isFinished()) {
        // The application is quitting: every event loop was told to leave.
        reply->abort();
        delete reply.data();
        r.failure = ApiResponse::Failure::Interrupted;
        r.errorMessage = QStringLiteral("The request was abandoned.");
        return r;
    }

    const QNetworkReply::NetworkError error = reply->error();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    r.httpStatus = status.toInt();
    if (error == QNetworkReply::ProtocolUnknownError || error == QNetworkReply::ProtocolInvalidOperationError) {
        r.failure = ApiResponse::Failure::InvalidRequest;
        r.errorMessage = reply->errorString();
    } else if (!isAnswer(error, status.isValid())) {
        r.failure = ApiResponse::Failure::Network;
        // Only the transfer time-out cancels a request; nothing else here aborts one.
        r.errorMessage = error == QNetworkReply::OperationCanceledError
                             ? QStringLiteral("No answer within %1 seconds.").arg(timeoutMs_ / 1000.0)
                             : reply->errorString();
    } else {
        r.headers = reply->rawHeaderPairs();
        r.body = reply->readAll();
    }
    delete reply.data();
    return r;
}

} // namespace dw
