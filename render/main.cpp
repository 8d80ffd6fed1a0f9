// quorvane-render: renders SVG files in a process of its own, for the
// program's writers (writers/render_process.h). A file that crashes the
// renderer or outgrows the memory cap ends this process, not the program.
//
// Usage: quorvane-render --serve MEMORY_CAP
//   MEMORY_CAP  the address-space cap the caller set, in bytes, for the
//               wording of a render it ends (0: none)
// Renders the requests read on standard input, as render_process.h
// describes, until its end; exits 2 on a usage error.

#include "base/failure.h"
#include "base/file_io.h"
#include "base/native_path.h"
#include "writers/render_process.h"
#include "writers/svg_renderer.h"
#include "writers/undrawn_constructs.h"

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

using namespace quorvane;

QByteArray number_text(double value) {
    return QByteArray::number(value, 'g', 10);
}

// Renders one request; its failure, or nothing. noticed hears the size;
// done gets the fields of the reply that a measure adds.
std::optional<Failure> render(const RenderRequest& request, std::size_t memory_cap,
                              const std::function<void(const PixelSize&)>& noticed,
                              RenderMessage& done) {
    std::optional<PixelSize> size;
    const SizeNotice notice = [&](const PixelSize& output_size) {
        size = output_size;
        noticed(output_size);
    };
    try {
        if (request.whole_only && request.kind != RenderKind::Extents &&
            request.kind != RenderKind::Size) {
            // What the renderer would leave out is drawn by Inkscape instead.
            const QString construct =
                construct_librsvg_leaves_out(read_source_file(request.source));
            if (!construct.isEmpty())
                return Failure(construct, FailureKind::Undrawn);
        }
        switch (request.kind) {
        case RenderKind::Png:
            render_svg_to_png(request.source, request.destination, request.size, {}, notice);
            break;
        case RenderKind::TemporaryPng:
            render_svg_to_temporary_png(request.source, request.destination, request.size, {},
                                        notice);
            break;
        case RenderKind::Eps:
            // A quarter of the cap for the images an EPS page keeps: the
            // filters' own surfaces and cairo's writing need the rest.
            render_svg_to_eps(request.source, request.destination, request.size, {}, notice,
                              memory_cap / 4);
            break;
        case RenderKind::Extents: {
            const DrawingExtents extents = measure_drawing_extents(request.source, request.size);
            done["page"] = number_text(extents.page_width) + ' ' + number_text(extents.page_height);
            done["ink"] = extents.drawn
                              ? number_text(extents.ink_left) + ' ' + number_text(extents.ink_top) +
                                    ' ' + number_text(extents.ink_right) + ' ' +
                                    number_text(extents.ink_bottom)
                              : QByteArray();
            break;
        }
        case RenderKind::Size: {
            const DocumentSize document = document_size(request.source, request.size);
            done["page"] =
                number_text(document.page_width) + ' ' + number_text(document.page_height);
            done["box"] = number_text(document.box_x) + ' ' + number_text(document.box_y) + ' ' +
                          number_text(document.box_width) + ' ' + number_text(document.box_height);
            break;
        }
        }
    } catch (const Failure& failure) {
        // The renderer's own words, but a cap it ran into is named.
        if (failure.kind() == FailureKind::OutOfMemory && size)
            return Failure(not_enough_memory_text(size, memory_cap), FailureKind::OutOfMemory);
        return failure;
    } catch (const std::bad_alloc&) {
        return Failure(not_enough_memory_text(size, memory_cap), FailureKind::OutOfMemory);
    }
    return std::nullopt;
}

void reply(const RenderMessage& message) {
    const QByteArray bytes = encode_render_message(message);
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

// The next request read from standard input; nothing at its end.
std::optional<RenderMessage> read_request(QByteArray& buffer) {
    for (;;) {
        if (std::optional<RenderMessage> message = take_render_message(buffer))
            return message;
        char chunk[4096];
        const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return std::nullopt;
        buffer.append(chunk, got);
    }
}

#if defined(__GLIBC__)
constexpr std::size_t large_free_heap = 64 * 1024 * 1024;
#endif

int serve(std::size_t memory_cap) {
    QByteArray buffer;
    while (const std::optional<RenderMessage> message = read_request(buffer)) {
        const std::optional<RenderRequest> request = render_request_from(*message);
        if (!request) {
            reply({{"reply", "failed"}, {"kind", "refused"}, {"text", "invalid render request"}});
            continue;
        }
        RenderMessage done{{"reply", "done"}};
        const std::optional<Failure> failure = render(
            *request, memory_cap,
            [](const PixelSize& size) {
                reply({{"reply", "size"},
                       {"width", QByteArray::number(size.width)},
                       {"height", QByteArray::number(size.height)}});
            },
            done);
        if (failure)
            reply({{"reply", "failed"},
                   {"kind", failure_kind_name(failure->kind())},
                   {"text", native_path(failure->text())}});
        else
            reply(done);
#if defined(__GLIBC__)
        // What a large render left free in the heap goes back while the child
        // waits; the small change of small renders is kept for the next.
        if (mallinfo2().fordblks > large_free_heap)
            malloc_trim(0);
#endif
    }
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
#if defined(__GLIBC__)
    // librsvg allocates and frees large temporary surfaces for every filter
    // and clone; glibc serves each from a fresh mmap and hands it back to the
    // kernel on free, so on filter-heavy art half the CPU went to page faults.
    // Kept in the heap they are reused; the heap is trimmed between requests
    // instead. Measured on two of Inkscape's filter examples at scale 4:
    // 34.3 s (16.5 s of it in the kernel) before, 9.2 s after; the peak of a
    // 10000 x 10000 square is unchanged.
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);
#endif
    bool cap_ok = false;
    if (argc == 3 && std::strcmp(argv[1], render_serve_option) == 0) {
        const std::size_t memory_cap = QByteArray(argv[2]).toULongLong(&cap_ok);
        if (cap_ok)
            return serve(memory_cap);
    }
    std::fputs("usage: quorvane-render --serve MEMORY_CAP\n", stderr);
    return 2;
}
