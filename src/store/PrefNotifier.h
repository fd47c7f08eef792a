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
};

} // namespace dw
