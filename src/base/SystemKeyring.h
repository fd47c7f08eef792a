#pragma once

#include "base/Keyring.h"

namespace dw {

// The operating system's keyring through QtKeychain. Its jobs answer
// asynchronously; each call here waits for the answer on a local event
// loop, at most `timeoutMs`, and counts a keyring that does not answer in
// time as unavailable. QtKeychain's plain-file fallback is never used.
class SystemKeyring final : public Keyring {
public:
    explicit SystemKeyring(QString service, int timeoutMs = kDefaultTimeoutMs);

    Reading read(const QString &name) override;
    bool write(const QString &name, const QByteArray &secret, QString *problem) override;

    // Long enough to type a keyring password when the system asks for one.
    static constexpr int kDefaultTimeoutMs = 30000;

private:
    QString service_;
    int timeoutMs_;
};

} // namespace dw
