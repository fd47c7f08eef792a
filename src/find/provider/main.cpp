// dirkwell-search-provider: answers GNOME Shell's and KRunner's searches
// from the directory, started by D-Bus and ended when idle. No widgets.
#include "BuildConfig.h"
#include "base/ErrorReporting.h"
#include "base/Keyring.h"
#include "base/ProcessHardening.h"
#include "base/SystemKeyring.h"
#include "find/provider/SearchProviderService.h"
#include "find/provider/SecretServiceLock.h"
#include "store/DatabaseOpening.h"
#include "store/ReadOnlyOpening.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QProcess>
#include <QStandardPaths>

namespace {

constexpr int kDefaultIdleMs = 60000;
// Long enough for an unlocked keyring, short enough for a desktop's search.
constexpr int kKeyringMs = 3000;

int idleMs()
{
    bool ok = false;
    const int ms = qEnvironmentVariableIntValue("DIRKWELL_PROVIDER_IDLE_MS", &ok);
    return ok && ms > 0 ? ms : kDefaultIdleMs;
}

QString dirkwellProgram()
{
    const QString found = QStandardPaths::findExecutable(QStringLiteral("dirkwell"));
    return found.isEmpty() ? QStringLiteral(DW_INSTALLED_PROGRAM) : found;
}

} // namespace

int main(int argc, char **argv)
{
    dw::disableCoreDumps();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Dirkwell"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(dw::config::kVersion));
    // Failures carry statements, and nobody reads this program's output:
    // nothing about a search is written anywhere.
    dw::setErrorHandler([](const QString &, const QString &, const QString &, const dw::Error *) {});

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return 1;
    dw::find::registerProviderTypes();

    dw::SystemKeyring systemKeyring(dw::kKeyringServiceName, kKeyringMs);
    auto state = std::make_shared<dw::find::SecretState>(dw::find::SecretState::NoService);
    dw::find::DesktopSearch::Environment env;
    env.databasePath = dw::defaultDatabasePath();
    env.builtInKey = QByteArray::fromBase64(QByteArray(dw::config::kDbKeyBase64));
    env.keyringLocked = [state] {
        // The folder's own entry, else the one earlier versions shared.
        *state = dw::find::secretState(dw::kKeyringServiceName,
                                       dw::databaseKeyName(dw::defaultDatabaseFolder()));
        if (*state == dw::find::SecretState::NoEntry)
            *state = dw::find::secretState(dw::kKeyringServiceName, dw::kDatabaseKeyName);
        return *state == dw::find::SecretState::Locked;
    };
    // Only an entry the Secret Service holds unlocked is read; otherwise
    // only the built-in key is tried, and nothing can prompt.
    env.keyring = [state, &systemKeyring]() -> dw::Keyring & {
        if (*state == dw::find::SecretState::Unlocked)
            return systemKeyring;
        return dw::keyring();
    };
    env.startProgram = [](const QString &program, const QStringList &args) {
        return QProcess::startDetached(program, args);
    };
    env.openUrl = [](const QUrl &url) {
        return QProcess::startDetached(QStringLiteral("xdg-open"), {url.toString(QUrl::FullyEncoded)});
    };
    env.dirkwellProgram = dirkwellProgram();

    dw::find::SearchProviderService service(std::move(env), idleMs());
    QObject::connect(&service, &dw::find::SearchProviderService::idle, &app, &QCoreApplication::quit);
    if (!bus.registerObject(dw::find::kProviderObjectPath, &service, QDBusConnection::ExportAdaptors))
        return 1;
    // Another one already answers.
    if (!bus.registerService(dw::find::kProviderBusName))
        return 0;
    return app.exec();
}
