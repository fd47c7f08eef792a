#include "app/QuitSignals.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace dw {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Read by the handlers: plain values a handler may touch.
int writeEnd = -1;
int readEnd = -1;
// Set by the first signal; lock-free, so two signals taken by two threads
// at once still count as two.
std::atomic_flag received = ATOMIC_FLAG_INIT;
struct sigaction earlier[NSIG];

extern "C" void onQuitSignal(int signalNumber)
{
    const int savedErrno = errno;
    if (received.test_and_set())
        _exit(128 + signalNumber);
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // A full pipe already holds a quit; nothing is lost by dropping this.
    [[maybe_unused]] const ssize_t n = ::write(writeEnd, &byte, 1);
    errno = savedErrno;
}

} // namespace

QuitSignals::QuitSignals(QObject *parent)
    : QObject(parent)
{
    Q_ASSERT(writeEnd < 0);
    int fds[2];
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0)
        return;
    readEnd = fds[0];
    writeEnd = fds[1];
    received.clear();
    notifier_ = new QSocketNotifier(readEnd, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &QuitSignals::readPipe);

    struct sigaction action = {};
    action.sa_handler = onQuitSignal;
    action.sa_flags = SA_RESTART;
    // One handler at a time: a second signal waits until the first wrote its byte.
    sigemptyset(&action.sa_mask);
    for (int s : kSignals)
        sigaddset(&action.sa_mask, s);
    for (int s : kSignals) {
        struct sigaction before = {};
        if (::sigaction(s, nullptr, &before) != 0 || before.sa_handler == SIG_IGN)
            continue;
        if (::sigaction(s, &action, &earlier[s]) == 0)
            handled_ << s;
    }
}

QuitSignals::~QuitSignals()
{
    for (int s : std::as_const(handled_))
        ::sigaction(s, &earlier[s], nullptr);
    delete notifier_;
    if (readEnd >= 0) {
        ::close(readEnd);
        ::close(writeEnd);
    }
    readEnd = writeEnd = -1;
}

void QuitSignals::rearm()
{
    received.clear();
}

void QuitSignals::readPipe()
{
    unsigned char bytes[16];
    for (;;) {
        const ssize_t n = ::read(readEnd, bytes, sizeof bytes);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        for (ssize_t i = 0; i < n; ++i)
            Q_EMIT quitRequested(bytes[i]);
    }
}

} // namespace dw
