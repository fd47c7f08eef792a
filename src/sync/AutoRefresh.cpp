#include "sync/AutoRefresh.h"

#include "base/Platform.h"
#include "store/PrefNotifier.h"
#include "store/PrefStore.h"
#include "sync/RefreshPlan.h"
#include "sync/RefreshTime.h"

#include <QTimer>
#include <algorithm>

namespace dw {

const QString AutoRefresh::kHoursKey = QStringLiteral("auto_refresh_hours");
const QString AutoRefresh::kLastUtcKey = QStringLiteral("last_data_cache_utc");
const char AutoRefresh::kSecondsEnv[] = "DIRKWELL_AUTO_REFRESH_SECONDS";

namespace {

// The longest period anyone could mean: a year.
constexpr qint64 kMaxHours = 24 * 366;
// How often the wall clock is looked at, at most.
constexpr qint64 kTickMs = 30000;

// 5 minutes after the first failure, then twice as long each time, never
// longer than the period itself.
qint64 retryWaitMs(int failures, qint64 period)
{
    return std::min(AutoRefresh::kFirstRetryMs << std::clamp(failures - 1, 0, 20), std::max<qint64>(period, 1000));
}

bool isCredential(const QString &key)
{
    return key == QLatin1String("short_code") || key == QLatin1String("api_username") ||
           key == QLatin1String("api_token") || key == QLatin1String("save_api_token");
}

} // namespace

AutoRefresh::AutoRefresh(CacheRefresh &refresh, PrefStore &prefs, QObject *parent)
    : QObject(parent)
    , refresh_(refresh)
    , prefs_(prefs)
    , timer_(new QTimer(this))
    , starter_([this](const RefreshSettings &settings) { refresh_.runInBackground(settings); })
{
    connect(timer_, &QTimer::timeout, this, &AutoRefresh::tick);
    connect(&refresh_, &CacheRefresh::finished, this, &AutoRefresh::refreshFinished);
    connect(&prefs_.notifier(), &PrefNotifier::changed, this,
            [this](const QString &key, const QString &) { preferenceChanged(key); });
}

qint64 AutoRefresh::periodMs(const QString &hours, const QByteArray &seconds)
{
    bool ok = false;
    const qint64 h = hours.trimmed().toLongLong(&ok);
    if (!ok || h <= 0)
        return 0;
    qint64 ms = std::min(h, kMaxHours) * 3600 * 1000;
    // For trying it by hand: a shorter wait for the period chosen.
    const qint64 s = seconds.trimmed().toLongLong(&ok);
    if (ok && s > 0)
        ms = std::min(ms, s * 1000);
    return ms;
}

qint64 AutoRefresh::periodMs() const
{
    return periodMs(prefs_.tryGet(kHoursKey).value_or(QString()), qgetenv(kSecondsEnv));
}

void AutoRefresh::start()
{
    restartTimer();
}

void AutoRefresh::restartTimer()
{
    // A short period (set through the environment) is looked at more often.
    const qint64 period = periodMs();
    const qint64 interval = period > 0 ? std::clamp<qint64>(period / 10, 250, kTickMs) : kTickMs;
    timer_->start(int(interval));
}

void AutoRefresh::noteActivity()
{
    lastActivityMs_ = platform().monotonicMs();
    activitySeen_ = true;
}

void AutoRefresh::setReady(bool ready)
{
    // The moment of idleness counts from the end of the first load.
    if (ready && !ready_)
        noteActivity();
    ready_ = ready;
}

bool AutoRefresh::enabled(qint64 period) const
{
    // Read without reports: a file closed under the tick says nothing.
    return period > 0 && !paused() && isTrue(prefs_.tryGet(QStringLiteral("setup_done")).value_or(QString())) &&
           isTrue(prefs_.tryGet(QStringLiteral("save_api_token")).value_or(QString()));
}

void AutoRefresh::readLastSuccess()
{
    const std::optional<QString> stored = prefs_.tryGet(kLastUtcKey);
    if (stored && *stored != lastStored_) {
        lastStored_ = *stored;
        anchor_ = lastSuccess();
    }
}

QDateTime AutoRefresh::lastSuccess() const
{
    QDateTime when = QDateTime::fromString(lastStored_, Qt::ISODate);
    return when.isValid() ? when.toUTC() : QDateTime();
}

QDateTime AutoRefresh::dueAt() const
{
    const qint64 period = periodMs();
    if (period <= 0 || paused())
        return {};
    if (failures_ > 0)
        return retryAt_;
    return anchor_.isValid() ? anchor_.addMSecs(period) : QDateTime();
}

void AutoRefresh::tick()
{
    if (refresh_.running() || startedHere_)
        return;
    const QDateTime now = platform().now().toUTC();
    readLastSuccess();
    // A clock set back: the period counts from now rather than from a time
    // still to come, and a retry waits no longer than its own interval.
    if (anchor_.isValid() && anchor_ > now)
        anchor_ = now;
    const qint64 period = periodMs();
    if (!enabled(period))
        return;
    if (failures_ > 0) {
        const qint64 backoff = retryWaitMs(failures_, period);
        if (now.msecsTo(retryAt_) > backoff)
            retryAt_ = now.addMSecs(backoff);
    }

    // Never refreshed (or by a version that did not note the time): now.
    const QDateTime due = dueAt();
    if (due.isValid() && now < due)
        return;
    if (!ready_ || (activitySeen_ && platform().monotonicMs() - lastActivityMs_ < kIdleMs))
        return;
    if (inTheWay_ && inTheWay_())
        return;
    const RefreshSettings settings =
        readRefreshSettings(prefs_, prefs_.tryGet(QStringLiteral("api_token")).value_or(QString()));
    if (!hasAllRequiredPrefs(settings))
        return;
    startedHere_ = true;
    Q_EMIT starting();
    starter_(settings);
}

QString AutoRefresh::timeText(const QDateTime &when) const
{
    return formatRefreshTime(when.toLocalTime());
}

void AutoRefresh::setNote(const QString &line, const QString &detail)
{
    refresh_.setStatusNote(line, detail);
}

void AutoRefresh::refreshFinished(CacheRefresh::Outcome outcome)
{
    using Outcome = CacheRefresh::Outcome;
    const bool ours = std::exchange(startedHere_, false);
    const QDateTime now = platform().now().toUTC();
    if (!ours) {
        // The user's refresh: one that completed shows the credentials and
        // the server are fine again; one refused pauses the schedule too.
        if (outcome == Outcome::Completed) {
            readLastSuccess();
            failures_ = 0;
            pausedByRefusal_ = false;
            pausedByKeep_ = false;
        } else if (outcome == Outcome::Refused) {
            pausedByRefusal_ = true;
        }
        return;
    }
    switch (outcome) {
    case Outcome::Completed:
        readLastSuccess();
        failures_ = 0;
        break;
    case Outcome::Failed:
    case Outcome::NotStarted: {
        ++failures_;
        retryAt_ = now.addMSecs(retryWaitMs(failures_, periodMs()));
        // The line itself is the refresh's: the last time, marked failed.
        setNote(QString(), tr("The automatic refresh at %1 failed: %2 The cached data was kept. Next try at %3.")
                               .arg(timeText(now), refresh_.lastFailureText().trimmed(), timeText(retryAt_)));
        break;
    }
    case Outcome::Refused:
        pausedByRefusal_ = true;
        setNote(tr("Automatic refresh stopped: login refused"),
                tr("At %1 the Veracross API refused the API username or token. The cached data was kept. The "
                   "automatic refresh waits until the credentials are changed in Preferences.")
                    .arg(timeText(now)));
        break;
    case Outcome::Kept:
        pausedByKeep_ = true;
        setNote(tr("Automatic refresh kept the old data"),
                tr("At %1 the Veracross API sent far fewer people than are cached. The cached data was kept; "
                   "press \"Update Cached Data\" in Preferences to choose which to keep.")
                    .arg(timeText(now)));
        break;
    case Outcome::Cancelled:
        // Stopped in Preferences: the next one waits a whole period.
        anchor_ = now;
        setNote(QString(),
                tr("The automatic refresh at %1 was canceled; the cached data was kept.").arg(timeText(now)));
        break;
    default: break;
    }
}

void AutoRefresh::preferenceChanged(const QString &key)
{
    if (key == kHoursKey) {
        if (timer_->isActive())
            restartTimer();
        return;
    }
    if (!isCredential(key) || !pausedByRefusal_)
        return;
    // New credentials may well be accepted: the schedule goes on.
    pausedByRefusal_ = false;
    failures_ = 0;
    refresh_.clearStatusNote();
}

} // namespace dw
