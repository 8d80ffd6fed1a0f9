/*
 * Starts a child program in a process group of its own, optionally under an address-space cap, and
 * watches it until it ends, answers, is stopped or runs out of time. After start succeeds,
 * wait_for or supervise is called; each wait also drains the child's error stream and socket, so
 * that a full buffer does not hold the child up. The exit status can be collected from the system
 * only once, so it is stored and given again on later calls. The functions at the end turn start
 * errors, time limits and exit statuses into the failures shown to the user.
 */
#include "base/child_process.h"

#include "base/file_io.h"
#include "base/memory_budget.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#if defined(__linux__)
#include <sys/prctl.h>
#endif

namespace quorvane {

namespace {

// How often a waiting supervisor looks at the stop request and the clock.
constexpr int poll_interval_ms = 50;

// Reports a failed step to the parent, which waits in start for exactly one int. errno is copied
// first because write may change it. _exit skips exit handlers and the flushing of buffers, which
// are copies of the parent's and would otherwise run or be written twice.
void write_errno_and_exit(int pipe_fd) {
    const int error = errno;
    [[maybe_unused]] const ssize_t written = ::write(pipe_fd, &error, sizeof error);
    ::_exit(127);
}

// Everything between fork and exec: async-signal-safe calls only.
[[noreturn]] void become_child(char* const* argv, char* const* envp, rlim_t address_space_limit,
                               pid_t parent, int report_fd, int error_fd, int talk_fd) {
#if defined(__linux__)
    // Dies with the thread that started it, however the program ends.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent ended between fork and prctl, the death signal was set too late and would
    // never come. The child then has another parent, which this comparison notices.
    if (::getppid() != parent)
        ::_exit(127);
#else
    (void)parent;
#endif
    ::setpgid(0, 0);
    // exec keeps the signal mask, so signals blocked in the thread that called start would stay
    // blocked in the new program.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Zero means no cap. Soft and hard limit are both set, so an unprivileged child cannot raise
    // the cap again; exec keeps it.
    if (address_space_limit != 0) {
        const struct rlimit limit { address_space_limit, address_space_limit };
        ::setrlimit(RLIMIT_AS, &limit);
    }
    // Streams without a pipe or socket go to /dev/null, so the child neither reads the program's
    // input nor writes to its terminal. dup2 gives copies without close-on-exec: they live on in
    // the new program while the pipe and socket ends they came from are closed.
    const int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd < 0)
        write_errno_and_exit(report_fd);
    ::dup2(talk_fd >= 0 ? talk_fd : null_fd, STDIN_FILENO);
    ::dup2(talk_fd >= 0 ? talk_fd : null_fd, STDOUT_FILENO);
    ::dup2(error_fd >= 0 ? error_fd : null_fd, STDERR_FILENO);
    // Neither call searches PATH, so argv[0] has to be a path to the program. execv passes on the
    // environment the program itself has.
    if (envp)
        ::execve(argv[0], argv, envp);
    else
        ::execv(argv[0], argv);
    // Reached only when exec failed, as a successful one does not return.
    write_errno_and_exit(report_fd);
    ::_exit(127);
}

// The code is a signal number or an exit status depending on the flag: a child killed by SIGKILL
// gives {true, 9}, one that calls exit(3) gives {false, 3}.
ChildExit exit_of(int status) {
    if (WIFSIGNALED(status))
        return {true, WTERMSIG(status)};
    return {false, WEXITSTATUS(status)};
}

} // namespace

// A child never outlives its object, and kill also collects its status, so no zombie stays behind.
ChildProcess::~ChildProcess() {
    if (running())
        kill();
}

// Returns 0 once the new program has really replaced the forked copy, else the errno of the step
// that failed, exec included. The members are changed only on success. A child from an earlier
// start has to have ended, since its pid is overwritten here and could then be neither killed nor
// waited for.
int ChildProcess::start(const QList<QByteArray>& arguments, rlim_t address_space_limit,
                        ChildErrors errors, ChildTalk talk, const QList<QByteArray>& environment) {
    if (arguments.isEmpty())
        return ENOENT;
    // Built before fork: the child may not allocate.
    std::vector<QByteArray> owned(arguments.begin(), arguments.end());
    // The pointers lead into the buffers of owned, which therefore has to stay unchanged and alive
    // until the fork.
    std::vector<char*> argv;
    for (QByteArray& argument : owned)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    // The program's own environment with each given variable set over it.
    std::vector<QByteArray> owned_environment;
    std::vector<char*> envp;
    if (!environment.isEmpty()) {
        for (char** variable = environ; *variable; ++variable) {
            const QByteArray entry(*variable);
            // Compares names including the "=": a given "HOME=/tmp/a" yields "HOME=", which
            // replaces "HOME=/root" but not "HOMEPATH=x". Each given entry needs an "=": without
            // one the prefix is empty, every inherited variable matches it, and all of them are
            // dropped.
            const bool replaced = std::ranges::any_of(environment, [&](const QByteArray& given) {
                const qsizetype name_end = given.indexOf('=');
                return entry.startsWith(given.first(name_end + 1));
            });
            if (!replaced)
                owned_environment.push_back(entry);
        }
        owned_environment.insert(owned_environment.end(), environment.begin(), environment.end());
        for (QByteArray& entry : owned_environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
    }

    int report[2];
    // This pipe tells the parent how exec went. Its writing end closes by itself on a successful
    // exec, so the parent reads end of file; on failure it reads the child's errno.
    if (::pipe2(report, O_CLOEXEC) != 0)
        return errno;
    const UniqueFd report_read(report[0]);
    UniqueFd report_write(report[1]);
    UniqueFd error_read, error_write;
    if (errors == ChildErrors::Captured) {
        int error_pipe[2];
        if (::pipe2(error_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
            return errno;
        error_read.reset(error_pipe[0]);
        error_write.reset(error_pipe[1]);
        // Only the reading end waits without blocking; the child writes as usual.
        ::fcntl(error_write.get(), F_SETFL, 0);
    }
    UniqueFd talk_parent, talk_child;
    if (talk == ChildTalk::Socket) {
        // One socket end serves the child as both standard input and standard output.
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
            return errno;
        talk_parent.reset(ends[0]);
        talk_child.reset(ends[1]);
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0)
        return errno;
    if (pid == 0)
        become_child(argv.data(), envp.empty() ? nullptr : envp.data(), address_space_limit, parent,
                     report[1], error_write ? error_write.get() : -1,
                     talk_child ? talk_child.get() : -1);
    // The parent has to give up its copies of the child's ends. With the report's writing end
    // still open here, the read below would never see the end of file and start would hang after a
    // successful exec.
    report_write.reset();
    error_write.reset();
    talk_child.reset();
    // Also set from this side, so that a kill of the group never misses it.
    ::setpgid(pid, pid);

    int error = 0;
    ssize_t got;
    do {
        got = ::read(report_read.get(), &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    if (got == sizeof error) {
        // The child has already exited with its report; collecting it here keeps a zombie from
        // staying, as pid_ never learns of it.
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return error;
    }
    pid_ = pid;
    exit_.reset();
    error_pipe_ = std::move(error_read);
    errors_.clear();
    received_.clear();
    talk_ = std::move(talk_parent);
    talk_open_ = bool(talk_);
#if defined(SYS_pidfd_open)
    // This descriptor becomes readable when the child ends, so wait_for can sleep on it together
    // with the streams. Where it cannot be had, wait_for looks in short steps instead.
    pidfd_.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
#endif
    return 0;
}

// Waits at most about timeout_ms and returns the exit, or nothing while the child still runs or if
// none was started. It can return early without an exit, because output from the child also ends
// the poll; callers have to loop.
std::optional<ChildExit> ChildProcess::wait_for(int timeout_ms) {
    if (exit_ || pid_ <= 0)
        return exit_;
    if (pidfd_) {
        // The slots are filled from the front and only count of them are passed, so a missing
        // error pipe lets the socket move up to the second place.
        pollfd watch[3] = {{pidfd_.get(), POLLIN, 0}, {-1, POLLIN, 0}, {-1, POLLIN, 0}};
        nfds_t count = 1;
        if (error_pipe_)
            watch[count++].fd = error_pipe_.get();
        if (talk_open_)
            watch[count++].fd = talk_.get();
        ::poll(watch, count, timeout_ms);
    }
    _read_errors();
    _read_talk();
    int status = 0;
    // WNOHANG gives 0 while the child runs and its pid once it has ended.
    pid_t reaped = ::waitpid(pid_, &status, WNOHANG);
    if (reaped == 0 && !pidfd_) {
        // No pidfd: look again in short steps until the timeout.
        for (int waited = 0; reaped == 0 && waited < timeout_ms; waited += 5) {
            ::usleep(5000);
            _read_errors();
            reaped = ::waitpid(pid_, &status, WNOHANG);
        }
    }
    // exit_ is set before the last read on purpose: that read takes what the child wrote just
    // before its end and then closes the pipe, even if a grandchild still holds the other end.
    if (reaped == pid_) {
        exit_ = exit_of(status);
        _read_errors();
    }
    return exit_;
}

void ChildProcess::kill() {
    if (!running())
        return;
    // The whole group: whatever the child started goes with it.
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    // Waits for the real end, so the pid is free and the status known on return. A child that had
    // already ended by itself keeps its own status; otherwise it is signal 9.
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    exit_ = exit_of(status);
    error_pipe_.reset();
    talk_.reset();
    talk_open_ = false;
}

// Returns nothing when answered says the child has given what was wanted, and the child may then
// still be running. The order of the checks matters: an answer that came together with the exit
// still counts, and a child that ended just at the deadline is reported as ended, not as too slow.
// A stop or an expired deadline is noticed within about one poll interval, and the child is dead
// before the exception leaves.
std::optional<ChildExit> ChildProcess::supervise(const ChildWatch& watch,
                                                 const std::function<bool()>& answered) {
    for (;;) {
        const std::optional<ChildExit> exit = wait_for(poll_interval_ms);
        if (answered && answered())
            return std::nullopt;
        if (exit)
            return exit;
        if (stop_wanted(watch.stop)) {
            kill();
            throw StopRequested{};
        }
        if (watch.deadline.hasExpired()) {
            kill();
            throw time_limit_failure(watch.command_text, watch.time_limit_seconds);
        }
    }
}

// Blocks until all bytes are handed over, going on after a partial send: of 10000 bytes with 4096
// taken, 5904 remain. MSG_NOSIGNAL turns a closed far end into a false result instead of a SIGPIPE
// that would end the program. Needs a child started with ChildTalk::Socket.
bool ChildProcess::send(QByteArray bytes) {
    while (!bytes.isEmpty()) {
        const ssize_t sent =
            ::send(talk_.get(), bytes.constData(), static_cast<size_t>(bytes.size()), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        bytes.remove(0, sent);
    }
    return true;
}

// MSG_DONTWAIT is given on each call because the socket itself stays blocking for send. Once the
// far end is closed, talk_open_ takes the socket out of the poll in wait_for, which would
// otherwise return at once every time.
void ChildProcess::_read_talk() {
    if (!talk_open_)
        return;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::recv(talk_.get(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (got > 0) {
            received_.append(buffer, got);
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            talk_open_ = false; // the child's end is closed: nothing more will come
        return;
    }
}

void ChildProcess::_read_errors() {
    if (!error_pipe_)
        return;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(error_pipe_.get(), buffer, sizeof buffer);
        if (got > 0) {
            // The last words matter most: a crash's report comes at the end.
            errors_.append(buffer, got);
            // Drops the oldest bytes: at 100 over the limit, the first 100 go.
            if (errors_.size() > max_error_output)
                errors_.remove(0, errors_.size() - max_error_output);
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        // The end of the stream, or nothing more for now: once the child is
        // gone, whatever it (or what it started) still holds open is not waited for.
        if (got == 0 || exit_)
            error_pipe_.reset();
        return;
    }
}

// Falls back to a fixed text for a number the C library does not know.
QString signal_description(int signal_number) {
#if defined(__GLIBC__)
    // Unlike strsignal, this needs no buffer shared between threads.
    const char* text = sigdescr_np(signal_number);
#else
    const char* text = strsignal(signal_number);
#endif
    return text ? QString::fromLocal8Bit(text) : QStringLiteral("unknown signal");
}

// Takes the non-zero value that ChildProcess::start returned.
Failure start_failure(const QString& program, int error_number) {
    return Failure(QStringLiteral("Cannot run '") + program + QStringLiteral("': ") +
                       system_reason(error_number),
                   FailureKind::CannotStart);
}

Failure time_limit_failure(const QString& command_text, int seconds) {
    return Failure(QStringLiteral("Command '") + command_text +
                       QStringLiteral("' ran longer than the time limit of ") +
                       QString::number(seconds) + QStringLiteral(" s and was ended."),
                   FailureKind::TimeLimit);
}

// A likely cause and not a proof: with a cap, a death by signal 11 or the loader's status counts,
// while an ordinary exit status 1 does not. Without a cap the answer is false.
bool ended_within_memory_cap(const ChildExit& exit, std::size_t memory_cap) {
    // Under an address-space cap, a refused allocation ends a program with
    // whatever signal its code then meets, and a loader that cannot map a
    // library exits 127.
    return memory_cap != 0 && (exit.signalled || exit.code == loader_failure_status);
}

// Begins with a space, as it is placed in the middle of a sentence.
QString within_memory_cap_text(std::size_t memory_cap) {
    return QStringLiteral(" within the memory limit of ") + memory_size_text(memory_cap);
}

// Nothing means success, which is exit status 0 without a signal. The memory note is added only
// where the cap may explain the end, so status 127 under a cap mentions the limit and status 1
// does not.
std::optional<Failure> exit_failure(const QString& command_text, const ChildExit& exit,
                                    std::size_t memory_cap) {
    const QString cap =
        ended_within_memory_cap(exit, memory_cap) ? within_memory_cap_text(memory_cap) : QString();
    if (exit.signalled)
        return Failure(QStringLiteral("Command '") + command_text +
                           QStringLiteral("' died with signal ") + QString::number(exit.code) +
                           QStringLiteral(" (") + signal_description(exit.code) + QLatin1Char(')') +
                           cap + QLatin1Char('.'),
                       FailureKind::Signal);
    if (exit.code != 0)
        return Failure(QStringLiteral("Command '") + command_text +
                           QStringLiteral("' returned non-zero exit status ") +
                           QString::number(exit.code) + cap + QLatin1Char('.'),
                       FailureKind::Exited);
    return std::nullopt;
}

} // namespace quorvane
