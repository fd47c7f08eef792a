#include "services/SmtpSender.h"

#include "BuildConfig.h"
#include "app/Platform.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QUrl>
#include <QUuid>

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#ifdef Q_OS_UNIX
#include <csignal>
#include <pthread.h>
#endif

namespace dw {

void ensureCurlInitialized()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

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

constexpr qsizetype kMaxSmtpLine = 998; // RFC 5321 text line, without CRLF
constexpr int kQpLine = 76;

QByteArray headerValue(const QString &value)
{
    QString v = value;
    v.replace(u'\r', u' ').replace(u'\n', u' '); // no header injection
    const QByteArray utf8 = v.toUtf8();
    if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return uchar(c) < 0x80; }))
        return utf8;
    return "=?UTF-8?B?" + utf8.toBase64() + "?=";
}

bool needsEncoding(const QList<QByteArray> &lines)
{
    for (const QByteArray &line : lines) {
        if (line.size() > kMaxSmtpLine)
            return true;
        for (char c : line)
            if (uchar(c) >= 0x80 || c == '\0')
                return true;
    }
    return false;
}

// One text line as quoted-printable, with soft breaks (RFC 2045 6.7).
QByteArray quotedPrintable(const QByteArray &line)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    int column = 0;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const uchar c = uchar(line.at(i));
        const bool last = i == line.size() - 1;
        char token[3];
        int n = 1;
        // Whitespace at a line end would be stripped in transit.
        if ((c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !last)) {
            token[0] = char(c);
        } else {
            token[0] = '=';
            token[1] = hex[c >> 4];
            token[2] = hex[c & 0xF];
            n = 3;
        }
        if (column + n > kQpLine - 1) {
            out += "=\r\n";
            column = 0;
        }
        out.append(token, n);
        column += n;
    }
    return out;
}

QByteArray domainOf(const QString &address)
{
    const qsizetype at = address.lastIndexOf(u'@');
    const QString domain = at >= 0 ? address.mid(at + 1) : QString();
    return domain.isEmpty() ? QByteArrayLiteral("localhost") : QUrl::toAce(domain);
}

} // namespace

QByteArray composeMail(const MailMessage &message, const QDateTime &date)
{
    QString text = message.body;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    QList<QByteArray> lines = text.toUtf8().split('\n');
    const bool qp = needsEncoding(lines);
    if (qp) {
        for (QByteArray &line : lines)
            line = quotedPrintable(line);
    }

    QByteArray m;
    m += "Date: " + date.toString(Qt::RFC2822Date).toLatin1() + "\r\n";
    m += "From: " + headerValue(message.from) + "\r\n";
    m += "To: " + headerValue(message.to) + "\r\n";
    m += "Subject: " + headerValue(message.subject) + "\r\n";
    m += "Message-ID: <" + QUuid::createUuid().toByteArray(QUuid::WithoutBraces) + '@' + domainOf(message.from) +
         ">\r\n";
    m += "MIME-Version: 1.0\r\n";
    m += "Content-Type: text/plain; charset=UTF-8\r\n";
    m += QByteArray("Content-Transfer-Encoding: ") + (qp ? "quoted-printable" : "7bit") + "\r\n";
    m += "\r\n";
    m += lines.join("\r\n");
    return m;
}

namespace {

using Clock = std::chrono::steady_clock;

qint64 nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

constexpr qint64 kNoDeadline = std::numeric_limits<qint64>::max();

struct Job {
    quint64 id = 0;
    SmtpSettings settings;
    QByteArray from;
    QByteArray to;
    QByteArray mail;
};

struct Outcome {
    quint64 id = 0;
    bool ok = false;
    QString line;
};

struct Upload {
    const QByteArray &data;
    qsizetype pos = 0;
};

size_t readUpload(char *buffer, size_t size, size_t count, void *userp)
{
    auto *up = static_cast<Upload *>(userp);
    const size_t n = std::min(size * count, size_t(up->data.size() - up->pos));
    std::memcpy(buffer, up->data.constData() + up->pos, n);
    up->pos += qsizetype(n);
    return n;
}

int checkAbort(void *clientp, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto *abortAt = static_cast<const std::atomic<qint64> *>(clientp);
    return nowMs() >= abortAt->load() ? 1 : 0;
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
    const QString mask = QStringLiteral("***");
    QByteArray plain = QByteArray::fromBase64(passwordBase64);
    if (!plain.isEmpty())
        text.replace(QString::fromUtf8(plain), mask);
    wipe(plain);
    if (!passwordBase64.isEmpty())
        text.replace(QString::fromLatin1(passwordBase64), mask);
    return text;
}

Outcome sendOne(const Job &job, const std::atomic<qint64> &abortAt)
{
    const SmtpSettings &s = job.settings;
    QUrl url;
    url.setScheme(QStringLiteral("smtps"));
    url.setHost(s.host);
    url.setPort(s.port);
    const QByteArray where = url.toEncoded();
    const auto result = [&](bool ok, const QString &what) {
        return Outcome{job.id, ok,
                       QStringLiteral("Error report mail to %1: %2")
                           .arg(QString::fromLatin1(where), scrub(what, s.passwordBase64))};
    };
    if (s.host.isEmpty())
        return result(false, QStringLiteral("not sent (no server configured)"));
    if (nowMs() >= abortAt.load())
        return result(false, QStringLiteral("not sent (stopped at shutdown)"));

    CURL *curl = curl_easy_init();
    if (!curl)
        return result(false, QStringLiteral("not sent (mail client unavailable)"));

    char error[CURL_ERROR_SIZE] = {};
    Upload upload{job.mail};
    const QByteArray account = s.account.toUtf8();
    const QByteArray mailFrom = '<' + job.from + '>';
    curl_slist *rcpt = curl_slist_append(nullptr, QByteArray('<' + job.to + '>').constData());
    const QByteArray caFile = QFile::encodeName(s.caFile);

    curl_easy_setopt(curl, CURLOPT_URL, where.constData());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtps");
    curl_easy_setopt(curl, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
    if (!caFile.isEmpty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.constData());
    curl_easy_setopt(curl, CURLOPT_USERNAME, account.constData());
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, mailFrom.constData());
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, rcpt);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, readUpload);
    curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, curl_off_t(job.mail.size()));
    // Worker thread: no signals for time-outs.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 120L);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, checkAbort);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, const_cast<std::atomic<qint64> *>(&abortAt));
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);

    CURLcode rc = CURLE_LOGIN_DENIED;
    auto password = QByteArray::fromBase64Encoding(s.passwordBase64, QByteArray::AbortOnBase64DecodingErrors);
    const bool passwordOk = bool(password);
    if (passwordOk) {
        // libcurl keeps its own copy; ours goes at once.
        curl_easy_setopt(curl, CURLOPT_PASSWORD, password.decoded.constData());
        wipe(password.decoded);
        rc = curl_easy_perform(curl);
    }
    curl_slist_free_all(rcpt);
    curl_easy_cleanup(curl);

    if (!passwordOk)
        return result(false, QStringLiteral("not sent (stored password is not valid Base64)"));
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

struct SmtpSender::Impl {
    explicit Impl(SmtpSender *owner)
        : q(owner)
    {
    }

    void run();
    void deliver();

    SmtpSender *q;
    // GUI thread only.
    SmtpSettings settings = SmtpSettings::fromBuildConfig();
    int graceMs = 10000;
    quint64 nextId = 1;
    int pending = 0;
    std::thread worker;

    // Shared with the worker.
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> queue;
    std::vector<Outcome> done;
    bool stopping = false;
    std::atomic<qint64> abortAt{kNoDeadline};
};

void SmtpSender::Impl::run()
{
#ifdef Q_OS_UNIX
    // A peer closing mid-write must not kill the process; with the signal
    // blocked here the write just fails.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
#endif
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex);
            wake.wait(lock, [this] { return stopping || !queue.empty(); });
            if (queue.empty())
                return;
            job = std::move(queue.front());
            queue.pop_front();
        }
        Outcome outcome = sendOne(job, abortAt);
        std::lock_guard lock(mutex);
        done.push_back(std::move(outcome));
        // Once stopping, the owner is being destroyed and collects the rest itself.
        if (!stopping)
            QMetaObject::invokeMethod(
                q, [this] { deliver(); }, Qt::QueuedConnection);
    }
}

void SmtpSender::Impl::deliver()
{
    std::vector<Outcome> ready;
    {
        std::lock_guard lock(mutex);
        ready.swap(done);
    }
    for (const Outcome &o : ready) {
        --pending;
        platform().debugLog(o.line);
        Q_EMIT q->finished(o.id, o.ok, o.line);
    }
}

SmtpSender::SmtpSender(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Impl>(this))
{
}

SmtpSender::~SmtpSender()
{
    {
        std::lock_guard lock(d->mutex);
        d->stopping = true;
        d->abortAt = nowMs() + d->graceMs;
    }
    d->wake.notify_all();
    if (d->worker.joinable())
        d->worker.join();
    // Too late for signals; the log still learns what became of each message.
    for (const Outcome &o : d->done)
        platform().debugLog(o.line);
}

SmtpSender &SmtpSender::shared()
{
    static QPointer<SmtpSender> instance;
    if (!instance)
        instance = new SmtpSender(QCoreApplication::instance());
    return *instance;
}

void SmtpSender::setSettings(const SmtpSettings &settings)
{
    d->settings = settings;
}

SmtpSettings SmtpSender::settings() const
{
    return d->settings;
}

void SmtpSender::setShutdownGrace(int msecs)
{
    d->graceMs = std::max(0, msecs);
}

int SmtpSender::shutdownGrace() const
{
    return d->graceMs;
}

quint64 SmtpSender::send(const MailMessage &message)
{
    ensureCurlInitialized();
    Job job;
    job.id = d->nextId++;
    job.settings = d->settings;
    job.from = message.from.toUtf8();
    job.to = message.to.toUtf8();
    job.mail = composeMail(message, QDateTime::currentDateTime());
    const quint64 id = job.id;
    {
        std::lock_guard lock(d->mutex);
        d->queue.push_back(std::move(job));
    }
    ++d->pending;
    if (!d->worker.joinable())
        d->worker = std::thread([impl = d.get()] { impl->run(); });
    d->wake.notify_one();
    Q_EMIT queued(id);
    return id;
}

int SmtpSender::pending() const
{
    return d->pending;
}

} // namespace dw
