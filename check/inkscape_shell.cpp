#include "check/inkscape_shell.h"

#include "base/child_process.h"
#include "base/native_path.h"
#include "writers/inkscape.h"

#include <cerrno>

namespace quorvane {

namespace {

// The shell writes "> " when it waits for the next line; before that it
// echoes the line it got, so an answer holds a line end.
bool at_prompt(const QByteArray& received, bool after_request) {
    return received.endsWith("> ") && (!after_request || received.contains('\n'));
}

QByteArray number(int value) {
    return QByteArray::number(value);
}

} // namespace

struct InkscapeShell::Running {
    ChildProcess process;
};

InkscapeShell::InkscapeShell(QString inkscape, ChildLimits limits)
    : inkscape_(std::move(inkscape)), limits_(limits) {}

InkscapeShell::~InkscapeShell() = default;

bool shell_can_name(const QString& path) {
    if (path.contains(QLatin1Char(';')) || path.contains(QLatin1Char('\n')) ||
        path.contains(QLatin1Char('\r')) || path.isEmpty() || path.back().isSpace())
        return false;
    // A name whose bytes are not UTF-8 comes back otherwise from the round trip.
    return QString::fromUtf8(native_path(path)) == path;
}

QString InkscapeShell::export_png(const QString& svg_path, const QString& png_path, int width,
                                  int height, const StopCheck& stop) {
    if (stop_wanted(stop))
        throw StopRequested{};
    const QString command_text = inkscape_ + QStringLiteral(" --shell: ") + svg_path;
    ChildWatch watch;
    watch.stop = stop;
    watch.command_text = command_text;
    if (limits_.time_limit_seconds > 0) {
        watch.time_limit_seconds = limits_.time_limit_seconds;
        watch.deadline.setRemainingTime(qint64{limits_.time_limit_seconds} * 1000);
    }
    // Whatever ends the child here fails this request; the next one starts anew.
    const auto ended = [&](const std::optional<ChildExit>& exit) {
        std::optional<Failure> failure;
        if (exit)
            failure = exit_failure(command_text, *exit, limits_.memory_cap);
        running_.reset();
        return failure ? failure->text()
                       : QStringLiteral("Inkscape's shell ended while drawing ") + svg_path;
    };
    if (!running_ || !running_->process.running()) {
        running_ = std::make_unique<Running>();
        const int error = running_->process.start({native_path(inkscape_), "--shell"},
                                                  limits_.memory_cap, ChildErrors::Dropped,
                                                  ChildTalk::Socket, inkscape_environment());
        if (error != 0) {
            running_.reset();
            return start_failure(inkscape_, error).text();
        }
        try {
            const std::optional<ChildExit> exit = running_->process.supervise(
                watch, [&] { return at_prompt(running_->process.received(), false); });
            if (exit)
                return ended(exit);
        } catch (const Failure& failure) {
            running_.reset();
            return failure.text();
        }
    }
    ChildProcess& process = running_->process;
    process.received().clear();
    // Each setting is given anew: the shell keeps them from one document to the next.
    const QByteArray request =
        "file-open:" + svg_path.toUtf8() + "; export-filename:" + png_path.toUtf8() +
        "; export-area-page; export-background-opacity:0; export-width:" + number(width) +
        "; export-height:" + number(height) + "; export-do; file-close\n";
    if (!process.send(request))
        return ended(process.wait_for(0));
    try {
        const std::optional<ChildExit> exit =
            process.supervise(watch, [&] { return at_prompt(process.received(), true); });
        if (exit)
            return ended(exit);
    } catch (const Failure& failure) {
        running_.reset();
        return failure.text();
    }
    return {};
}

} // namespace quorvane
