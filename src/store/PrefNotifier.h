#pragma once

#include <QObject>
#include <QString>

namespace dw {

// Says when a preference reads differently: `value` is what reading `key`
// answers from now on. Owned by the PrefStore whose changes it announces.
class PrefNotifier final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    void changed(const QString &key, const QString &value);
    // Sent after changed() when a write handed over to the refresh did not
    // reach the file: a control that showed the user's choice shows the
    // stored value again.
    void reverted(const QString &key, const QString &value);
};

} // namespace dw
