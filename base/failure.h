#pragma once

#include <QByteArray>
#include <QString>

#include <exception>
#include <functional>

namespace quorvane {

// What kind of failure it is. Code decides on the kind, never on the words.
enum class FailureKind {
    Refused,      // the facility itself said no (the input, a file, the system): its own words
    OutOfMemory,  // a child ran out of the memory it was given
    Signal,       // a child was ended by a signal
    TimeLimit,    // a child ran past its time limit and was ended
    CannotStart,  // a child could not be started
    Exited,       // a child exited with a failure status, or without its result
    Output,       // the output file (or a temporary of its own) could not be written
    Undrawn,      // the renderer cannot draw the whole drawing: the text names what it leaves out
    NothingDrawn, // the source has no size or no ink: there is nothing to deliver
};

// A failure that ends a writer's work. Its text is what the log and the
// message boxes show, worded by the facility that failed.
class Failure : public std::exception {
  public:
    explicit Failure(QString text, FailureKind kind = FailureKind::Refused);
    FailureKind kind() const noexcept { return kind_; }
    const QString& text() const noexcept { return text_; }
    const char* what() const noexcept override { return utf8_.constData(); }

  private:
    FailureKind kind_;
    QString text_;
    QByteArray utf8_;
};

// The kind's name where failures travel as text between processes
// ("refused", "out-of-memory" ...), and back; Refused for an unknown name.
const char* failure_kind_name(FailureKind kind);
FailureKind failure_kind_from_name(QByteArrayView name);

// Thrown when the run has been asked to stop. It is not a failure: nothing
// catches it on the way up but the run itself, which then ends quietly.
struct StopRequested {};

// Asked by long loops whether the run wants to stop; empty means never.
using StopCheck = std::function<bool()>;

inline bool stop_wanted(const StopCheck& stop) {
    return stop && stop();
}

} // namespace quorvane
