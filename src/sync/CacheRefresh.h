#pragma once

#include <QObject>
#include <QString>

class QLabel;

namespace dw {

// Sets the right-aligned "Last data cached" text of a panel or the main
// window. A text longer than its laid-out place (a long date with the
// failure mark) grows the label to the left, short of the text of its
// left-hand neighbour, rather than being cut off.
void showStatusText(QLabel *label, const QString &text, const QLabel *leftNeighbour);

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

// The cache refresh: fetches every entity through the main window's
// connection, several pages side by side, and imports them in page order
// into the cache tables inside one transaction of its writer's connection,
// committed at the end. Until then the window reads the previous cache;
// a failure, a refusal or a cancel rolls back to it. One object for the whole
// run of the application; the panels and the main window follow it
// through its signals.
class CacheRefresh : public QObject {
    Q_OBJECT
public:
    // Kept: the user chose to keep a cache much larger than the new directory.
    enum class Outcome { None, NotStarted, Completed, Cancelled, Refused, Failed, Interrupted, Kept };
    Q_ENUM(Outcome)

    static CacheRefresh &instance();

    // The whole refresh; returns when it has ended one way or another.
    void run();
    // Shows the panels and the main window that the refresh was cancelled;
    // the cache is the one from before the refresh.
    void userCancels();
    // Ends a refresh in flight because the program quits: rolled back as a
    // cancel is, but nothing is shown or asked. run() returns once the event
    // loop it waits in has been left.
    void stopForQuit();

    bool running() const { return running_; }
    const RefreshView &view() const { return view_; }
    Outcome lastOutcome() const { return outcome_; }

    // "Last data cached: " and what the panels and the main window show
    // there: the refresh in progress, or the time of the last completed
    // one, marked when a later refresh failed.
    QString lastCachedText() const;

    // The deadline of each request, from start to end; only tests shorten it.
    void setRequestTimeoutForTesting(int ms) { timeoutMs_ = ms; }
    int requestTimeout() const { return timeoutMs_; }
    // Later pages of one entity in flight at once; 1 with `sideBySide`
    // false fetches one page after another (the bench's baseline).
    void setWindow(int pages, bool sideBySide = true)
    {
        window_ = pages;
        sideBySide_ = sideBySide;
    }

    // One budget for a whole refresh: records of all entities, and bytes of
    // all page bodies. Only tests lower them.
    static constexpr qint64 kMaxRecords = 2000000;
    static constexpr qint64 kMaxBodyBytes = qint64(1) << 30;
    void setBoundsForTesting(qint64 records, qint64 bytes)
    {
        maxRecords_ = records;
        maxBodyBytes_ = bytes;
    }

    static const QString kLocation;

Q_SIGNALS:
    // Any of what view() holds changed.
    void viewChanged();
    void stateChanged(bool running);
    void progressChanged(int value, int maximum);
    // The panel's line: the entity loading, a wait, or the record count.
    void messageChanged(const QString &text);
    // A completed refresh cached `people` people; `setupDone` as the
    // preference stood when it started.
    void completed(int people, bool setupDone);
    void finished(dw::CacheRefresh::Outcome outcome);

private:
    class Run;
    friend class Run;
    explicit CacheRefresh(QObject *parent);

    Outcome refresh();
    void setIdleView();
    void publish();
    void showIdle(bool failed, int people);

    bool running_ = false;
    bool stopping_ = false;
    Run *run_ = nullptr;
    RefreshView view_;
    RefreshView published_;
    Outcome outcome_ = Outcome::None;
    bool lastRunFailed_ = false;
    int timeoutMs_;
    // Measured at 100,000 people, 150 ms away: 2 pages 9.6 s, 4 5.9 s, 6 4.8 s.
    int window_ = 6;
    qint64 maxRecords_ = kMaxRecords;
    qint64 maxBodyBytes_ = kMaxBodyBytes;
    bool sideBySide_ = true;
};

// The main window and the setup window follow the refresh: its state in the
// "Last data cached" line, the count and the search field once it has ended.
void followRefreshInWindows(CacheRefresh &refresh);

} // namespace dw
