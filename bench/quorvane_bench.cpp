// Times the engine's writers against a bare librsvg render of the same
// request, file by file, every kind side by side in each round so that load
// from other processes hits all of them alike.
//
//   quorvane_bench [--runs N] [--scale S] [--square] [--label TEXT]
//                  [--r-out PATH] FILE...
//
// Prints Markdown table rows: for each kind the sum over the files of the
// per-file median, that sum for the bare render (R), and their ratio; then the
// bytes of our PNG against cairo's own PNG writer. --r-out writes the R sum in
// seconds to PATH, for run.sh to set whole-batch times against.

#include "base/failure.h"
#include "writers/jpeg_on_white.h"
#include "writers/svg_renderer.h"
#include "writers/zip_packer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>

#include <cairo.h>
// GIO names a struct member "signals", which Qt defines as a keyword macro.
#pragma push_macro("signals")
#undef signals
#include <librsvg/rsvg.h>
#pragma pop_macro("signals")

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

using quorvane::SizeRequest;

// For each file, main works out the pixel size once, runs the six kinds in turn in each round, and
// adds each kind's median to that kind's total. The kinds share one set of paths in a temporary
// directory, so order within a round matters: the ZIP packs the PNG and EPS which that round has
// just written. Per-file ratios go to stderr as the run proceeds; the table goes to stdout after
// the last file.
double seconds_of(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Works on its own copy of the list, so the caller's times keep their order. Three times give the
// middle one; four give the mean of the second and third. An empty list is not allowed for, and
// main keeps it out by requiring at least one run.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

// The bare render: load, draw the document into an image surface of the
// request's size, nothing else. The surface is handed back for cairo's PNG.
cairo_surface_t* bare_render(const QString& path, const SizeRequest& request,
                             const quorvane::PixelSize& size) {
    // GLib expects the error pointer to be null before a call that may set it. It is still null
    // when the render call reuses it, because a failed load has already ended the program.
    GError* error = nullptr;
    const QByteArray native = QFile::encodeName(path);
    RsvgHandle* handle = rsvg_handle_new_from_file(native.constData(), &error);
    if (!handle) {
        std::fprintf(stderr, "%s: %s\n", native.constData(), error ? error->message : "?");
        std::exit(1);
    }
    // Fixes how physical units turn into pixels: a width of 1in counts as 96 pixels. It has to be
    // set before the document is rendered.
    rsvg_handle_set_dpi(handle, 96.0);
    // A new image surface starts out fully transparent, so nothing needs clearing before the
    // drawing.
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size.width, size.height);
    cairo_t* cr = cairo_create(surface);
    // Square: librsvg fits the document into the square. Scaled: the
    // document's own box times the scale is exactly the surface.
    const RsvgRectangle viewport{0.0, 0.0, static_cast<double>(size.width),
                                 static_cast<double>(size.height)};
    (void)request;
    if (!rsvg_handle_render_document(handle, cr, &viewport, &error)) {
        std::fprintf(stderr, "%s: %s\n", native.constData(), error ? error->message : "?");
        std::exit(1);
    }
    // The surface has its own reference and outlives the context. The caller owns it and must
    // destroy it.
    cairo_destroy(cr);
    g_object_unref(handle);
    return surface;
}

// The values index the arrays of times, medians and totals, so kKinds must stay last to be their
// count. kR must stay first, because the table loop starts at 1 to leave the baseline out. A new
// kind also needs its name at the same position in kind_names.
enum Kind { kR, kPng, kJpeg, kEps, kZip, kCairoPng, kKinds };
constexpr std::array<const char*, kKinds> kind_names = {"R (load + render, no encoding)",
                                                        "PNG writer",
                                                        "JPEG path (temp PNG + JPEG q95)",
                                                        "EPS writer",
                                                        "ZIP of PNG+EPS",
                                                        "R + cairo_surface_write_to_png"};

// Opening with WriteOnly creates the file or cuts an existing one to zero length; nothing is
// written to it.
void touch(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(path));
        std::exit(1);
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    int runs = 3;
    // The request starts as scaled by 4. --square changes just the flag, so --scale still applies
    // alongside it, whichever comes first.
    SizeRequest request{false, 4};
    QString label;
    QString r_out;
    QStringList files;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QLatin1String("--runs") && i + 1 < args.size())
            runs = args[++i].toInt();
        else if (a == QLatin1String("--scale") && i + 1 < args.size())
            request.scale = args[++i].toInt();
        else if (a == QLatin1String("--square"))
            request.square = true;
        else if (a == QLatin1String("--label") && i + 1 < args.size())
            label = args[++i];
        else if (a == QLatin1String("--r-out") && i + 1 < args.size())
            r_out = args[++i];
        else
            files.append(a);
    }
    // A count or scale that is not a number comes out of toInt as 0 and is refused here.
    if (files.isEmpty() || runs < 1 || request.scale < 1) {
        std::fprintf(stderr, "usage: quorvane_bench [--runs N] [--scale S] [--square] "
                             "[--label TEXT] [--r-out PATH] FILE...\n");
        return 2;
    }
    // Built after the whole command line is read, so that the default label reflects the final
    // scale and shape.
    if (label.isEmpty())
        label = request.square ? QStringLiteral("square %1").arg(request.square_side())
                               : QStringLiteral("scale %1").arg(request.scale);

    QTemporaryDir work;
    const QString png = work.filePath(QStringLiteral("out.png"));
    const QString tmp_png = work.filePath(QStringLiteral("tmp.png"));
    const QString jpeg = work.filePath(QStringLiteral("out.jpg"));
    const QString eps = work.filePath(QStringLiteral("out.eps"));
    const QString zip = work.filePath(QStringLiteral("out.zip"));
    const QString cairo_png = work.filePath(QStringLiteral("cairo.png"));
    const QByteArray cairo_png_native = QFile::encodeName(cairo_png);

    std::array<double, kKinds> total{};
    double worst_png = 0, worst_jpeg = 0, worst_eps = 0;
    QString worst_png_file, worst_jpeg_file, worst_eps_file;
    long long our_png_bytes = 0, cairo_png_bytes = 0;

    try {
        for (const QString& file : files) {
            // Worked out before the rounds, so its cost enters none of the times.
            const quorvane::PixelSize size = quorvane::output_pixel_size(file, request);
            std::array<std::vector<double>, kKinds> times;
            for (int run = 0; run < runs; ++run) {
                // Puts each round on the same footing: the outputs exist and are empty before any
                // writer is timed. The JPEG step deletes tmp_png, so this also brings that file
                // back. The cairo PNG is not listed because cairo creates or truncates it itself.
                for (const QString& p : {png, tmp_png, jpeg, eps, zip})
                    touch(p);
                // Freeing the surface is part of the baseline time, as it is in the cairo PNG kind
                // below.
                times[kR].push_back(
                    seconds_of([&] { cairo_surface_destroy(bare_render(file, request, size)); }));
                times[kPng].push_back(
                    seconds_of([&] { quorvane::render_svg_to_png(file, png, request); }));
                // The time covers the whole detour: rendering the temporary PNG, converting it and
                // deleting it.
                times[kJpeg].push_back(seconds_of([&] {
                    quorvane::render_svg_to_temporary_png(file, tmp_png, request);
                    quorvane::convert_png_to_jpeg_on_white(tmp_png, jpeg, 95);
                    QFile::remove(tmp_png);
                }));
                times[kEps].push_back(
                    seconds_of([&] { quorvane::render_svg_to_eps(file, eps, request); }));
                // Covers the packing alone; making the PNG and EPS was timed above under their own
                // kinds.
                times[kZip].push_back(seconds_of([&] { quorvane::write_zip(zip, {png, eps}); }));
                // Renders again instead of reusing the baseline's surface, so this time includes a
                // full load and render and its ratio compares with the other kinds.
                times[kCairoPng].push_back(seconds_of([&] {
                    cairo_surface_t* surface = bare_render(file, request, size);
                    cairo_surface_write_to_png(surface, cairo_png_native.constData());
                    cairo_surface_destroy(surface);
                }));
            }
            // The sizes are those left by the last round, so each file counts once in the byte
            // totals, however many runs there are.
            const qint64 ours = QFileInfo(png).size();
            const qint64 theirs = QFileInfo(cairo_png).size();
            our_png_bytes += ours;
            cairo_png_bytes += theirs;
            std::array<double, kKinds> med{};
            for (int k = 0; k < kKinds; ++k) {
                med[k] = median(times[k]);
                // Summing medians lets slow files weigh more in the final ratio. With R at 1.0 s
                // and 0.1 s and PNG at 1.5 s and 0.3 s, the table shows 1.8 / 1.1 = 1.64×, not the
                // 2.25× that averaging the two ratios would give.
                total[k] += med[k];
            }
            const auto track = [&](double ratio, double& worst, QString& worst_file) {
                // The worst values start at 0, so the first positive ratio is taken; on a tie the
                // earlier file keeps its place.
                if (ratio > worst) {
                    worst = ratio;
                    worst_file = QFileInfo(file).fileName();
                }
            };
            track(med[kPng] / med[kR], worst_png, worst_png_file);
            track(med[kJpeg] / med[kR], worst_jpeg, worst_jpeg_file);
            track(med[kEps] / med[kR], worst_eps, worst_eps_file);
            std::fprintf(stderr,
                         "  %-58s %5dx%-5d R %.3fs png %.2fx jpeg %.2fx eps %.2fx bytes %.2fx\n",
                         qPrintable(QFileInfo(file).fileName()), size.width, size.height, med[kR],
                         med[kPng] / med[kR], med[kJpeg] / med[kR], med[kEps] / med[kR],
                         static_cast<double>(ours) / static_cast<double>(theirs));
        }
    } catch (const quorvane::Failure& failure) {
        std::fprintf(stderr, "failure: %s\n", failure.what());
        return 1;
    }

    const QByteArray l = label.toUtf8();
    for (int k = 1; k < kKinds; ++k)
        std::printf("| %s, %lld files | %s | %.3f s | %.3f s | %.2f× |\n", l.constData(),
                    static_cast<long long>(files.size()), kind_names[k], total[k], total[kR],
                    total[k] / total[kR]);
    std::printf("| %s | worst file PNG / JPEG / EPS | %s / %s / %s | | %.2f× / %.2f× / %.2f× |\n",
                l.constData(), qPrintable(worst_png_file), qPrintable(worst_jpeg_file),
                qPrintable(worst_eps_file), worst_png, worst_jpeg, worst_eps);
    // Below 1 means that our PNGs are smaller: 900 bytes against 1000 gives 0.900×.
    std::printf("| %s | PNG bytes, ours vs cairo_surface_write_to_png | %lld | %lld | %.3f× |\n",
                l.constData(), our_png_bytes, cairo_png_bytes,
                static_cast<double>(our_png_bytes) / static_cast<double>(cairo_png_bytes));
    std::fflush(stdout);

    if (!r_out.isEmpty()) {
        QFile out(r_out);
        // Writes plain decimal seconds with six places and a newline, so 1.5 becomes 1.500000.
        if (out.open(QIODevice::WriteOnly))
            out.write(QByteArray::number(total[kR], 'f', 6) + '\n');
    }
    return 0;
}
