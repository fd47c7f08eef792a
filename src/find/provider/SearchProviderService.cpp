/*
 * Exposes one DesktopSearch over D-Bus through two adaptors, one for GNOME Shell's SearchProvider2
 * interface and one for KRunner's krunner1. The adaptors are created in the service's constructor
 * as its QObject children, and each of their calls runs touch and then forwards to the service's
 * DesktopSearch. touch restarts a single-shot timer, so idle is emitted only after idleMs with no
 * calls. The streaming operators write and read the krunner1 structures field by field, and
 * registerProviderTypes registers them with the D-Bus type system.
 */
#include "find/provider/SearchProviderService.h"

#include <QCoreApplication>
#include <QDBusMetaType>

namespace dw::find {

QDBusArgument &operator<<(QDBusArgument &arg, const RemoteMatch &m)
{
    arg.beginStructure();
    // Field order must follow the signature (sssida{sv}): id, text, icon, type, relevance,
    // properties.
    arg << m.id << m.text << m.iconName << m.type << m.relevance << m.properties;
    arg.endStructure();
    return arg;
}

const QDBusArgument &operator>>(const QDBusArgument &arg, RemoteMatch &m)
{
    arg.beginStructure();
    // Reads in the same order the writer above writes.
    arg >> m.id >> m.text >> m.iconName >> m.type >> m.relevance >> m.properties;
    arg.endStructure();
    return arg;
}

QDBusArgument &operator<<(QDBusArgument &arg, const RemoteAction &a)
{
    arg.beginStructure();
    arg << a.id << a.text << a.iconName;
    arg.endStructure();
    return arg;
}

const QDBusArgument &operator>>(const QDBusArgument &arg, RemoteAction &a)
{
    arg.beginStructure();
    arg >> a.id >> a.text >> a.iconName;
    arg.endStructure();
    return arg;
}

void registerProviderTypes()
{
    qDBusRegisterMetaType<RemoteMatch>();
    qDBusRegisterMetaType<RemoteMatches>();
    qDBusRegisterMetaType<RemoteAction>();
    qDBusRegisterMetaType<RemoteActions>();
    // aa{sv}, the return type of GetResultMetas.
    qDBusRegisterMetaType<QList<QVariantMap>>();
    qDBusRegisterMetaType<QMap<QString, QString>>();
}

SearchProviderService::SearchProviderService(DesktopSearch::Environment environment, int idleMs, QObject *parent)
    : QObject(parent)
    , search_(std::move(environment))
{
    // Started at once, so a service that is started but never called still emits idle.
    idle_.setSingleShot(true);
    idle_.setInterval(idleMs);
    connect(&idle_, &QTimer::timeout, this, &SearchProviderService::idle);
    idle_.start();
    // Each adaptor is parented to the service, deleted with it, and exported along with it.
    new GnomeSearchAdaptor(this);
    new KRunnerAdaptor(this);
}

void SearchProviderService::touch()
{
    // Restarting a running QTimer begins the full interval again.
    idle_.start();
}

GnomeSearchAdaptor::GnomeSearchAdaptor(SearchProviderService *service)
    : QDBusAbstractAdaptor(service)
    , service_(service)
{
}

QStringList GnomeSearchAdaptor::GetInitialResultSet(const QStringList &terms)
{
    service_->touch();
    return service_->search().initialResultSet(terms);
}

QStringList GnomeSearchAdaptor::GetSubsearchResultSet(const QStringList &previous_results, const QStringList &terms)
{
    service_->touch();
    return service_->search().subsearchResultSet(previous_results, terms);
}

QList<QVariantMap> GnomeSearchAdaptor::GetResultMetas(const QStringList &identifiers)
{
    service_->touch();
    return service_->search().resultMetas(identifiers);
}

void GnomeSearchAdaptor::ActivateResult(const QString &identifier, const QStringList &, uint)
{
    service_->touch();
    // The terms and timestamp are not used; the id alone decides what opens.
    service_->search().activateResult(identifier);
}

void GnomeSearchAdaptor::LaunchSearch(const QStringList &terms, uint)
{
    service_->touch();
    service_->search().launchSearch(terms);
}

KRunnerAdaptor::KRunnerAdaptor(SearchProviderService *service)
    : QDBusAbstractAdaptor(service)
    , service_(service)
{
}

RemoteActions KRunnerAdaptor::Actions()
{
    service_->touch();
    // Texts are translated under the "KRunnerAdaptor" context.
    const auto tr = [](const char *text) { return QCoreApplication::translate("KRunnerAdaptor", text); };
    return {{DesktopSearch::kOpenAction, tr("Open record"), QStringLiteral("document-open")},
            {DesktopSearch::kEmailAction, tr("Send email"), QStringLiteral("mail-message-new")},
            {DesktopSearch::kCopyEmailAction, tr("Copy email"), QStringLiteral("edit-copy")}};
}

RemoteMatches KRunnerAdaptor::Match(const QString &query)
{
    service_->touch();
    // "  ann  lee" splits into ["ann", "lee"]; empty pieces are skipped.
    const std::vector<DesktopHit> hits =
        service_->search().find(query.split(u' ', Qt::SkipEmptyParts), DesktopSearch::kMaxResults);
    RemoteMatches matches;
    for (size_t i = 0; i < hits.size(); ++i) {
        RemoteMatch m;
        m.id = hits[i].id;
        m.text = hits[i].text;
        m.iconName = QStringLiteral("app.dirkwell.Dirkwell");
        m.type = kPossibleMatch;
        // The search's own order, from 1 down in even steps.
        m.relevance = 1.0 - double(i) / double(DesktopSearch::kMaxResults);
        // The row role is shown under the match text.
        m.properties.insert(QStringLiteral("subtext"), hits[i].role);
        matches << m;
    }
    return matches;
}

void KRunnerAdaptor::Run(const QString &matchId, const QString &actionId)
{
    service_->touch();
    service_->search().run(matchId, actionId);
}

void KRunnerAdaptor::Teardown()
{
    // Teardown counts as activity too and restarts the idle countdown.
    service_->touch();
    // The session ended: nothing read for it stays in memory.
    service_->search().close();
}

} // namespace dw::find
