#pragma once

#include "app/App.h"
#include "search/SearchEngine.h"
#include "store/CacheGeneration.h"
#include "store/Database.h"
#include "store/DirectoryTag.h"
#include "support/TestUtil.h"
#include "support/Window1Probe.h"
#include "ui/main/ResultsModel.h"
#include "ui/main/Window1.h"

#include <QCryptographicHash>
#include <QLineEdit>
#include <QString>
#include <QStringList>
#include <QtTest>

// Helpers shared by the reliability suites; each suite owns its App.
namespace reliability {

inline const QString kUser = QStringLiteral("api_user");
// Long enough that "user:token" passes 57 bytes, where MIME encoders wrap.
inline const QString kToken = QStringLiteral("Rel1ab-TOKEN-7f3c9a2e-51b8-4d7e-9c0f-ZZsecretZZ-quux");
inline const QString kLocation = QStringLiteral("APIContainerControl.CallAPItoCache");
inline const QString kNetworkMessage =
    QStringLiteral("Error conecting to 127.0.0.1. Please contact Veracross support.");
inline const QString kRefusedMessage = QStringLiteral("Invalid API username or token. Please confirm these values.");

inline const QStringList kTables = {QStringLiteral("people"), QStringLiteral("courses"), QStringLiteral("classes")};

// Endpoint of each entity under the preferences setRefreshPrefs writes.
inline QString endpointOf(const QString &entity)
{
    if (entity == QLatin1String("facstaff"))
        return QStringLiteral("facstaff.json?roles=1,2&count=1000");
    if (entity == QLatin1String("students"))
        return QStringLiteral("students.json?option=2&count=1000");
    if (entity == QLatin1String("parents"))
        return QStringLiteral("parents.json?option=1&count=1000");
    if (entity == QLatin1String("alumni"))
        return QStringLiteral("alumni.json?option=0&count=1000");
    return entity + QStringLiteral(".json?&count=1000");
}


// Types `text` into the main window's search field and waits for its
// answer (the timeout is a ceiling, not a figure); the field is emptied
// again. -1 when no answer came.
inline int searchHits(Window1 &w, const QString &text)
{
    probe(w).SearchComboBox->setText(text);
    const bool answered = QTest::qWaitFor([&w] { return !w.isSearchPending(); }, 60000);
    const int n = answered ? probe(w).Listbox1Model->size() : -1;
    probe(w).SearchComboBox->clear();
    return n;
}

// Outside ctest nothing sets the test addresses; the main window's update
// check must still never leave this machine.
inline void keepNetworkLocal()
{
    for (const char *name : {"DIRKWELL_UPDATE_URL", "DIRKWELL_API_URL"}) {
        if (qEnvironmentVariableIsEmpty(name))
            qputenv(name, "https://127.0.0.1:9");
    }
}

using testutil::trustCertificate;

// Preferences of a set-up installation that refreshes all six entities.
inline void setRefreshPrefs(const QString &token = kToken)
{
    App().SetPref(QStringLiteral("eula_accept"), QStringLiteral("True"));
    App().SetPref(QStringLiteral("setup_done"), QStringLiteral("True"));
    App().SetPref(QStringLiteral("error_reporting"), QStringLiteral("True"));
    App().SetPref(QStringLiteral("short_code"), QStringLiteral("demo"));
    App().SetPref(QStringLiteral("api_username"), kUser);
    App().SetPref(QStringLiteral("save_api_token"), QStringLiteral("True"));
    App().SetPref(QStringLiteral("api_token"), token);
    App().SetPref(QStringLiteral("fac_staff_api_roles"), QStringLiteral("1,2"));
    App().SetPref(QStringLiteral("student_options"), QStringLiteral("2"));
    App().SetPref(QStringLiteral("parent_options"), QStringLiteral("1"));
    App().SetPref(QStringLiteral("alumni_options"), QStringLiteral("1"));
    App().SetPref(QStringLiteral("alumni_grad_year"), QString());
}

inline int rowCount(const QString &table)
{
    dw::Statement st = App().DB.prepare(QStringLiteral("SELECT count(*) FROM ") + table);
    st.step();
    return st.text(0).toInt();
}

// Every row of the three cached tables, NULLs told from empty text, folded
// into one hash: any change to the cache changes it.
inline QByteArray cacheDigest()
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QString &table : kTables) {
        hash.addData(table.toUtf8());
        dw::Statement st = App().DB.prepare(QStringLiteral("SELECT * FROM %1 ORDER BY id").arg(table));
        while (st.step()) {
            for (int i = 0; i < st.columnCount(); ++i) {
                hash.addData(st.isNull(i) ? QByteArrayView("\x01N") : QByteArrayView("\x01T"));
                hash.addData(st.text(i).toUtf8());
            }
            hash.addData(QByteArrayView("\x02"));
        }
    }
    return hash.result().toHex();
}

// Copies of the cached tables in the connection's temporary schema, so a
// case can start from the same cache without fetching it again.
inline void keepCacheAside()
{
    for (const QString &table : kTables) {
        App().DB.execute(QStringLiteral("DROP TABLE IF EXISTS temp.kept_%1").arg(table));
        App().DB.execute(QStringLiteral("CREATE TEMP TABLE kept_%1 AS SELECT * FROM main.%1").arg(table));
    }
}

inline void restoreCache()
{
    for (const QString &table : kTables) {
        App().DB.execute(QStringLiteral("DELETE FROM main.%1").arg(table));
        App().DB.execute(QStringLiteral("INSERT INTO main.%1 SELECT * FROM temp.kept_%1").arg(table));
    }
    // Rows written here, as any writer of them, get a new tag.
    dw::writeDirectoryTag(App().DB);
    dw::bumpCacheGeneration();
}

} // namespace reliability
