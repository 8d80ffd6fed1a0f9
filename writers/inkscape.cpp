#include "writers/inkscape.h"

#include "base/child_process.h"
#include "base/failure.h"
#include "base/file_io.h"
#include "base/memory_budget.h"
#include "base/native_path.h"

#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <signal.h>
#include <sys/resource.h>

namespace quorvane {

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
    ChildProcess process;
    ChildWatch watch;
    std::size_t memory_cap = 0;
};

InkscapeChild::InkscapeChild() = default;

InkscapeChild::~InkscapeChild() = default;

QList<QByteArray> inkscape_environment() {
    // Made on first use, on whichever thread starts the first Inkscape;
    // removed with everything Inkscape wrote there when the process ends.
    static const QTemporaryDir profile(QDir::tempPath() +
                                       QStringLiteral("/quorvane-inkscape-profile-XXXXXX"));
    if (!profile.isValid())
        return {};
    return {"INKSCAPE_PROFILE_DIR=" + QFile::encodeName(profile.path())};
}

std::optional<InkscapeResult> InkscapeChild::start(const QStringList& command,
                                                   const ChildLimits& limits) {
    if (command.isEmpty())
        throw Failure(QStringLiteral("No Inkscape command to run"));
    running_ = std::make_unique<Running>();
    const QString& program = command.first();
    running_->watch.command_text = command.join(QLatin1Char(' '));
    if (limits.time_limit_seconds > 0) {
        running_->watch.deadline.setRemainingTime(qint64{limits.time_limit_seconds} * 1000);
        running_->watch.time_limit_seconds = limits.time_limit_seconds;
    }
    // Each argument as its own bytes: a source named in Latin-1 reaches
    // Inkscape under the name it has on disk.
    QList<QByteArray> arguments;
    for (const QString& argument : command)
        arguments.append(native_path(argument));
    // The run's memory budget: a runaway export fails on its own instead of
    // pushing the whole machine into swap.
    running_->memory_cap = limits.memory_cap;
    const int error = running_->process.start(arguments, limits.memory_cap, ChildErrors::Dropped,
                                              ChildTalk::None, inkscape_environment());
    if (error == ENOENT)
        return InkscapeResult{InkscapeOutcome::NotFound,
                              QStringLiteral("No such file or directory: '") + program +
                                  QLatin1Char('\'')};
    if (error != 0)
        throw start_failure(program, error);
    return std::nullopt;
}

InkscapeResult InkscapeChild::wait(const StopCheck& stop) {
    running_->watch.stop = stop;
    std::optional<ChildExit> exit;
    try {
        exit = running_->process.supervise(running_->watch);
    } catch (const Failure& past_time_limit) {
        return {InkscapeOutcome::NonZeroExit, past_time_limit.text()};
    }
    if (const std::optional<Failure> failure =
            exit_failure(running_->watch.command_text, *exit, running_->memory_cap))
        return {InkscapeOutcome::NonZeroExit, failure->text(),
                ended_within_memory_cap(*exit, running_->memory_cap)};
    return {InkscapeOutcome::Success, {}};
}

InkscapeResult run_inkscape(const QStringList& command, const StopCheck& stop,
                            const ChildLimits& limits) {
    if (!command.isEmpty() && stop_wanted(stop))
        throw StopRequested{};
    InkscapeChild child;
    if (std::optional<InkscapeResult> not_started = child.start(command, limits))
        return *not_started;
    return child.wait(stop);
}

} // namespace quorvane
