#include "writers/render_process.h"

#include "writers/child_process.h"
#include "writers/file_io.h"
#include "writers/native_path.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorvane {

namespace {

// How often a waiting render looks at the stop request.
constexpr int poll_interval_ms = 50;

constexpr const char* helper_name = "quorvane-render";

QString running_executable_folder() {
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (length <= 0 || length >= static_cast<ssize_t>(sizeof buffer))
        return {};
    return folder_of(path_from_native(QByteArrayView(buffer, length)));
}

bool is_executable_file(const QString& path) {
    return ::access(native_path(path).constData(), X_OK) == 0;
}

} // namespace

const char* render_kind_name(RenderKind kind) {
    switch (kind) {
    case RenderKind::Png:
        return "png";
    case RenderKind::TemporaryPng:
        return "temporary-png";
    case RenderKind::Eps:
        return "eps";
    }
    return "";
}

std::optional<RenderKind> render_kind_from_name(QStringView name) {
    for (const RenderKind kind : {RenderKind::Png, RenderKind::TemporaryPng, RenderKind::Eps}) {
        if (name == QLatin1String(render_kind_name(kind)))
            return kind;
    }
    return std::nullopt;
}

QList<QByteArray> render_command(const QString& helper, RenderKind kind, const QString& svg_path,
                                 const QString& out_path, const SizeRequest& request,
                                 std::size_t memory_cap) {
    return {native_path(helper),
            render_kind_name(kind),
            native_path(svg_path),
            native_path(out_path),
            QByteArray::number(request.scale),
            request.square ? "1" : "0",
            QByteArray::number(static_cast<qulonglong>(memory_cap))};
}

QString not_enough_memory_text(const std::optional<PixelSize>& size, std::size_t memory_cap) {
    QString text = QStringLiteral("Not enough memory to render ");
    if (size)
        text += QString::number(size->width) + QLatin1Char('x') + QString::number(size->height) +
                QStringLiteral(" px");
    else
        text += QStringLiteral("the SVG");
    if (memory_cap != 0)
        text += QStringLiteral(" within the memory limit of ") + memory_size_text(memory_cap);
    return text;
}

bool says_out_of_memory(const QString& text) {
    return text.contains(QLatin1String("NoMemory")) ||
           text.startsWith(QLatin1String("out of memory")) ||
           text.contains(QLatin1String("memory allocation of")) || // Rust, then SIGABRT
           text.contains(QLatin1String("failed to allocate"));     // GLib, then SIGTRAP
}

QString find_render_helper() {
    QStringList candidates;
    const QString folder = running_executable_folder();
    if (!folder.isEmpty()) {
        candidates.append(join_path(folder, QLatin1String(helper_name)));
#if defined(QUORVANE_RENDER_FROM_BINDIR)
        // Where the package puts it, relative to where it puts the programs.
        candidates.append(join_path(folder, QStringLiteral(QUORVANE_RENDER_FROM_BINDIR)));
#endif
    }
#if defined(QUORVANE_RENDER_BUILD_PATH)
    candidates.append(QStringLiteral(QUORVANE_RENDER_BUILD_PATH));
#endif
    for (const QString& candidate : candidates) {
        if (is_executable_file(candidate))
            return candidate;
    }
    throw Failure(QStringLiteral("The renderer helper ") + QLatin1String(helper_name) +
                  QStringLiteral(" was not found; looked for ") +
                  candidates.join(QStringLiteral(", ")));
}

struct RenderChild::Served {
    ChildProcess process;
    QByteArray received; // replies not yet taken
};

RenderChild::RenderChild(ChildLimits limits) : limits_(limits) {}

RenderChild::~RenderChild() = default;

namespace {

// Sends all of bytes; false when the child is gone.
bool send_all(int fd, QByteArray bytes) {
    while (!bytes.isEmpty()) {
        const ssize_t sent =
            ::send(fd, bytes.constData(), static_cast<size_t>(bytes.size()), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        bytes.remove(0, sent);
    }
    return true;
}

// Reads what the child has sent so far; false at the end of its stream.
bool receive_available(int fd, QByteArray& received) {
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got > 0) {
            received.append(buffer, got);
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

std::optional<PixelSize> parse_size(QByteArrayView text) {
    const qsizetype x = text.indexOf('x');
    bool width_ok = false, height_ok = false;
    const PixelSize size{text.first(std::max<qsizetype>(x, 0)).toInt(&width_ok),
                         text.sliced(x + 1).toInt(&height_ok)};
    if (x < 0 || !width_ok || !height_ok)
        return std::nullopt;
    return size;
}

} // namespace

void RenderChild::render(RenderKind kind, const QString& svg_path, const QString& out_path,
                         const SizeRequest& request, const StopCheck& stop) {
    if (stop_wanted(stop))
        throw StopRequested{};
    if (helper_.isEmpty())
        helper_ = find_render_helper();
    const QString& helper = helper_;
    // The one-shot command that does the same: its fields are the request,
    // and it is what a failure names.
    const QList<QByteArray> command =
        render_command(helper, kind, svg_path, out_path, request, limits_.memory_cap);

    if (!served_ || !served_->process.running()) {
        served_ = std::make_unique<Served>();
        const QList<QByteArray> serve{native_path(helper), render_serve_option,
                                      QByteArray::number(qulonglong(limits_.memory_cap))};
        const rlim_t address_space = render_address_space_capped ? limits_.memory_cap : 0;
        if (const int error = served_->process.start(serve, address_space, ChildErrors::Captured,
                                                     ChildTalk::Socket))
            throw Failure(QStringLiteral("Cannot run '") + helper + QStringLiteral("': ") +
                          system_reason(error));
    }
    ChildProcess& process = served_->process;
    process.clear_error_output();
    served_->received.clear();
    QByteArray message;
    for (const QByteArray& field : command.mid(1, 5))
        message += field + '\0';
    bool alive = send_all(process.talk_fd(), message);
    QElapsedTimer clock;
    clock.start();
    const auto check_time_limit = [&] {
        if (limits_.time_limit_seconds <= 0 ||
            clock.elapsed() < qint64{limits_.time_limit_seconds} * 1000)
            return;
        served_.reset();
        QStringList words;
        for (const QByteArray& word : command)
            words.append(path_from_native(word));
        throw Failure(QStringLiteral("Command '") + words.join(QLatin1Char(' ')) +
                      QStringLiteral("' ran longer than the time limit of ") +
                      QString::number(limits_.time_limit_seconds) +
                      QStringLiteral(" s and was ended."));
    };

    std::optional<PixelSize> size;
    while (alive) {
        pollfd watch{process.talk_fd(), POLLIN, 0};
        ::poll(&watch, 1, poll_interval_ms);
        alive = receive_available(process.talk_fd(), served_->received);
        qsizetype end;
        while ((end = served_->received.indexOf('\0')) >= 0) {
            const QByteArray reply = served_->received.first(end);
            served_->received.remove(0, end + 1);
            if (reply.startsWith(render_size_reply))
                size = parse_size(
                    QByteArrayView(reply).sliced(qsizetype(sizeof render_size_reply) - 1));
            else if (reply == render_done_reply)
                return;
            else if (reply.startsWith(render_failed_reply))
                // The child writes its texts as native_path gives them: a kept
                // byte of a file name comes back as itself.
                throw Failure(path_from_native(
                    reply.sliced(qsizetype(sizeof render_failed_reply) - 1).trimmed()));
        }
        process.wait_for(0); // keeps its standard error flowing
        if (stop_wanted(stop)) {
            served_.reset();
            throw StopRequested{};
        }
        check_time_limit();
    }

    // The child is gone without an answer.
    std::optional<ChildExit> exit;
    while (!(exit = process.wait_for(poll_interval_ms))) {
        if (stop_wanted(stop)) {
            served_.reset();
            throw StopRequested{};
        }
    }
    const QString errors = path_from_native(process.error_output().trimmed());
    served_.reset();
    QStringList command_words;
    for (const QByteArray& word : command)
        command_words.append(path_from_native(word));
    const QString command_text = command_words.join(QLatin1Char(' '));
    if (exit->signalled) {
        if (says_out_of_memory(errors))
            throw Failure(not_enough_memory_text(size, limits_.memory_cap));
        throw Failure(died_with_signal_text(command_text, exit->code));
    }
    if (!errors.isEmpty())
        throw Failure(errors);
    if (exit->code == 0)
        throw Failure(QStringLiteral("Command '") + command_text +
                      QStringLiteral("' ended without a result."));
    throw Failure(QStringLiteral("Command '") + command_text +
                  QStringLiteral("' returned non-zero exit status ") + QString::number(exit->code) +
                  QLatin1Char('.'));
}

void render_in_child(RenderKind kind, const QString& svg_path, const QString& out_path,
                     const SizeRequest& request, const StopCheck& stop, const ChildLimits& limits) {
    RenderChild(limits).render(kind, svg_path, out_path, request, stop);
}

} // namespace quorvane
