// Times embed_metadata on large deliverables made by the engine's writers.
//
//   quorvane_metadata_bench [--runs N] [--side PX] FILE.svg...
//
// Renders each SVG as a PX x PX square (default 4000) to PNG, JPEG (q95) and
// EPS, then for each output takes the median time of embedding a typical
// metadata into a fresh copy, against the time of that copy itself: embedding
// rewrites the whole file, so a plain copy is the floor it is measured from.
// Prints Markdown table rows in bench/run.sh's columns.

#include "base/failure.h"
#include "writers/artwork_metadata.h"
#include "writers/jpeg_on_white.h"
#include "writers/metadata_embedder.h"
#include "writers/svg_renderer.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// Works file by file: the SVG becomes a PNG, that PNG becomes a JPEG, and the SVG is rendered once
// more as EPS, all under fixed names in one temporary directory. None of this rendering is timed.
// For each output, main then alternates a timed copy with a timed embed into that copy, and
// reduces the two lists to medians for one table row. A Failure caught in main ends the run with
// status 1; rows already printed stand.
double seconds_of(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Takes the list by value, so sorting leaves the caller's order alone. With 5 times it returns
// index 2 of the sorted list; with 4 it averages indexes 1 and 2. The list must not be empty,
// which main ensures by refusing fewer than one run.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

// QFile::copy refuses to overwrite, so the previous run's copy has to go first. On the first run
// there is nothing to remove, which is why that result is ignored.
void fresh_copy(const QString& from, const QString& to) {
    QFile::remove(to);
    if (!QFile::copy(from, to)) {
        std::fprintf(stderr, "cannot copy %s\n", qPrintable(from));
        std::exit(1);
    }
}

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
    const QStringList args = app.arguments().mid(1);
    int runs = 5;
    int side = 4000;
    QStringList files;
    for (int i = 0; i < args.size(); ++i) {
        // An option that comes last, with no value after it, falls through and is taken as a file
        // name.
        if (args[i] == QLatin1String("--runs") && i + 1 < args.size())
            runs = args[++i].toInt();
        else if (args[i] == QLatin1String("--side") && i + 1 < args.size())
            side = args[++i].toInt();
        else
            files.append(args[i]);
    }
    // toInt gives 0 for text that is not a number, so a mistyped value also ends here. A side of
    // 4500 is refused because 4500 % 1000 is 500.
    if (files.isEmpty() || runs < 1 || side < 1000 || side % 1000) {
        std::fprintf(stderr, "usage: quorvane_metadata_bench [--runs N] [--side PX, a multiple "
                             "of 1000] FILE.svg...\n");
        return 2;
    }

    quorvane::ArtworkMetadata metadata;
    metadata.title = QStringLiteral("Café terrace at night — 東京の夜");
    metadata.description =
        QStringLiteral("A quiet street café under the stars, ink and watercolour");
    for (const char* keyword : {"café", "night", "street", "stars", "watercolour", "日本", "travel",
                                "city", "terrace", "evening"})
        metadata.keywords.append(QString::fromUtf8(keyword));
    metadata.creator = QStringLiteral("Zoë Ångström");
    metadata.rights = QStringLiteral("© 2024 Zoë Ångström");

    QTemporaryDir work;
    // The size is asked for in thousands of pixels: the default side of 4000 becomes 4.
    const quorvane::SizeRequest request{true, side / 1000};
    try {
        for (const QString& svg : files) {
            const QString png = work.filePath(QStringLiteral("out.png"));
            const QString jpeg = work.filePath(QStringLiteral("out.jpg"));
            const QString eps = work.filePath(QStringLiteral("out.eps"));
            touch(png);
            touch(jpeg);
            quorvane::render_svg_to_png(svg, png, request);
            // Reads the PNG rendered just above, so the two calls cannot change places.
            quorvane::convert_png_to_jpeg_on_white(png, jpeg, 95);
            quorvane::render_svg_to_eps(svg, eps, request);
            for (const QString& output : {jpeg, png, eps}) {
                const QString copy =
                    work.filePath(QStringLiteral("copy.") + QFileInfo(output).suffix());
                std::vector<double> embed_times, copy_times;
                for (int run = 0; run < runs; ++run) {
                    // A new copy in each run means that embedding starts from a file without this
                    // metadata, not from the result of the run before.
                    copy_times.push_back(seconds_of([&] { fresh_copy(output, copy); }));
                    embed_times.push_back(
                        seconds_of([&] { quorvane::embed_metadata(copy, metadata); }));
                }
                const double embed = median(embed_times);
                const double plain = median(copy_times);
                // The size shown is that of the output before embedding, in units of 1,000,000
                // bytes. An embed of 0.060 s against a copy of 0.020 s prints as 3.00×.
                std::printf("| metadata, %s, square %d | embed into %s (%.1f MB) vs file copy | "
                            "%.3f s | %.3f s | %.2f× |\n",
                            qPrintable(QFileInfo(svg).fileName()), side,
                            qPrintable(QFileInfo(output).suffix().toUpper()),
                            static_cast<double>(QFileInfo(output).size()) / 1e6, embed, plain,
                            embed / plain);
            }
        }
    } catch (const quorvane::Failure& failure) {
        std::fprintf(stderr, "failure: %s\n", failure.what());
        return 1;
    }
    return 0;
}
