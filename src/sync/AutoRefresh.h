#pragma once

#include "sync/CacheRefresh.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <functional>

class QTimer;

namespace dw {

class PrefStore;
struct RefreshSettings;

// The automatic refresh: the same refresh as the Update button's, started
// in the background once the period the user chose (`auto_refresh_hours`)
// has passed since the last completed one. Off unless the user chose a
// period, the API token is saved and the first-run setup is done.
//
// Due times are wall-clock times, checked on a short tick: a monotonic
// clock stands still while the machine sleeps, so a refresh overdue after a
// wake starts at the next tick, once. A clock set back never leaves a wait
// longer than its own length from now.
class AutoRefresh : public QObject {
    Q_OBJECT
public:
    static const QString kHoursKey;   // auto_refresh_hours
    static const QString kLastUtcKey; // last_data_cache_utc, written with the rows
    static const char kSecondsEnv[];  // DIRKWELL_AUTO_REFRESH_SECONDS
    static constexpr qint64 kFirstRetryMs = 5 * 60 * 1000;
    static constexpr qint64 kIdleMs = 3000;

    AutoRefresh(CacheRefresh &refresh, PrefStore &prefs, QObject *parent = nullptr);

    // The period in milliseconds for these texts of the preference and the
    // environment setting; 0: no automatic refresh. The setting shortens a
    // period the user chose and never turns the refresh on.
    static qint64 periodMs(const QString &hours, const QByteArray &seconds);
    qint64 periodMs() const;

    // Starts the tick. Nothing starts before setReady(true).
    void start();
    // The window's first search load has finished; nothing starts before.
    void setReady(bool ready);
    bool ready() const { return ready_; }
    // The user pressed a key or a button: a refresh waits for a moment of
    // idleness after it.
    void noteActivity();
    // Whether a refresh would get in the way now (a box or a menu open).
    void setInTheWay(std::function<bool()> inTheWay) { inTheWay_ = std::move(inTheWay); }

    // Checks the clock; starts a refresh when one is due. The timer calls it.
    void tick();

    // When the next refresh is due (the last success plus the period, or
    // the retry time after a failure); invalid while none is scheduled.
    QDateTime dueAt() const;
    // Refused credentials or a directory kept: nothing starts until the
    // credentials change or the user refreshes.
    bool paused() const { return pausedByRefusal_ || pausedByKeep_; }
    int failures() const { return failures_; }

    // Tests of the schedule see the start instead of a refresh.
    void setStarterForTesting(std::function<void(const RefreshSettings &)> starter) { starter_ = std::move(starter); }
    // What the refresh said when it ended, as finished() hands it on.
    void refreshFinished(CacheRefresh::Outcome outcome);

Q_SIGNALS:
    // A background refresh is about to start.
    void starting();

private:
    void preferenceChanged(const QString &key);
    void restartTimer();
    bool enabled(qint64 period) const;
    void readLastSuccess();
    QDateTime lastSuccess() const;
    QString timeText(const QDateTime &when) const;
    void setNote(const QString &line, const QString &detail);

    CacheRefresh &refresh_;
    PrefStore &prefs_;
    QTimer *timer_ = nullptr;
    std::function<void(const RefreshSettings &)> starter_;
    std::function<bool()> inTheWay_;
    bool ready_ = false;
    qint64 lastActivityMs_ = 0;
    bool activitySeen_ = false;

    // The stored time of the last completed refresh as last read, and the
    // time the period counts from: that time, or now when the clock was set
    // back before it.
    QString lastStored_;
    QDateTime anchor_;
    int failures_ = 0;
    QDateTime retryAt_;
    bool startedHere_ = false;
    bool pausedByRefusal_ = false;
    bool pausedByKeep_ = false;
};

} // namespace dw
