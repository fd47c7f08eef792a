#include "services/SmtpSender.h"

#include "BuildConfig.h"
#include "base/Platform.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QPointer>
#include <QThreadPool>
#include <QUrl>

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#ifdef Q_OS_UNIX
#include <csignal>
#include <pthread.h>
#endif

namespace dw {

SmtpSettings SmtpSettings::fromBuildConfig()
{
    SmtpSettings s;
    s.host = QString::fromUtf8(config::kSmtpHost);
    s.port = config::kSmtpPort;
    s.account = QString::fromUtf8(config::kSmtpAccount);
    s.passwordBase64 = QByteArray(config::kSmtpPasswordBase64);
    return s;
}

namespace {

qint64 nowMs()
{
    return std::chrono::steady_clock::now().time_since_epoch() / std::chrono::milliseconds(1);
}

struct Outcome {
    quint64 id = 0;
    bool ok = false;
    QString line;
};

// One header line; a line break in a value would start a header of its own.
QByteArray header(const char *name, QString value)
{
    value.replace(u'\r', u' ').replace(u'\n', u' ');
    const QByteArray utf8 = value.toUtf8();
    const bool ascii = std::all_of(utf8.begin(), utf8.end(), [](char c) { return uchar(c) < 0x80; });
    return name + QByteArrayLiteral(": ") + (ascii ? utf8 : "=?UTF-8?B?" + utf8.toBase64() + "?=");
}

// Asked about once a second while a send runs: past the deadline it stops.
int checkAbort(void *abortAt, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return nowMs() >= static_cast<const std::atomic<qint64> *>(abortAt)->load() ? 1 : 0;
}

void wipe(QByteArray &secret)
{
    volatile char *p = secret.data();
    for (qsizetype i = 0; i < secret.size(); ++i)
        p[i] = 0;
    secret.clear();
}

// Servers may echo what they were sent; keep the password out of the log.
QString scrub(QString text, const QByteArray &passwordBase64)
{
    QByteArray plain = QByteArray::fromBase64(passwordBase64);
    if (!plain.isEmpty())
        text.replace(QString::fromUtf8(plain), QStringLiteral("***"));
    wipe(plain);
    if (!passwordBase64.isEmpty())
        text.replace(QString::fromLatin1(passwordBase64), QStringLiteral("***"));
    return text;
}

// The message goes out as one quoted-printable text part: 7-bit, short
// lines, whatever the report holds, so no server's 8BITMIME matters.
Outcome sendOne(quint64 id, const SmtpSettings &s, const MailMessage &m, std::atomic<qint64> &abortAt)
{
    QUrl url;
    url.setScheme(QStringLiteral("smtps"));
    url.setHost(s.host);
    url.setPort(s.port);
    const QByteArray where = url.toEncoded();
    const auto result = [&](bool ok, const QString &what) {
        return Outcome{id, ok,
                       QStringLiteral("Error report mail to %1: %2")
                           .arg(QString::fromLatin1(where), scrub(what, s.passwordBase64))};
    };
    if (s.host.isEmpty())
        return result(false, QStringLiteral("not sent (no server configured)"));
    if (nowMs() >= abortAt.load())
        return result(false, QStringLiteral("not sent (stopped at shutdown)"));
    const std::unique_ptr<CURL, void (*)(CURL *)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl)
        return result(false, QStringLiteral("not sent (mail client unavailable)"));
    auto password = QByteArray::fromBase64Encoding(s.passwordBase64, QByteArray::AbortOnBase64DecodingErrors);
    if (!password)
        return result(false, QStringLiteral("not sent (stored password is not valid Base64)"));

    QString text = m.body;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    const QByteArray body = text.toUtf8().replace("\n", "\r\n");
    const std::unique_ptr<curl_mime, void (*)(curl_mime *)> mime(curl_mime_init(curl.get()), curl_mime_free);
    curl_mimepart *part = curl_mime_addpart(mime.get());
    curl_mime_data(part, body.constData(), size_t(body.size()));
    curl_mime_type(part, "text/plain; charset=UTF-8");
    curl_mime_encoder(part, "quoted-printable");
    using List = std::unique_ptr<curl_slist, void (*)(curl_slist *)>;
    List headers(nullptr, curl_slist_free_all), rcpt(nullptr, curl_slist_free_all);
    for (const QByteArray &h : {header("Date", QDateTime::currentDateTime().toString(Qt::RFC2822Date)),
                                header("From", m.from), header("To", m.to), header("Subject", m.subject)})
        headers.reset(curl_slist_append(headers.release(), h.constData()));
    rcpt.reset(curl_slist_append(nullptr, QByteArray('<' + m.to.toUtf8() + '>').constData()));

    CURL *c = curl.get();
    const QByteArray account = s.account.toUtf8(), mailFrom = '<' + m.from.toUtf8() + '>';
    const QByteArray caFile = QFile::encodeName(s.caFile);
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_URL, where.constData());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtps");
    curl_easy_setopt(c, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
    if (!caFile.isEmpty())
        curl_easy_setopt(c, CURLOPT_CAINFO, caFile.constData());
    curl_easy_setopt(c, CURLOPT_USERNAME, account.constData());
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, mailFrom.constData());
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt.get());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get()); // the message's own headers, for SMTP
    curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.get());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L); // worker thread: no alarm() for time-outs
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 120L);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, checkAbort);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &abortAt);
    // libcurl keeps its own copy; ours goes at once.
    curl_easy_setopt(c, CURLOPT_PASSWORD, password.decoded.constData());
    wipe(password.decoded);

    const CURLcode rc = curl_easy_perform(c);
    if (rc == CURLE_OK)
        return result(true, QStringLiteral("sent"));
    if (rc == CURLE_ABORTED_BY_CALLBACK)
        return result(false, QStringLiteral("not sent (stopped at shutdown)"));
    QString why = QString::fromUtf8(curl_easy_strerror(rc));
    if (error[0])
        why += QStringLiteral(": ") + QString::fromUtf8(error).trimmed();
    return result(false, QStringLiteral("not sent (curl %1, %2)").arg(int(rc)).arg(why));
}

} // namespace

// The one thread that sends, and what it hands back.
struct SmtpSender::Worker {
    QThreadPool thread; // one thread: messages go out in the order queued
    std::mutex mutex;
    std::vector<Outcome> done;
    bool stopping = false;
    std::atomic<qint64> abortAt{std::numeric_limits<qint64>::max()};
};

SmtpSender::SmtpSender(QObject *parent)
    : QObject(parent)
    , worker_(std::make_unique<Worker>())
{
    static std::once_flag curlReady;
    std::call_once(curlReady, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    worker_->thread.setMaxThreadCount(1);
}

SmtpSender::~SmtpSender()
{
    {
        std::lock_guard lock(worker_->mutex);
        worker_->stopping = true;
        worker_->abortAt = nowMs() + graceMs_;
    }
    // Whatever is still queued gives up at once, a send under way at the deadline.
    worker_->thread.waitForDone();
    // Too late for signals; the log still learns what became of each message.
    for (const Outcome &o : worker_->done)
        platform().debugLog(o.line);
}

SmtpSender &SmtpSender::shared()
{
    static QPointer<SmtpSender> instance;
    if (!instance)
        instance = new SmtpSender(QCoreApplication::instance());
    return *instance;
}

quint64 SmtpSender::send(const MailMessage &message)
{
    const quint64 id = nextId_++;
    ++pending_;
    worker_->thread.start([this, w = worker_.get(), id, settings = settings_, message] {
#ifdef Q_OS_UNIX
        // A peer closing mid-write must not kill the process; with the
        // signal blocked on this thread the write just fails.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
#endif
        Outcome outcome = sendOne(id, settings, message, w->abortAt);
        std::lock_guard lock(w->mutex);
        w->done.push_back(std::move(outcome));
        // Once stopping, the destructor collects the rest itself.
        if (!w->stopping)
            QMetaObject::invokeMethod(this, &SmtpSender::deliver, Qt::QueuedConnection);
    });
    Q_EMIT queued(id);
    return id;
}

void SmtpSender::deliver()
{
    std::vector<Outcome> ready;
    {
        std::lock_guard lock(worker_->mutex);
        ready.swap(worker_->done);
    }
    for (const Outcome &o : ready) {
        --pending_;
        platform().debugLog(o.line);
        Q_EMIT finished(o.id, o.ok, o.line);
    }
}

} // namespace dw
