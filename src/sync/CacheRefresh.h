#pragma once

#include <QObject>
#include <QString>

namespace dw {

// What the credentials panels show of a refresh. Kept here rather than in a
// panel, because a panel may be closed (and destroyed) while the refresh
// waits on the network, and a newly opened one must pick the state up.
struct RefreshView {
    QString dataCacheText;
    QString recordCountText;
    QString cancelText;
    bool busy = false; // progress bar and busy wheel shown
    int progressValue = 0;
    int progressMaximum = 0;
    bool updateEnabled = true;
};

// The cache refresh: fetches every entity page by page through the main
// window's connection and imports it, all inside one transaction, so a
// failure leaves the previous cache as it was. One object for the whole
// run of the application; the panels observe it.
class CacheRefresh : public QObject {
    Q_OBJECT
public:
    enum class Outcome { None, NotStarted, Completed, Cancelled, Refused, Failed, Interrupted };
    Q_ENUM(Outcome)

    static CacheRefresh &instance();

    // The whole refresh; returns when it has ended one way or another.
    void run();
    // Empties the cache and puts the panels and the main window back to
    // their state without a cache.
    void userCancels();

    bool running() const { return running_; }
    const RefreshView &view() const { return view_; }
    Outcome lastOutcome() const { return outcome_; }

    // The per-request time-out; only tests shorten it.
    void setTransferTimeoutForTesting(int ms) { timeoutMs_ = ms; }
    int transferTimeout() const { return timeoutMs_; }

    static const QString kLocation;

Q_SIGNALS:
    void viewChanged();
    void finished(dw::CacheRefresh::Outcome outcome);

private:
    explicit CacheRefresh(QObject *parent);

    Outcome refresh();
    void setIdleView();
    void publish();

    bool running_ = false;
    RefreshView view_;
    Outcome outcome_ = Outcome::None;
    int timeoutMs_;
};

} // namespace dw
