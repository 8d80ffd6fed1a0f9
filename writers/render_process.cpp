/*
 * Runs renders in a helper process and turns whatever becomes of it into a result or a Failure.
 * The public calls of RenderChild all go through serve(), which finds and starts the helper when
 * none is running, sends one encoded request, and reads replies until a final one arrives or the
 * child ends. The message functions above it are the wire format, with encoding and decoding kept
 * side by side so that they agree. The child in served_ outlives a request, so serve() clears its
 * leftovers before sending, and drops it after a stop, a time-out or a death.
 */
#include "writers/render_process.h"

#include "base/child_process.h"
#include "base/file_io.h"
#include "base/native_path.h"

#include <QStringList>

#include <climits>
#include <unistd.h>

namespace quorvane {

namespace {

constexpr const char* helper_name = "quorvane-render";

// Empty when the link cannot be read; find_render_helper() then skips the places relative to this
// folder.
QString running_executable_folder() {
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    // readlink cuts a long path without saying so, so a completely filled buffer counts as a
    // failure.
    if (length <= 0 || length >= static_cast<ssize_t>(sizeof buffer))
        return {};
    // readlink adds no terminating NUL, so the length has to go along with the buffer.
    return folder_of(path_from_native(QByteArrayView(buffer, length)));
}

bool is_executable_file(const QString& path) {
    return ::access(native_path(path).constData(), X_OK) == 0;
}

} // namespace

// These words travel between parent and helper and also appear in failure texts. The switch has no
// default, so a compiler that warns about unhandled enumerators points here when a kind is added.
const char* render_kind_name(RenderKind kind) {
    switch (kind) {
    case RenderKind::Png:
        return "png";
    case RenderKind::TemporaryPng:
        return "temporary-png";
    case RenderKind::Eps:
        return "eps";
    case RenderKind::Extents:
        return "extents";
    case RenderKind::Size:
        return "size";
    }
    return "";
}

// Searches the names render_kind_name() gives, so the two directions cannot disagree. A new kind
// must also join the list in this loop, or its requests are refused as unknown.
std::optional<RenderKind> render_kind_from_name(QByteArrayView name) {
    for (const RenderKind kind : {RenderKind::Png, RenderKind::TemporaryPng, RenderKind::Eps,
                                  RenderKind::Extents, RenderKind::Size}) {
        if (name == render_kind_name(kind))
            return kind;
    }
    return std::nullopt;
}

QByteArray encode_render_message(const RenderMessage& message) {
    QByteArray bytes;
    for (const auto& [name, value] : message) {
        // A NUL would end the field early: values never hold one.
        QByteArray field = value;
        field.replace('\0', ' ');
        // The '=' is written even for an empty value, so a field is never empty itself and two
        // NULs in a row can only mean the end of a message.
        bytes += name + '=' + field + '\0';
    }
    return bytes + '\0';
}

std::optional<RenderMessage> take_render_message(QByteArray& buffer) {
    // The first NUL of the pair ends the last field, the second is the empty field that ends the
    // message. A message without fields is a single NUL, hence the separate test for a leading
    // one.
    const qsizetype end = buffer.indexOf(QByteArrayView("\0\0", 2));
    if (end < 0 && !buffer.startsWith('\0'))
        return std::nullopt;
    // For "a=1" NUL NUL, end is 3 and length 4: the fields are the first 4 bytes, and 5 bytes
    // leave the buffer. What follows stays there for the next call.
    const qsizetype length = buffer.startsWith('\0') ? 0 : end + 1;
    RenderMessage message;
    for (const QByteArray& field : buffer.first(length).split('\0')) {
        const qsizetype equals = field.indexOf('=');
        // Skips the empty piece split() leaves after the last NUL, and any field without a name.
        // Only the first '=' separates, so a value may hold more of them.
        if (equals > 0)
            message[field.first(equals)] = field.sliced(equals + 1);
    }
    buffer.remove(0, length + 1);
    return message;
}

RenderMessage render_request_message(const RenderRequest& request) {
    return {{"kind", render_kind_name(request.kind)},
            {"source", native_path(request.source)},
            {"destination", native_path(request.destination)},
            {"scale", QByteArray::number(request.size.scale)},
            {"square", request.size.square ? "1" : "0"},
            {"whole", request.whole_only ? "1" : "0"}};
}

// Gives nothing for a request that cannot be carried out as sent: an unknown kind, a scale that is
// no integer, a square other than 0 or 1, or a missing path. A missing "whole" simply reads as
// false.
std::optional<RenderRequest> render_request_from(const RenderMessage& message) {
    const auto field = [&](const char* name) {
        const auto found = message.find(name);
        return found == message.end() ? QByteArray() : found->second;
    };
    const std::optional<RenderKind> kind = render_kind_from_name(field("kind"));
    bool scale_ok = false;
    const int scale = field("scale").toInt(&scale_ok);
    const QByteArray square = field("square");
    // Only the two measuring kinds may come without a destination, since they write no file.
    if (!kind || !scale_ok || (square != "0" && square != "1") || field("source").isEmpty() ||
        (field("destination").isEmpty() && kind != RenderKind::Extents && kind != RenderKind::Size))
        return std::nullopt;
    return RenderRequest{*kind, path_from_native(field("source")),
                         path_from_native(field("destination")),
                         SizeRequest::from_job(scale, square == "1"), field("whole") == "1"};
}

QString not_enough_memory_text(const std::optional<PixelSize>& size, std::size_t memory_cap) {
    QString text = QStringLiteral("Not enough memory to render ");
    if (size)
        text += QString::number(size->width) + QLatin1Char('x') + QString::number(size->height) +
                QStringLiteral(" px");
    else
        text += QStringLiteral("the SVG");
    // A cap of 0 means no limit, so the text then names none.
    if (memory_cap != 0)
        text += QStringLiteral(" within the memory limit of ") + memory_size_text(memory_cap);
    return text;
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
        // The first match wins, so the order in which candidates were appended is the order of
        // preference.
        if (is_executable_file(candidate))
            return candidate;
    }
    throw Failure(QStringLiteral("The renderer helper ") + QLatin1String(helper_name) +
                  QStringLiteral(" was not found; looked for ") +
                  candidates.join(QStringLiteral(", ")));
}

// Defined here so that the header need not include the child process class.
struct RenderChild::Served {
    ChildProcess process;
};

RenderChild::RenderChild(ChildLimits limits, QString helper)
    : limits_(limits), helper_(std::move(helper)) {}

// Must stay in this file: destroying the unique_ptr needs the complete Served, which the header
// only declares.
RenderChild::~RenderChild() = default;

namespace {

// A request in the words of a command line, as failure texts name it:
// "HELPER KIND SOURCE DESTINATION SCALE SQUARE MEMORY_CAP".
QString request_command_text(const QString& helper, RenderKind kind, const QString& svg_path,
                             const QString& out_path, const SizeRequest& request,
                             std::size_t memory_cap) {
    return QStringList{helper,
                       QLatin1String(render_kind_name(kind)),
                       svg_path,
                       out_path,
                       QString::number(request.scale),
                       request.square ? QStringLiteral("1") : QStringLiteral("0"),
                       QString::number(qulonglong(memory_cap))}
        .join(QLatin1Char(' '));
}

// Gives nothing for a missing or malformed number; the out-of-memory text then says "the SVG" in
// place of a size.
std::optional<PixelSize> size_in(const RenderMessage& message) {
    bool width_ok = false, height_ok = false;
    const auto width = message.find("width"), height = message.find("height");
    if (width == message.end() || height == message.end())
        return std::nullopt;
    const PixelSize size{width->second.toInt(&width_ok), height->second.toInt(&height_ok)};
    if (!width_ok || !height_ok)
        return std::nullopt;
    return size;
}

} // namespace

void RenderChild::render(RenderKind kind, const QString& svg_path, const QString& out_path,
                         const SizeRequest& request, const StopCheck& stop, bool whole_only,
                         std::chrono::milliseconds spent) {
    serve(kind, svg_path, out_path, request, stop, whole_only, spent);
}

DocumentSize RenderChild::document_size(const QString& svg_path, const SizeRequest& request,
                                        const StopCheck& stop) {
    RenderMessage done = serve(RenderKind::Size, svg_path, {}, request, stop);
    const QList<QByteArray> page = done["page"].split(' ');
    const QList<QByteArray> box = done["box"].split(' ');
    // A missing field reads as empty and splits into one piece, so the counts catch it as well as
    // a malformed one.
    if (page.size() != 2 || box.size() != 4)
        throw Failure(QStringLiteral("The renderer helper gave no page size"), FailureKind::Exited);
    return {page[0].toDouble(), page[1].toDouble(), box[0].toDouble(),
            box[1].toDouble(),  box[2].toDouble(),  box[3].toDouble()};
}

DrawingExtents RenderChild::measure(const QString& svg_path, const SizeRequest& request,
                                    const StopCheck& stop) {
    RenderMessage done = serve(RenderKind::Extents, svg_path, {}, request, stop);
    DrawingExtents extents;
    const QList<QByteArray> page = done["page"].split(' ');
    const QList<QByteArray> ink = done["ink"].split(' ');
    if (page.size() != 2)
        throw Failure(QStringLiteral("The renderer helper gave no page size"), FailureKind::Exited);
    extents.page_width = page[0].toDouble();
    extents.page_height = page[1].toDouble();
    // An empty ink field splits into one piece, not four: nothing was drawn, and the ink edges
    // keep their defaults.
    if (ink.size() == 4) {
        extents.drawn = true;
        extents.ink_left = ink[0].toDouble();
        extents.ink_top = ink[1].toDouble();
        extents.ink_right = ink[2].toDouble();
        extents.ink_bottom = ink[3].toDouble();
    }
    return extents;
}

RenderMessage RenderChild::serve(RenderKind kind, const QString& svg_path, const QString& out_path,
                                 const SizeRequest& request, const StopCheck& stop, bool whole_only,
                                 std::chrono::milliseconds spent) {
    // Tested first, so that a stop already asked for starts no child and sends no request.
    if (stop_wanted(stop))
        throw StopRequested{};
    if (helper_.isEmpty())
        helper_ = find_render_helper();
    ChildWatch watch;
    watch.stop = stop;
    // For failure texts only. The helper is really started with the serve option and gets these
    // values in a message.
    watch.command_text =
        request_command_text(helper_, kind, svg_path, out_path, request, limits_.memory_cap);
    if (limits_.time_limit_seconds > 0) {
        // With a limit of 10 s and 4000 ms already spent, 6000 ms are left. Failures still name
        // the full 10 s, the limit the user knows.
        const qint64 left = qint64{limits_.time_limit_seconds} * 1000 - spent.count();
        if (left <= 0)
            throw time_limit_failure(watch.command_text, limits_.time_limit_seconds);
        watch.deadline.setRemainingTime(left);
        watch.time_limit_seconds = limits_.time_limit_seconds;
    }

    // A child that is still running is used again; one that ended since the last request is
    // replaced here.
    if (!served_ || !served_->process.running()) {
        served_ = std::make_unique<Served>();
        const QList<QByteArray> serve{native_path(helper_), render_serve_option,
                                      QByteArray::number(qulonglong(limits_.memory_cap))};
        // The helper is told the cap on its command line in either case; only the enforced limit
        // drops to 0 in a build that cannot run under one.
        const rlim_t address_space = render_address_space_capped ? limits_.memory_cap : 0;
        if (const int error = served_->process.start(serve, address_space, ChildErrors::Captured,
                                                     ChildTalk::Socket))
            throw start_failure(helper_, error);
    }
    ChildProcess& process = served_->process;
    // Errors and replies left from an earlier request must not be taken for this one's.
    process.clear_error_output();
    process.received().clear();
    process.send(encode_render_message(
        render_request_message({kind, svg_path, out_path, request, whole_only})));

    std::optional<PixelSize> size;
    std::optional<RenderMessage> answer;
    // Handed to supervise() to tell when the wait is over. It takes every whole message received
    // so far and leaves a partial one in the buffer. A size reply is only remembered, in case the
    // child dies while drawing.
    const auto answered = [&] {
        while (std::optional<RenderMessage> message = take_render_message(process.received())) {
            const QByteArray reply = (*message)["reply"];
            if (reply == "size")
                size = size_in(*message);
            else if (reply == "done" || reply == "failed")
                answer = std::move(message);
        }
        return answer.has_value();
    };
    std::optional<ChildExit> exit;
    try {
        exit = process.supervise(watch, answered);
    } catch (...) {
        // A child interrupted in the middle of a request could still answer it later, and that
        // answer would be taken for the next request's. So it is dropped, and the next call starts
        // another.
        served_.reset();
        throw;
    }
    if (answer) {
        // After either final reply the child is kept: a refused document does not cost a new
        // start.
        if ((*answer)["reply"] == "done")
            return std::move(*answer);
        // The child writes its texts as native_path gives them: a kept byte
        // of a file name comes back as itself.
        throw Failure(path_from_native((*answer)["text"]),
                      failure_kind_from_name((*answer)["kind"]));
    }

    // The child is gone without an answer.
    const QString errors = path_from_native(process.error_output().trimmed());
    // Only now, as the error text above is read from the process this destroys.
    served_.reset();
    const std::size_t cap = render_address_space_capped ? limits_.memory_cap : 0;
    // The words alone are not enough: the child must also have been ended by a signal, as an
    // allocation failure that aborts does. The size is the one reported before drawing, if that
    // reply arrived.
    if (exit->signalled && says_out_of_memory(errors))
        throw Failure(not_enough_memory_text(size, limits_.memory_cap), FailureKind::OutOfMemory);
    if (exit->signalled)
        throw *exit_failure(watch.command_text, *exit, cap);
    if (!errors.isEmpty()) // the loader's words, say
        throw Failure(ended_within_memory_cap(*exit, cap) ? errors + within_memory_cap_text(cap)
                                                          : errors,
                      FailureKind::Exited);
    // A clean exit code is still a failure here, because no final reply came with it.
    if (exit->code == 0)
        throw Failure(QStringLiteral("Command '") + watch.command_text +
                          QStringLiteral("' ended without a result."),
                      FailureKind::Exited);
    throw *exit_failure(watch.command_text, *exit, cap);
}

} // namespace quorvane
