#pragma once

#include "find/DesktopSearch.h"

#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QObject>
#include <QTimer>

namespace dw::find {

inline const QString kProviderBusName = QStringLiteral("app.dirkwell.Dirkwell.SearchProvider");
inline const QString kProviderObjectPath = QStringLiteral("/app/dirkwell/Dirkwell/SearchProvider");

// org.kde.krunner1's structures: a match (sssida{sv}) and an action (sss).
struct RemoteMatch {
    QString id, text, iconName;
    int type = 0;
    double relevance = 0;
    QVariantMap properties;
};
struct RemoteAction {
    QString id, text, iconName;
};
using RemoteMatches = QList<RemoteMatch>;
using RemoteActions = QList<RemoteAction>;

QDBusArgument &operator<<(QDBusArgument &arg, const RemoteMatch &m);
const QDBusArgument &operator>>(const QDBusArgument &arg, RemoteMatch &m);
QDBusArgument &operator<<(QDBusArgument &arg, const RemoteAction &a);
const QDBusArgument &operator>>(const QDBusArgument &arg, RemoteAction &a);

// Registers the types above and aa{sv}; without them the methods that
// use them silently drop out of the exported interfaces.
void registerProviderTypes();

// The one object both desktops talk to. Every call restarts the idle
// timer; when it runs out the program ends, and D-Bus starts it again
// for the next query.
class SearchProviderService : public QObject {
    Q_OBJECT
public:
    SearchProviderService(DesktopSearch::Environment environment, int idleMs, QObject *parent = nullptr);

    DesktopSearch &search() { return search_; }
    // Called at the start of every method.
    void touch();

Q_SIGNALS:
    void idle();

private:
    DesktopSearch search_;
    QTimer idle_;
};

class GnomeSearchAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.gnome.Shell.SearchProvider2")
public:
    explicit GnomeSearchAdaptor(SearchProviderService *service);

public Q_SLOTS:
    QStringList GetInitialResultSet(const QStringList &terms);
    QStringList GetSubsearchResultSet(const QStringList &previous_results, const QStringList &terms);
    QList<QVariantMap> GetResultMetas(const QStringList &identifiers);
    void ActivateResult(const QString &identifier, const QStringList &terms, uint timestamp);
    void LaunchSearch(const QStringList &terms, uint timestamp);

private:
    SearchProviderService *service_;
};

class KRunnerAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.krunner1")
public:
    explicit KRunnerAdaptor(SearchProviderService *service);

    // KRunner's match types: a possible match, ranked by relevance.
    static constexpr int kPossibleMatch = 20;

public Q_SLOTS:
    dw::find::RemoteActions Actions();
    dw::find::RemoteMatches Match(const QString &query);
    void Run(const QString &matchId, const QString &actionId);
    void Teardown();

private:
    SearchProviderService *service_;
};

} // namespace dw::find

Q_DECLARE_METATYPE(dw::find::RemoteMatch)
Q_DECLARE_METATYPE(dw::find::RemoteAction)
