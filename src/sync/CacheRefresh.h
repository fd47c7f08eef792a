#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>

class QNetworkAccessManager;

namespace dw {

class Database;
class Error;
class PrefStore;
struct RefreshSettings;

// What the credentials panels show of a refresh. Kept here rather than in a
// panel, because a panel may be closed (and destroyed) while the refresh
// waits on the network, and a newly opened one must pick the state up.
struct RefreshView {
    QString dataCacheText;
    // More about that line, for its tooltip and screen readers: why the
    // last automatic refresh ended as it did, and when. Empty otherwise.
    QString dataCacheDetail;
    // Empty once a refresh has ended without learning how many people are
    // cached (it never reached the file): the windows count them themselves.
    QString recordCountText;
    QString cancelText;
    bool busy = false; // progress bar and busy wheel shown
    int progressValue = 0;
    int progressMaximum = 0;
    bool updateEnabled = true;
};

// What a refresh works with: the file (the window's connection, whose file
// and key its writer opens), the preferences (written through the writer
// while its transaction holds the file) and the network connection it
// fetches through.
struct RefreshContext {
    Database *db = nullptr;
    PrefStore *prefs = nullptr;
    QPointer<QNetworkAccessManager> network;
};

// The cache refresh: fetches every entity through the connection it is
// given, several pages side by side, and imports them in page order into
// the cache tables inside one transaction of its writer's connection,
// committed at the end. Until then the window reads the previous cache;
// a failure, a refusal or a cancel rolls back to it. It knows no window:
// the panels and the main window follow it through its signals, and its
// failures go to the error reporting.
class CacheRefresh : public QObject {
    Q_OBJECT
public:
    // Kept: the user chose to keep a cache much larger than the new directory.
    enum class Outcome { None, NotStarted, Completed, Cancelled, Refused, Failed, Interrupted, Kept };
    Q_ENUM(Outcome)

    explicit CacheRefresh(QObject *parent = nullptr);

    // The application's refresh, which outlives every window that shows it.
    static CacheRefresh &instance();

    void setContext(const RefreshContext &context) { context_ = context; }
    const RefreshContext &context() const { return context_; }

    // The whole refresh with these settings (read when it was asked for);
    // returns when it has ended one way or another.
    void run(const RefreshSettings &settings);
    // The same refresh started by the schedule rather than the user: it asks
    // nothing and shows no box (a much smaller directory is kept, not
    // offered), ignores the Escape the windows note for the user's refresh,
    // and reports only faults of the program, not of the server or the
    // network. finished() says how it ended.
    void runInBackground(const RefreshSettings &settings);
    // Ends a background refresh in flight as stopForQuit() does: rolled back
    // without the user's "Canceled"; it ends as Cancelled.
    void cancelBackground();
    // Shows the panels and the main window that the refresh was cancelled;
    // the cache is the one from before the refresh.
    void userCancels();
    // Ends a refresh in flight because the program quits: rolled back as a
    // cancel is, but nothing is shown or asked. run() returns once the event
    // loop it waits in has been left.
    void stopForQuit();

    bool running() const { return running_; }
    // The refresh running now, or else the last one, was the schedule's.
    bool inBackground() const { return background_; }
    // What the user would have been told of the last failure (empty when
    // the last refresh did not fail, or failed without a text).
    const QString &lastFailureText() const { return lastFailure_; }
    // The automatic refresh's note on the "Last data cached" line: shown in
    // its place until a refresh starts or the note is cleared.
    void setStatusNote(const QString &line, const QString &detail);
    void clearStatusNote() { setStatusNote(QString(), QString()); }
    QString lastCachedDetail() const { return noteDetail_; }
    const RefreshView &view() const { return view_; }
    Outcome lastOutcome() const { return outcome_; }
    // Bytes of the page bodies the last refresh took.
    qint64 lastBodyBytes() const { return lastBodyBytes_; }

    // "Last data cached: " and what the panels and the main window show
    // there: the refresh in progress, or the time of the last completed
    // one, marked when a later refresh failed.
    QString lastCachedText() const;
    // People in the cache as the last refresh found or left it; -1 before
    // any refresh has reached the file.
    int cachedPeople() const { return cachedPeople_; }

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
    // Failures of the server or the network, not of the program.
    static bool isServerFailure(const QString &kind);

Q_SIGNALS:
    // Any of what view() holds changed.
    void viewChanged();
    void stateChanged(bool running);
    void progressChanged(int value, int maximum);
    // The panel's line: the entity loading, a wait, or the record count.
    void messageChanged(const QString &text);
    // The "Last data cached" line changed.
    void dataCacheTextChanged(const QString &text);
    // The cache holds `people` people: found when the refresh opened the
    // file, and again when it ended (the new directory, or the kept one).
    void peopleCounted(int people);
    // A completed refresh cached `people` people; `setupDone` as the
    // preference stood when it started.
    void completed(int people, bool setupDone);
    // Every refresh asked for ends with this, one that did not start too.
    void finished(dw::CacheRefresh::Outcome outcome);

private:
    class Run;
    friend class Run;

    void start(const RefreshSettings &settings);
    Outcome refresh(const RefreshSettings &settings);
    bool escapePressed() const;
    bool escapePressedWhileWaiting() const;
    // How a background refresh that did not complete is shown and reported.
    void backgroundEnded(Outcome outcome, const std::shared_ptr<const Error> &error, const QString &userMessage,
                         const QString &context);
    void setIdleView();
    void publish();
    void showIdle(bool failed);
    void countPeople(qint64 people);
    QString keptCountText() const;

    bool running_ = false;
    bool stopping_ = false;
    Outcome stopOutcome_ = Outcome::Interrupted;
    bool background_ = false;
    QString lastFailure_;
    QString note_;
    QString noteDetail_;
    Run *run_ = nullptr;
    RefreshView view_;
    RefreshView published_;
    Outcome outcome_ = Outcome::None;
    bool lastRunFailed_ = false;
    qint64 lastBodyBytes_ = 0;
    RefreshContext context_;
    int cachedPeople_ = -1;
    int timeoutMs_;
    // Measured at 100,000 people, 150 ms away: 2 pages 9.6 s, 4 5.9 s, 6 4.8 s.
    int window_ = 6;
    qint64 maxRecords_ = kMaxRecords;
    qint64 maxBodyBytes_ = kMaxBodyBytes;
    bool sideBySide_ = true;
};

} // namespace dw
