#include "app/stop_signals.h"

#include "base/file_io.h"

#include <QSocketNotifier>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace quorvane {

namespace {

const int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};

// The self-pipe: the signal handler may only write(2), the event loop reads.
int stop_pipe[2] = {-1, -1};

void write_stop_byte(int) {
    const int saved_errno = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(stop_pipe[1], &byte, 1);
    errno = saved_errno;
}

} // namespace

StopSignals::StopSignals(QObject* parent) : QObject(parent) {}

StopSignals::~StopSignals() {
    if (!notifier_)
        return;
    delete notifier_;
    for (const int signal_number : stop_signals) {
        struct sigaction current {};
        if (::sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
            continue;
        std::signal(signal_number, SIG_DFL);
    }
    ::close(stop_pipe[0]);
    ::close(stop_pipe[1]);
    stop_pipe[0] = stop_pipe[1] = -1;
}

QString StopSignals::install() {
    if (::pipe2(stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return system_reason(errno);
    notifier_ = new QSocketNotifier(stop_pipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &StopSignals::drain);

    struct sigaction action {};
    action.sa_handler = write_stop_byte;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    for (const int signal_number : stop_signals) {
        // A signal ignored when the program started (nohup) stays ignored.
        struct sigaction current {};
        if (::sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
            continue;
        ::sigaction(signal_number, &action, nullptr);
    }
    return {};
}

void StopSignals::drain() {
    char bytes[16];
    while (::read(stop_pipe[0], bytes, sizeof bytes) > 0) {
    }
    emit stop_requested();
}

// The worker thread keeps the stop signals blocked, so that the handler of
// the thread that installed it sees them. The children a run starts are out
// of a terminal's reach of their own: each runs in a process group of its own
// (a terminal's Ctrl-C goes to the program's group only) and starts with no
// signal blocked; the stop then kills the child itself, before Inkscape could
// die first and the run log a failed export.
void StopSignals::start_with_signals_blocked(QThread& thread) {
    sigset_t blocked;
    sigemptyset(&blocked);
    for (const int signal_number : stop_signals)
        sigaddset(&blocked, signal_number);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    thread.start(); // a new thread inherits the mask of the one that starts it
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

} // namespace quorvane
