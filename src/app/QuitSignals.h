#pragma once

#include <QList>
#include <QObject>

class QSocketNotifier;

namespace dw {

// SIGTERM, SIGINT and SIGHUP (the desktop session's end, a terminal's
// Ctrl+C or hang-up) turned into a quit on the event loop. The handlers only
// write the signal's number into a pipe; its read end wakes the loop. A
// signal ignored when the program started (nohup) stays ignored. Once one
// signal has arrived, the next one ends the process at once with the
// shell's status for it (128 + its number): a user who sends it twice does
// not want to wait for the orderly end.
//
// One object at a time; it puts the earlier handlers back when destroyed.
class QuitSignals : public QObject {
    Q_OBJECT
public:
    explicit QuitSignals(QObject *parent = nullptr);
    ~QuitSignals() override;
    QuitSignals(const QuitSignals &) = delete;
    QuitSignals &operator=(const QuitSignals &) = delete;

    // The signals this object took over; empty when the pipe could not be made.
    QList<int> handled() const { return handled_; }

    // For a process that goes on after a quit (the tests): the next signal
    // starts a quit again instead of ending the process.
    static void rearm();

Q_SIGNALS:
    // Emitted on the event loop, once per signal taken.
    void quitRequested(int signalNumber);

private:
    void readPipe();

    QList<int> handled_;
    QSocketNotifier *notifier_ = nullptr;
};

} // namespace dw
