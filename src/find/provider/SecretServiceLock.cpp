/*
 * Asks the Secret Service on the session bus which items carry the given server and user
 * attributes, and reads the state from the SearchItems reply alone, so no item is opened and
 * nothing is unlocked.
 */
#include "find/provider/SecretServiceLock.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QMap>

namespace dw::find {

namespace {
constexpr int kAnswerMs = 2000;
}

SecretState secretState(const QString &service, const QString &name)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("SearchItems"));
    call.setAutoStartService(false);
    const QMap<QString, QString> attributes = {{QStringLiteral("server"), service}, {QStringLiteral("user"), name}};
    call << QVariant::fromValue(attributes);
    // Blocks for at most kAnswerMs; an error reply, a timeout or a reply of any other shape all
    // read as NoService.
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, kAnswerMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2)
        return SecretState::NoService;
    const auto paths = [](const QVariant &v) { return qdbus_cast<QList<QDBusObjectPath>>(v.value<QDBusArgument>()); };
    // SearchItems returns the unlocked matches first and the locked ones second, so a locked match
    // wins even when an unlocked one also exists.
    if (!paths(reply.arguments().at(1)).isEmpty())
        return SecretState::Locked;
    if (!paths(reply.arguments().at(0)).isEmpty())
        return SecretState::Unlocked;
    return SecretState::NoEntry;
}

} // namespace dw::find
