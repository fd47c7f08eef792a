#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QProcess>
#include <QString>
#include <QStringList>

// The fake directory server (tools/fake_veracross) run as a child process.
class FakeVeracross {
public:
    ~FakeVeracross() { stop(); }

    // Starts it with the given options (plus a free port, and TLS when a
    // certificate is given); false when it did not print its port.
    bool start(const QStringList &options, const QString &certPath = {}, const QString &keyPath = {});
    void stop();
    bool running() const { return process_.state() == QProcess::Running; }

    // "https://127.0.0.1:<port>" (or http without a certificate).
    QString address() const { return address_; }

    // The API requests seen since the last reset, oldest first.
    QJsonArray requests();
    void resetRequests();
    // Replaces the fault list, e.g. "drop@students#2" ("" clears it); false
    // when the server did not accept it.
    bool setFault(const QString &faults);

private:
    QByteArray control(const QString &pathAndQuery, int *status = nullptr);

    QProcess process_;
    QString address_;
};
