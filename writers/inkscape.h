#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace quorvane {

// The first Inkscape executable of the fixed candidates, then the PATH; empty
// when there is none. Searched anew on every call.
QString find_inkscape_executable();

enum class InkscapeOutcome { Success, NonZeroExit, NotFound };

struct InkscapeResult {
    InkscapeOutcome outcome = InkscapeOutcome::Success;
    QString error; // names the command and the status or signal; empty on success
};

// Runs command[0] with the rest as its arguments, unchanged and without a
// shell; both output streams are read and dropped; waits without a time limit.
// stop_requested is polled while waiting: when it turns true the child is
// killed at once and StopRequested is thrown. Other failures to start the child
// throw Failure.
InkscapeResult run_inkscape(const QStringList& command, const std::function<bool()>& stop_requested);

} // namespace quorvane
