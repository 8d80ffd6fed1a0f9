#include "writers/inkscape.h"

#include "writers/failure.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <cstring>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

namespace quorvane {

namespace {

// Enough for Inkscape on large artwork, yet a runaway export fails on its own
// instead of pushing the whole machine into swap.
constexpr rlim_t child_address_space_limit = rlim_t{6} << 30;

// How often a waiting run looks at the stop request.
constexpr int poll_interval_ms = 50;

QString signal_description(int signal_number) {
#if defined(__GLIBC__)
    // Unlike strsignal, this needs no buffer shared between threads.
    const char* text = sigdescr_np(signal_number);
#else
    const char* text = strsignal(signal_number);
#endif
    return text ? QString::fromLocal8Bit(text) : QStringLiteral("unknown signal");
}

[[noreturn]] void kill_and_stop(QProcess& process) {
    process.kill();
    process.waitForFinished(-1);
    throw StopRequested{};
}

} // namespace

QString find_inkscape_executable() {
    static const char* const fixed_candidates[] = {
        "C:\\Program Files\\Inkscape\\bin\\inkscape.exe",
        "C:\\Program Files\\Inkscape\\inkscape.exe",
        "/Applications/Inkscape.app/Contents/MacOS/inkscape",
    };
    for (const char* candidate : fixed_candidates) {
        const QString path = QString::fromUtf8(candidate);
        if (QFileInfo::exists(path))
            return path;
    }
    return QStandardPaths::findExecutable(QStringLiteral("inkscape"));
}

struct InkscapeChild::Running {
    QProcess process;
    QString command_text;
};

InkscapeChild::InkscapeChild() = default;

InkscapeChild::~InkscapeChild() {
    if (running_ && running_->process.state() != QProcess::NotRunning) {
        running_->process.kill();
        running_->process.waitForFinished(-1);
    }
}

std::optional<InkscapeResult> InkscapeChild::start(const QStringList& command) {
    if (command.isEmpty())
        throw Failure(QStringLiteral("No Inkscape command to run"));
    running_ = std::make_unique<Running>();
    const QString program = command.first();
    running_->command_text = command.join(QLatin1Char(' '));
    QProcess& process = running_->process;
    process.setProgram(program);
    process.setArguments(command.mid(1));
    // Its output is of no use, and a pipe nobody reads would block it once
    // full; without a stdin it cannot wait for input either.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.setChildProcessModifier([] {
        const struct rlimit limit { child_address_space_limit, child_address_space_limit };
        ::setrlimit(RLIMIT_AS, &limit);
        // Its own process group: a terminal's Ctrl-C reaches the program, which
        // stops the run and ends the child itself, instead of crashing the child
        // into a fallback first.
        ::setpgid(0, 0);
    });
    process.start();
    if (!process.waitForStarted(-1)) {
        if (!QFileInfo::exists(program))
            return InkscapeResult{InkscapeOutcome::NotFound,
                                  QStringLiteral("No such file or directory: '%1'").arg(program)};
        throw Failure(QStringLiteral("Cannot run '%1': %2").arg(program, process.errorString()));
    }
    return std::nullopt;
}

InkscapeResult InkscapeChild::wait(const std::function<bool()>& stop_requested) {
    QProcess& process = running_->process;
    // Polled without an event loop: the worker thread has none.
    while (!process.waitForFinished(poll_interval_ms)) {
        if (process.state() == QProcess::NotRunning)
            break;
        if (stop_requested())
            kill_and_stop(process);
    }

    if (process.exitStatus() == QProcess::CrashExit) {
        // On Unix QProcess reports the terminating signal as the exit code.
        const int signal_number = process.exitCode();
        return {InkscapeOutcome::NonZeroExit,
                QStringLiteral("Command '%1' died with signal %2 (%3).")
                    .arg(running_->command_text)
                    .arg(signal_number)
                    .arg(signal_description(signal_number))};
    }
    if (process.exitCode() != 0)
        return {InkscapeOutcome::NonZeroExit,
                QStringLiteral("Command '%1' returned non-zero exit status %2.")
                    .arg(running_->command_text)
                    .arg(process.exitCode())};
    return {InkscapeOutcome::Success, {}};
}

InkscapeResult run_inkscape(const QStringList& command,
                            const std::function<bool()>& stop_requested) {
    if (!command.isEmpty() && stop_requested())
        throw StopRequested{};
    InkscapeChild child;
    if (std::optional<InkscapeResult> not_started = child.start(command))
        return *not_started;
    return child.wait(stop_requested);
}

} // namespace quorvane
