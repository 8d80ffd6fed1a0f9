#pragma once

#include "base/failure.h"
#include "base/unique_fd.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <sys/resource.h>
#include <sys/types.h>

namespace quorvane {

// How a child ended: its exit status, or the signal that ended it.
struct ChildExit {
    bool signalled = false;
    int code = 0; // the exit status, or the signal's number
};

// What becomes of a child's standard error.
enum class ChildErrors {
    Dropped,  // goes to /dev/null, as the other streams do
    Captured, // read through a pipe while waiting; see error_output()
};

// Whether the child's standard input and output are one socket to the
// parent, for a child that serves requests.
enum class ChildTalk { None, Socket };

// How a wait for a child is watched.
struct ChildWatch {
    // Polled between slices: when it turns true the child is killed and
    // StopRequested thrown.
    StopCheck stop;
    // Past it the child is killed and the time-limit failure thrown.
    QDeadlineTimer deadline{QDeadlineTimer::Forever};
    int time_limit_seconds = 0;
    // The command as failure texts name it.
    QString command_text;
};

// The one supervisor of the program's children (renderers, Inkscape): a
// child started from an argument list of the caller's own bytes, without a
// shell, with nothing on its standard streams (but a captured standard error
// or a socket to talk over). It runs in a process group of its own (a
// terminal's Ctrl-C reaches the program, which ends the child itself), with
// no signal blocked, under an address-space cap, and is killed when the
// thread that started it ends. Destroyed unfinished, it is killed and reaped.
class ChildProcess {
  public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts arguments[0] (a path, not searched on the PATH). Returns 0, or
    // the errno of the failed start (ENOENT when there is no such program).
    // environment: "NAME=value" entries set over the program's own.
    int start(const QList<QByteArray>& arguments, rlim_t address_space_limit,
              ChildErrors errors = ChildErrors::Dropped, ChildTalk talk = ChildTalk::None,
              const QList<QByteArray>& environment = {});

    // With ChildTalk::Socket: sends all of bytes to the child; false when it
    // is gone (never a SIGPIPE).
    bool send(QByteArray bytes);
    // What the child has sent over the socket and the caller has not taken.
    QByteArray& received() { return received_; }

    // Waits up to timeout_ms for the child to end; its exit once it has. A
    // captured standard error and the socket are read meanwhile, so the child
    // never blocks on them.
    std::optional<ChildExit> wait_for(int timeout_ms);

    // Waits in short slices until the child ends (its exit) or answered,
    // asked after every slice, says the caller has what it waited for
    // (nothing). A stop or the deadline ends the child as ChildWatch says.
    std::optional<ChildExit> supervise(const ChildWatch& watch,
                                       const std::function<bool()>& answered = {});

    // What the child wrote to a captured standard error (its last
    // max_error_output bytes), complete once wait_for has returned its exit.
    const QByteArray& error_output() const { return errors_; }
    void clear_error_output() { errors_.clear(); }
    static constexpr qsizetype max_error_output = 64 * 1024;

    // Kills the child and reaps it.
    void kill();

    bool running() const { return pid_ > 0 && !exit_; }

  private:
    pid_t pid_ = -1;
    UniqueFd pidfd_; // polled for the child's end where the kernel has it
    std::optional<ChildExit> exit_;
    UniqueFd error_pipe_; // read end of a captured standard error
    UniqueFd talk_;
    bool talk_open_ = false; // until the child's end of the socket closes
    QByteArray errors_;
    QByteArray received_;

    // Reads what is there now; to the end once the child is gone.
    void _read_errors();
    void _read_talk();
};

// The failure texts of children, one wording for every kind of child:
// "Cannot run '<program>': <reason>" (CannotStart).
Failure start_failure(const QString& program, int error_number);
// "Command '<command>' ran longer than the time limit of N s and was ended." (TimeLimit)
Failure time_limit_failure(const QString& command_text, int seconds);
// A child's end by a signal (Signal) or a non-zero exit status (Exited);
// nothing for a clean exit. A child that ran under a memory cap and ended
// as a refused allocation can end it says so: "... within the memory limit of N."
std::optional<Failure> exit_failure(const QString& command_text, const ChildExit& exit,
                                    std::size_t memory_cap = 0);

// The exit status of a child whose dynamic loader could not start it.
inline constexpr int loader_failure_status = 127;
// Whether a child under memory_cap (0: none) ended as a refused allocation
// can end it: by a signal, or in its loader.
bool ended_within_memory_cap(const ChildExit& exit, std::size_t memory_cap);
// " within the memory limit of 256 MB".
QString within_memory_cap_text(std::size_t memory_cap);

// The system's name of a signal ("Segmentation fault").
QString signal_description(int signal_number);

} // namespace quorvane
