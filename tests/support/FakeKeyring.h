#pragma once

#include "base/Keyring.h"

#include <QHash>

// A keyring in memory, installed for its lifetime. Tests never reach the
// keyring of the person running them.
class FakeKeyring final : public dw::Keyring {
public:
    FakeKeyring() { dw::setKeyring(this); }
    ~FakeKeyring() override { dw::setKeyring(nullptr); }

    Reading read(const QString &name) override
    {
        ++reads;
        Reading r;
        if (!available) {
            r.problem = QStringLiteral("no keyring service (fake)");
            return r;
        }
        const bool blind = blindReads > 0;
        if (blind)
            --blindReads;
        const auto it = blind ? entries.constEnd() : entries.constFind(name);
        r.status = it == entries.constEnd() ? Status::NotFound : Status::Found;
        if (it != entries.constEnd())
            r.secret = *it;
        return r;
    }
    bool write(const QString &name, const QByteArray &secret, QString *problem) override
    {
        ++writes;
        if (!available || refuseWrites) {
            if (problem)
                *problem = QStringLiteral("write refused (fake)");
            return false;
        }
        entries.insert(name, secret);
        return true;
    }

    bool available = true;     // false: no keyring service at all
    bool refuseWrites = false; // answers reads, keeps nothing
    int blindReads = 0;        // that many reads find nothing, as a start that read before another wrote
    QHash<QString, QByteArray> entries;
    int reads = 0;
    int writes = 0;
};
