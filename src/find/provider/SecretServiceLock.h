#pragma once

#include <QString>

namespace dw::find {

// What the Secret Service says about one of this program's entries,
// found by QtKeychain's attributes, without unlocking anything: asking
// for the entry itself could make the keyring prompt for a password.
enum class SecretState {
    NoService, // no Secret Service is running (it is not started for this)
    NoEntry,   // it runs and holds no such entry
    Locked,    // the entry is there, behind a locked keyring
    Unlocked,  // the entry can be read without a prompt
};
SecretState secretState(const QString &service, const QString &name);

} // namespace dw::find
