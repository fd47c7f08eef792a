#pragma once

#include <QByteArray>
#include <QString>

namespace dw {

// Secrets kept by the operating system's keyring (Secret Service, Keychain,
// Credential Manager). Every use goes through keyring(), so tests replace it
// and never reach the keyring of the person running them.
class Keyring {
public:
    enum class Status {
        Found,       // the entry exists; secret holds it
        NotFound,    // the keyring answered: no such entry
        Unavailable, // no keyring service, locked, refused or no answer in time
    };
    struct Reading {
        Status status = Status::Unavailable;
        QByteArray secret;
        QString problem; // why Unavailable; never holds a secret
    };

    virtual ~Keyring() = default;

    virtual Reading read(const QString &name) = 0;
    // Stores or replaces the entry; false with `problem` set when it could not.
    virtual bool write(const QString &name, const QByteArray &secret, QString *problem) = 0;
};

Keyring &keyring();
// Installs a replacement (not owned); nullptr restores the default.
void setKeyring(Keyring *k);
// The default one, set by the application; without it there is no keyring.
void setDefaultKeyring(Keyring *k);

} // namespace dw
