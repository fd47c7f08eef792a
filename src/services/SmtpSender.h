#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <memory>

namespace dw {

// Sets up libcurl's global state once per process; safe from any thread.
void ensureCurlInitialized();

// Where and as whom mail is sent. Always implicit TLS (smtps).
struct SmtpSettings {
    QString host;
    int port = 465;
    QString account;           // log-in name
    QByteArray passwordBase64; // decoded only when a connection needs it
    QString caFile;            // extra trust anchors (PEM); empty = system store

    // The maker's report mailbox, fixed at build time.
    static SmtpSettings fromBuildConfig();
};

struct MailMessage {
    QString from;
    QString to;
    QString subject;
    QString body; // plain text; any line-end style
};

// The message as it goes on the wire, before SMTP dot-stuffing: headers,
// a blank line and the body, all lines ending in CRLF. The body travels as
// 7bit when it can, else quoted-printable (non-ASCII, or lines too long
// for SMTP).
QByteArray composeMail(const MailMessage &message, const QDateTime &date);

// Sends mail over SMTP on a worker thread, one message at a time in the
// order queued. It belongs to the application rather than to a window, so
// a report still being sent survives the window that queued it.
class SmtpSender : public QObject {
    Q_OBJECT
public:
    explicit SmtpSender(QObject *parent = nullptr);
    // Gives mail still queued or in flight up to shutdownGrace() to go out.
    ~SmtpSender() override;

    // The application's instance, created on first use as a child of the
    // application object. GUI thread only.
    static SmtpSender &shared();

    void setSettings(const SmtpSettings &settings);
    SmtpSettings settings() const;

    void setShutdownGrace(int msecs);
    int shutdownGrace() const;

    // Queues the message with the current settings and returns its id at
    // once; finished() follows when the attempt is over.
    quint64 send(const MailMessage &message);
    // Messages queued whose finished() has not been emitted yet.
    int pending() const;

Q_SIGNALS:
    void queued(quint64 id);
    // outcome: one line for the debug log, free of secrets. It has
    // already been written there when this is emitted.
    void finished(quint64 id, bool ok, const QString &outcome);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace dw
