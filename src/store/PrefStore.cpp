#include "store/PrefStore.h"

#include "base/ErrorReporting.h"
#include "base/Errors.h"
#include "store/Database.h"

#include <algorithm>
#include <utility>

namespace dw {

const QString PrefStore::kSelect = QStringLiteral("SELECT * FROM Preferences WHERE Key = ?;");
const QString PrefStore::kReplace = QStringLiteral("REPLACE INTO Preferences ('Key','Value') VALUES ( ?, ? );");
const QString PrefStore::kExists = QStringLiteral("SELECT id FROM Preferences WHERE Key = ?;");

bool isTrue(const QString &value)
{
    return value.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0;
}

void PrefStore::announce(const QString &key, const QString &value)
{
    Q_EMIT notifier_.changed(key, value);
}

void PrefStore::revert(const QString &key, const QString &value)
{
    announce(key, value);
    Q_EMIT notifier_.reverted(key, value);
}

void PrefStore::settleAnnounced()
{
    // A handed-over write that never reached the file reads as the file's
    // value again: whoever followed the announcement learns so.
    const QList<QPair<QString, QString>> announced = std::exchange(announcedDetoured_, {});
    for (const auto &[key, value] : announced) {
        const std::optional<QString> now = tryGet(key);
        if (now && *now != value)
            revert(key, now->isNull() ? QString(QLatin1String("")) : *now);
    }
}

void PrefStore::detourWrites(WriteDetour write)
{
    detour_ = std::move(write);
    detoured_.clear();
    settleAnnounced();
}

void PrefStore::forgetDetoured(const QString &key)
{
    detoured_.remove(key);
    const auto it = std::find_if(announcedDetoured_.begin(), announcedDetoured_.end(),
                                 [&key](const auto &kv) { return kv.first == key; });
    if (it == announcedDetoured_.end())
        return;
    // Unreadable now: settled when the detour ends instead.
    const std::optional<QString> now = tryGet(key);
    if (!now)
        return;
    const QString announced = it->second;
    announcedDetoured_.erase(it);
    if (*now != announced)
        revert(key, now->isNull() ? QString(QLatin1String("")) : *now);
}

void PrefStore::endDetour()
{
    detour_ = nullptr;
    detoured_.clear();
    settleAnnounced();
}

std::optional<QString> PrefStore::tryGet(const QString &key)
{
    if (const auto it = detoured_.constFind(key); it != detoured_.constEnd())
        return *it;
    try {
        Statement st = db_.prepare(kSelect);
        st.bind(1, key);
        if (st.step())
            return st.text(QStringLiteral("Value"));
        return QString();
    } catch (const DatabaseException &) {
        return std::nullopt;
    }
}

QString PrefStore::getPref(const QString &key)
{
    if (const auto it = detoured_.constFind(key); it != detoured_.constEnd())
        return *it;
    try {
        Statement st = db_.prepare(kSelect);
        st.bind(1, key);
        if (st.step()) {
            const QString v = st.text(QStringLiteral("Value"));
            // Callers treat the value as text; a NULL reads as empty.
            return v.isNull() ? QString(QLatin1String("")) : v;
        }
    } catch (const DatabaseException &e) {
        reportError(e, QStringLiteral("App.GetPref"));
    }
    return QString(QLatin1String(""));
}

void PrefStore::setPref(const QString &key, const QString &value)
{
    // An absent value is stored as empty text, never as NULL.
    const QString stored = value.isNull() ? QString(QLatin1String("")) : value;
    // Unknown counts as changed: better one announcement too many. While
    // detoured the file may be locked by the refresh, so only what was
    // handed over is compared.
    std::optional<QString> before;
    if (!detour_)
        before = tryGet(key);
    else if (const auto it = detoured_.constFind(key); it != detoured_.constEnd())
        before = *it;
    const bool changes = !before || *before != stored;
    if (detour_) {
        detoured_.insert(key, stored);
        detour_(key, stored);
        // Reads answer from the handed-over value from here on.
        if (changes) {
            announcedDetoured_.removeIf([&key](const auto &kv) { return kv.first == key; });
            announcedDetoured_.append({key, stored});
            announce(key, stored);
        }
        return;
    }
    try {
        db_.execute(kReplace, {key, stored});
    } catch (const DatabaseException &e) {
        reportError(e, QStringLiteral("App.SetPref"));
        return;
    }
    if (changes)
        announce(key, stored);
}

void PrefStore::checkPref(const QString &key, const QString &defaultValue)
{
    try {
        Statement st = db_.prepare(kExists);
        st.bind(1, key);
        const bool found = st.step();
        st.reset();
        if (!found) {
            db_.execute(kReplace, {key, defaultValue.isNull() ? QString(QLatin1String("")) : defaultValue});
            // A missing key read as empty until now.
            if (!defaultValue.isEmpty())
                announce(key, defaultValue);
        }
    } catch (const DatabaseException &e) {
        // The statement that failed: the look-up or the insert.
        reportError(e, QStringLiteral("App.CheckPref"));
    }
}

QList<QPair<QString, QString>> PrefStore::defaults(bool newFile)
{
    const QString empty(QLatin1String(""));
    QList<QPair<QString, QString>> d = {
        {QStringLiteral("short_code"), empty},
        {QStringLiteral("api_username"), empty},
        {QStringLiteral("api_token"), empty},
        {QStringLiteral("save_api_token"), QStringLiteral("False")},
        {QStringLiteral("last_data_cache_timestamp"), QStringLiteral("Never")},
        {QStringLiteral("fac_staff_api_roles"), QStringLiteral("1,2")},
        {QStringLiteral("student_options"), QStringLiteral("2")},
    };
    // The two alumni keys follow the student options in a new file.
    const QList<QPair<QString, QString>> alumni = {
        {QStringLiteral("alumni_options"), QStringLiteral("0")},
        {QStringLiteral("alumni_grad_year"), empty},
    };
    if (newFile)
        d += alumni;
    d += {
        {QStringLiteral("parent_options"), QStringLiteral("1")},
        {QStringLiteral("portal_sufixes"), empty},
    };
    if (!newFile)
        d += alumni;
    d += {
        {QStringLiteral("eula_accept"), QStringLiteral("False")},
        {QStringLiteral("send_usage_info"), empty},
        {QStringLiteral("error_reporting"), QStringLiteral("True")},
        {QStringLiteral("setup_done"), newFile ? QStringLiteral("False") : QStringLiteral("True")},
        {QStringLiteral("username"), QStringLiteral("username")},
        {QStringLiteral("update_notifications"), QStringLiteral("True")},
        {QStringLiteral("append_domain_username_facstaff"), empty},
        {QStringLiteral("append_domain_username_students"), empty},
        {QStringLiteral("append_domain_username_parents"), empty},
        // Matching that ignores accents, letter case beyond ASCII and word order.
        {QStringLiteral("forgiving_search"), QStringLiteral("False")},
        // Hours between automatic refreshes; "0": none.
        {QStringLiteral("auto_refresh_hours"), QStringLiteral("0")},
    };
    return d;
}

} // namespace dw
