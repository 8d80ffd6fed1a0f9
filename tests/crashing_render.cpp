// A stand-in for quorvane-render that crashes: it reads one render request,
// notes it (kind and source) in the file named by QUORVANE_TEST_RENDER_LOG,
// then raises the signal named by QUORVANE_TEST_CRASH (SIGSEGV by default).
// With QUORVANE_TEST_OUT_OF_MEMORY_AFTER_MS it crashes not: it answers each
// render request that many milliseconds later as over its memory cap.
// A size request, which draws nothing, it answers as the real helper does:
// so the writers still learn a document's proportions from it.
// Tests point the worker at it to see what a failing renderer comes to.

#include "writers/render_process.h"
#include "writers/svg_renderer.h"

#include <QByteArray>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

void answer(const quorvane::RenderMessage& reply) {
    const QByteArray bytes = quorvane::encode_render_message(reply);
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

} // namespace

int main() {
    using namespace quorvane;
    const char* out_of_memory_after = std::getenv("QUORVANE_TEST_OUT_OF_MEMORY_AFTER_MS");
    QByteArray buffer;
    std::optional<RenderMessage> request;
    char chunk[4096];
    for (;;) {
        while (!(request = take_render_message(buffer))) {
            const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
            if (got <= 0)
                return 0;
            buffer.append(chunk, got);
        }
        const std::optional<RenderRequest> size = render_request_from(*request);
        if (!size || size->kind != RenderKind::Size) {
            if (const char* log = std::getenv("QUORVANE_TEST_RENDER_LOG")) {
                if (FILE* file = std::fopen(log, "a")) {
                    const QByteArray line = (*request)["kind"] + ' ' + (*request)["source"] + '\n';
                    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), file);
                    std::fclose(file);
                }
            }
            if (!out_of_memory_after)
                break;
            ::usleep(static_cast<useconds_t>(std::atoi(out_of_memory_after)) * 1000);
            answer({{"reply", "failed"}, {"kind", "out-of-memory"}, {"text", "out of memory"}});
            continue;
        }
        try {
            const DocumentSize document = document_size(size->source, size->size);
            const auto number = [](double value) { return QByteArray::number(value, 'g', 10); };
            answer({{"reply", "done"},
                    {"page", number(document.page_width) + ' ' + number(document.page_height)},
                    {"box", number(document.box_x) + ' ' + number(document.box_y) + ' ' +
                                number(document.box_width) + ' ' + number(document.box_height)}});
        } catch (const Failure& failure) {
            answer({{"reply", "failed"}, {"kind", "refused"}, {"text", failure.text().toUtf8()}});
        }
    }
    const char* name = std::getenv("QUORVANE_TEST_CRASH");
    const int signal_number = name && std::strcmp(name, "SIGKILL") == 0 ? SIGKILL : SIGSEGV;
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
    return 1;
}
