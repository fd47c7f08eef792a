#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <algorithm>
#include <memory>

namespace dw {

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

// Sends mail over SMTP on one worker thread, a message at a time in the
// order queued. It belongs to the application rather than to a window, so
// a report still being sent survives the window that queued it.
class SmtpSender : public QObject {
    Q_OBJECT
public:
    explicit SmtpSender(QObject *parent = nullptr);
    // Gives mail still queued or in flight up to the shutdown grace (10 s
    // unless set) to go out.
    ~SmtpSender() override;

    // The application's instance, created on first use as a child of the
    // application object. GUI thread only.
    static SmtpSender &shared();

    void setSettings(const SmtpSettings &settings) { settings_ = settings; }
    SmtpSettings settings() const { return settings_; }
    void setShutdownGrace(int msecs) { graceMs_ = std::max(0, msecs); }

    // Queues the message with the current settings and returns its id at
    // once; finished() follows when the attempt is over.
    quint64 send(const MailMessage &message);
    // Messages queued whose finished() has not been emitted yet.
    int pending() const { return pending_; }

Q_SIGNALS:
    void queued(quint64 id);
    // outcome: one line for the debug log, free of secrets. It has
    // already been written there when this is emitted.
    void finished(quint64 id, bool ok, const QString &outcome);

private:
    struct Worker;
    void deliver();
    // GUI thread only.
    SmtpSettings settings_ = SmtpSettings::fromBuildConfig();
    int graceMs_ = 10000;
    quint64 nextId_ = 1;
    int pending_ = 0;
    std::unique_ptr<Worker> worker_;
};

} // namespace dw
