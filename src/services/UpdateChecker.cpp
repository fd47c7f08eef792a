#include "services/UpdateChecker.h"

#include "BuildConfig.h"
#include "base/ErrorReporting.h"
#include "base/Errors.h"
#include "base/Platform.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslSocket>
#include <QTimer>
#include <QUrl>

namespace dw {

namespace {

const QString kLocationSend = QStringLiteral("Window1.CheckAppUpdate");
const QString kLocationReply = QStringLiteral("Window1.URLConnection2.ContentReceived");

QString encoded(const QString &value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

// Whether the reply's body is the service's answer: an HTTP status came
// back from the service itself, and nothing broke off after it. Failures
// before any reply (connection, TLS) leave no status; a redirect that was
// not followed and a proxy's refusal are no answer of the service.
bool carriesServiceBody(const QNetworkReply *reply)
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status < 200 || (status >= 300 && status < 400) || status == 407)
        return false;
    switch (reply->error()) {
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProtocolFailure: return false; // cut off mid-reply: the body is partial
    default: return true;
    }
}

} // namespace

QString updateCheckAddress(const QString &base, const QString &version, int stageCode, const QString &os)
{
    QString root = base;
    while (root.endsWith(u'/'))
        root.chop(1);
    return root + QStringLiteral("/versionUpdateCheck/?version=") + encoded(version) + QStringLiteral("&stagecode=") +
           QString::number(stageCode) + QStringLiteral("&os=") + encoded(os);
}

QString updateServiceBase(const QString &builtIn)
{
    const QString override = qEnvironmentVariable("DIRKWELL_UPDATE_URL");
    return override.isEmpty() ? builtIn : override;
}

bool isAllowedUpdateAddress(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
        return false;
    const QString host = url.host();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 || QHostAddress(host).isLoopback())
        return true;
    // Elsewhere only the service this build was made for, and only over TLS.
    const QUrl builtIn(QString::fromUtf8(config::kUpdateServiceUrl));
    return scheme == QLatin1String("https") && host.compare(builtIn.host(), Qt::CaseInsensitive) == 0;
}

UpdateReply parseUpdateReply(const QString &body)
{
    UpdateReply r;
    // The whole body counts, untrimmed: "no_update_needed\n" is not the keyword.
    if (body.compare(QLatin1String("update_check_error"), Qt::CaseInsensitive) == 0) {
        r.kind = UpdateReply::Kind::ServiceError;
    } else if (body.compare(QLatin1String("no_update_needed"), Qt::CaseInsensitive) == 0) {
        r.kind = UpdateReply::Kind::NoUpdateNeeded;
    } else {
        const QStringList fields = body.split(u'|');
        r.kind = UpdateReply::Kind::NewerVersion;
        r.version = fields.value(0);
        r.explanation = fields.value(1);
    }
    return r;
}

UpdateChecker::UpdateChecker(QNetworkAccessManager *connection, bool &fromMenu, QObject *parent)
    : QObject(parent)
    , connection_(connection)
    , fromMenu_(fromMenu)
{
}

UpdateChecker::~UpdateChecker()
{
    // The connection may outlive us; its reply must not call back into a dead object.
    if (pending_)
        pending_->disconnect(this);
}

void UpdateChecker::CheckAppUpdate(const QString &address)
{
    if (pending_)
        return;

    const QUrl url(address, QUrl::StrictMode);
    QString problem;
    if (!isAllowedUpdateAddress(url))
        problem = QStringLiteral("The update service address must be the built-in one, or one on this computer");
    else if (url.scheme() == QLatin1String("https") && !QSslSocket::supportsSsl())
        problem = QStringLiteral("TLS is not available on this system");
    if (!problem.isEmpty()) {
        platform().showMessage(tr("Error conecting to the update server. Please contact support."));
        const NetworkException e(problem, url.isValid() ? QString() : url.errorString());
        reportError(e, address, kLocationSend);
        return;
    }

    QNetworkRequest request(url);
    request.setTransferTimeout(kTimeoutMs);
    // The answer comes from the service's own host or not at all.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    QNetworkReply *reply = connection_->get(request);
    pending_ = reply;
    // The transfer time-out restarts with every byte; a reply that trickles
    // in would keep the check, and every later one, waiting for good.
    auto *deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, reply, &QNetworkReply::abort);
    deadline->start(deadlineMs_);
    body_.clear();
    oversized_ = false;
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] { replyDataArrived(reply); });
    connect(reply, &QNetworkReply::finished, this, [this, reply, address] { replyFinished(reply, address); });
}

void UpdateChecker::replyDataArrived(QNetworkReply *reply)
{
    if (oversized_)
        return;
    body_ += reply->read(kMaxReplyBytes + 1 - body_.size());
    if (body_.size() > kMaxReplyBytes) {
        oversized_ = true;
        body_.clear();
        reply->abort();
    }
}

void UpdateChecker::replyFinished(QNetworkReply *reply, const QString &address)
{
    if (pending_ == reply)
        pending_ = nullptr;
    reply->deleteLater();
    if (!oversized_)
        replyDataArrived(reply);
    // A failure after sending (no connection, refused certificate, time-out)
    // stays silent, even for a check the user asked for; so does a reply too
    // long to be the service's.
    if (!oversized_ && carriesServiceBody(reply))
        ContentReceived(address, reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                        QString::fromUtf8(body_));
    body_.clear();
    emit checkEnded();
}

void UpdateChecker::ContentReceived(const QString &address, int httpStatus, const QString &body)
{
    const UpdateReply reply = parseUpdateReply(body);
    // An error page or an empty body is no answer of the service: silent, as
    // a failure after sending is. Only its own error keyword counts whatever
    // the status.
    const bool success = httpStatus >= 200 && httpStatus < 300;
    if (body.isEmpty() || (!success && reply.kind != UpdateReply::Kind::ServiceError))
        return;
    switch (reply.kind) {
    case UpdateReply::Kind::ServiceError:
        reportError(QStringLiteral("update_check_error"), address, kLocationReply, nullptr);
        return;
    case UpdateReply::Kind::NoUpdateNeeded:
        // An automatic check stays silent; only the menu's request is answered.
        if (fromMenu_) {
            platform().showMessage(tr("No updates available."));
            fromMenu_ = false;
        }
        return;
    case UpdateReply::Kind::NewerVersion: {
        DialogSpec dialog;
        dialog.icon = DialogSpec::Icon::Note;
        dialog.title = tr("Update Available");
        // A version is a short text; anything longer is left out.
        dialog.message = reply.version.size() <= kMaxVersionChars
                             ? tr("A newer version of Dirkwell is available: %1").arg(reply.version)
                             : tr("A newer version of Dirkwell is available.");
        dialog.explanation = reply.explanation;
        dialog.buttons = {tr("Update"), tr("Not now")};
        // Dismissing the dialog any other way must never open the browser.
        dialog.cancelButton = 1;
        if (platform().showDialog(dialog) == 0)
            platform().openUrl(QUrl(QString::fromUtf8(config::kDownloadUrl)));
        return;
    }
    }
}

} // namespace dw
