// Finding a record from outside the window, with an encrypted cache of N
// people:
//   cold           `dirkwell --find smith` as a new process (the file in the
//                  page cache), start to exit
//   provider-warm  one GetInitialResultSet of a running search provider,
//                  over D-Bus, after its first query
// The provider case needs a session bus whose activation finds the build
// tree's service file: bench/run runs this under dbus-run-session with
// XDG_DATA_DIRS=<build>/share.
//
//   bench_find [people] [runs]
// prints
//   name=find n=<people> case=cold median_ms=<x> p95_ms=<y>
//   name=find n=<people> case=provider-warm median_ms=<x> p95_ms=<y>
#include "BuildConfig.h"
#include "find/provider/SearchProviderService.h"
#include "search/SnapshotStore.h"
#include "store/Database.h"
#include "store/DirectoryTag.h"
#include "store/Names.h"
#include "store/Schema.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

void prepare(const QString &root, int people)
{
    QDir().mkpath(dw::dataFolderIn(root));
    dw::Database db;
    db.setFile(dw::databaseFileIn(dw::dataFolderIn(root)));
    db.setKey(QByteArray::fromBase64(QByteArray(dw::config::kDbKeyBase64)));
    if (!db.createFile())
        qFatal("cannot create the bench database");
    db.execute(dw::schemaScript());
    dw::Transaction tx(db);
    dw::Statement ins = db.prepare(QStringLiteral(
        "INSERT INTO people (person_pk, first_name, last_name, preferred_name, username, email_1, current_grade, "
        "role, display_string) VALUES (?, ?, ?, '', ?, ?, ?, ?, ?)"));
    static const char *const roles[] = {"facstaff", "students", "parents", "alumni"};
    for (int i = 0; i < people; ++i) {
        const QString first = QStringLiteral("First%1").arg(i % 977);
        // About one person in forty is a Smith of some kind.
        const QString last =
            i % 40 == 0 ? QStringLiteral("Smith%1").arg(i % 7) : QStringLiteral("Last%1").arg(i % 1931);
        const QString email = QStringLiteral("p%1@example.org").arg(i);
        const QString role = QString::fromLatin1(roles[i % 4]);
        const QString grade =
            role == QLatin1String("students") ? QStringLiteral("Grade %1").arg(i % 12 + 1) : QString();
        ins.bind(1, QString::number(100000 + i)).bind(2, first).bind(3, last).bind(4, QStringLiteral("u%1").arg(i));
        ins.bind(5, email).bind(6, grade).bind(7, role);
        ins.bind(8, first + u' ' + last + QStringLiteral(" (") + email + QStringLiteral(") (") + grade + u')');
        ins.step();
        ins.reset();
    }
    dw::writeDirectoryTag(db);
    tx.commit();
    // As a refresh leaves it: the search snapshot saved beside the rows.
    dw::search::saveSnapshot(db);
}

void print(const char *name, int people, const char *kase, std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    const double median = ms[ms.size() / 2];
    const double p95 = ms[std::min(ms.size() - 1, size_t(double(ms.size()) * 0.95))];
    std::printf("name=%s n=%d case=%s median_ms=%.2f p95_ms=%.2f runs=%zu\n", name, people, kase, median, p95,
                ms.size());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int people = argc > 1 ? atoi(argv[1]) : 100000;
    const int runs = argc > 2 ? atoi(argv[2]) : 15;
    QTemporaryDir root;
    prepare(root.path(), people);

    // A terminal without a keyring: the file is under the built-in key.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), root.path());
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    std::vector<double> cold;
    for (int i = 0; i < runs + 1; ++i) {
        QProcess p;
        p.setProcessEnvironment(env);
        QElapsedTimer t;
        t.start();
        p.start(QStringLiteral(DW_DIRKWELL_BIN), {QStringLiteral("--find"), QStringLiteral("smith")});
        if (!p.waitForFinished(120000) || p.exitCode() != 0)
            qFatal("dirkwell --find failed: %s", p.readAllStandardError().constData());
        // The first run only brings the file into the page cache.
        if (i > 0)
            cold.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    print("find", people, "cold", cold);

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "no session bus: provider-warm skipped\n");
        return 0;
    }
    dw::find::registerProviderTypes();
    QDBusInterface daemon(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                          QStringLiteral("org.freedesktop.DBus"), bus);
    const QMap<QString, QString> activation = {{QStringLiteral("XDG_DATA_HOME"), root.path()}};
    daemon.call(QStringLiteral("UpdateActivationEnvironment"), QVariant::fromValue(activation));
    QDBusInterface provider(dw::find::kProviderBusName, dw::find::kProviderObjectPath,
                            QStringLiteral("org.gnome.Shell.SearchProvider2"), bus);
    provider.setTimeout(120000);
    const QStringList words = {QStringLiteral("smith"),  QStringLiteral("sm"),   QStringLiteral("first12"),
                               QStringLiteral("last19"), QStringLiteral("p123"), QStringLiteral("zqx")};
    // Started by D-Bus and loaded by its first query.
    QDBusReply<QStringList> first = provider.call(QStringLiteral("GetInitialResultSet"), QStringList{words[0]});
    if (!first.isValid() || first.value().isEmpty())
        qFatal("the provider did not answer: %s", qPrintable(first.error().message()));
    std::vector<double> warm;
    for (int i = 0; i < runs * int(words.size()); ++i) {
        QElapsedTimer t;
        t.start();
        QDBusReply<QStringList> ids =
            provider.call(QStringLiteral("GetInitialResultSet"), QStringList{words[i % words.size()]});
        warm.push_back(double(t.nsecsElapsed()) / 1e6);
        if (!ids.isValid())
            qFatal("the provider failed: %s", qPrintable(ids.error().message()));
    }
    print("find", people, "provider-warm", warm);
    return 0;
}
