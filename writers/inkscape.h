#pragma once

#include "base/failure.h"
#include "base/memory_budget.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace quorvane {

// The first Inkscape executable of the fixed candidates, then the PATH; empty
// when there is none. Searched anew on every call.
QString find_inkscape_executable();

// What every Inkscape child runs with: a profile folder of the program's own
// (INKSCAPE_PROFILE_DIR, made once per process in its temporary folder and
// removed at its end), so that a run never changes the artist's Inkscape
// preferences. Empty when no such folder could be made.
QList<QByteArray> inkscape_environment();

// How long an Inkscape child may run unless a run says otherwise: far above
// what real art needs, so that only a file that hangs Inkscape meets it. The
// slowest of Inkscape's own examples took 2.0 s to crop and 22.8 s as an EPS
// (filters.svg both times; bench/inkscape_limits.sh, 2 cores).
inline constexpr int default_crop_time_limit_seconds = 60;
inline constexpr int default_eps_fallback_time_limit_seconds = 300;

enum class InkscapeOutcome { Success, NonZeroExit, NotFound };

struct InkscapeResult {
    InkscapeOutcome outcome = InkscapeOutcome::Success;
    QString error; // names the command and the status or signal; empty on success
    // A failure that may be the memory cap's, not the art's: the child ended
    // by a signal or in its loader under a cap (the error names the cap).
    bool within_memory_cap = false;
};

// An Inkscape child started ahead of the moment its result is needed. It is
// ended (killed and reaped) when destroyed unfinished. Lives on the thread
// that started it.
class InkscapeChild {
  public:
    InkscapeChild();
    ~InkscapeChild();
    InkscapeChild(const InkscapeChild&) = delete;
    InkscapeChild& operator=(const InkscapeChild&) = delete;

    // Starts command as run_inkscape does, under limits (the memory cap now,
    // the time limit from now on). Returns a result when the child could not
    // be started (NotFound), else nothing; throws Failure for other start
    // failures.
    std::optional<InkscapeResult> start(const QStringList& command, const ChildLimits& limits);
    // Waits for the started child as run_inkscape does. A child that runs
    // past its time limit is ended, and that is a failure of the non-zero
    // kind naming the limit.
    InkscapeResult wait(const StopCheck& stop);

  private:
    struct Running;
    std::unique_ptr<Running> running_;
};

// Runs command[0] with the rest as its arguments, unchanged and without a
// shell, under limits; both output streams are dropped. stop is polled while
// waiting: when it turns true the child is killed at once and StopRequested
// is thrown. Other failures to start the child throw Failure.
InkscapeResult run_inkscape(const QStringList& command, const StopCheck& stop,
                            const ChildLimits& limits = {});

} // namespace quorvane
