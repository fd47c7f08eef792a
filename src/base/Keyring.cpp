#include "base/Keyring.h"

namespace dw {

namespace {

// What a bare session or a test without a keyring of its own sees.
class NoKeyring final : public Keyring {
public:
    Reading read(const QString &) override
    {
        Reading r;
        r.problem = QStringLiteral("no keyring service");
        return r;
    }
    bool write(const QString &, const QByteArray &, QString *problem) override
    {
        if (problem)
            *problem = QStringLiteral("no keyring service");
        return false;
    }
};

Keyring *g_override = nullptr;
Keyring *g_default = nullptr;

} // namespace

Keyring &keyring()
{
    if (g_override)
        return *g_override;
    if (g_default)
        return *g_default;
    static NoKeyring none;
    return none;
}

void setKeyring(Keyring *k)
{
    g_override = k;
}

void setDefaultKeyring(Keyring *k)
{
    g_default = k;
}

} // namespace dw
