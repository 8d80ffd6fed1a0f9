// quorvane_art_diff FOLDER: for every delivered PNG, JPEG, EPS and ZIP (its
// PNG) under FOLDER/Microstock_Ready, the share of its drawing that differs
// from its source FOLDER/<base>.svg as Inkscape draws it, and where: the
// check's own comparison (check/art_comparison.h), every file printed, so
// that bench/art_tolerance.sh can set the tolerance between correct and
// faulty deliveries. One tab-separated line a file:
//   platform  file  share  where  (or "-  why not compared")
// and on standard error the time of the references and of the whole.

#include "base/file_io.h"
#include "base/file_kind.h"
#include "base/native_path.h"
#include "check/art_comparison.h"
#include "check/delivery_probes.h"
#include "check/eps_interpreter.h"
#include "check/eps_pictures.h"
#include "check/picture_shrink.h"
#include "conversion/platform_catalogue.h"
#include "conversion/svg_listing.h"
#include "writers/inkscape.h"
#include "writers/render_process.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>

#include <cstdio>

using namespace quorvane;

namespace {

// Writes one row with four columns in both cases: a failure puts "-" where the share would be and
// its reason where the place would be, so a script can split the rows alike. The place is written
// as x,y and then width x height.
void print(const QString& platform, const QString& file,
           const std::variant<DrawingDifference, QString>& compared) {
    if (const QString* failure = std::get_if<QString>(&compared)) {
        std::printf("%s\t%s\t-\t%s\n", qPrintable(platform), qPrintable(file),
                    qPrintable(*failure));
        return;
    }
    const DrawingDifference& d = std::get<DrawingDifference>(compared);
    std::printf("%s\t%s\t%.4f\t%.2f,%.2f %.2fx%.2f\n", qPrintable(platform), qPrintable(file),
                d.share, d.where.x(), d.where.y(), d.where.width(), d.where.height());
}

} // namespace

// Goes through the platforms in catalogue order and, within each, through the delivered files by
// name. Each file is brought to a picture in the way its kind needs, then compared with the SVG of
// the same base name. A file that cannot be judged costs a row or is passed over; it does not end
// the run, and the status is 0 once the folder has been walked.
int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    if (argc != 2) {
        std::fputs("usage: quorvane_art_diff FOLDER\n", stderr);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const QString root = join_path(folder, QString::fromLatin1(output_root_name));
    // The same limits, a share of the default memory budget and 120 seconds, go to the renderer,
    // to the comparison and to the Ghostscript runs.
    ChildLimits limits = share_of_budget({default_memory_budget(), 0});
    limits.time_limit_seconds = 120;
    RenderChild render_child(limits);
    ArtComparison art(find_inkscape_executable(), render_child, limits, {});
    // Empty when there is no Ghostscript. EPS files then get no row, while the other kinds are
    // still compared.
    const QString ghostscript = find_ghostscript();
    QElapsedTimer whole;
    whole.start();
    qint64 eps_ms = 0, decode_ms = 0, compare_ms = 0;
    QElapsedTimer step;
    for (const PlatformEntry& entry : platform_catalogue()) {
        const QString platform = QString::fromLatin1(entry.platform_name);
        const QString platform_folder = join_path(root, platform);
        if (!QFileInfo(platform_folder).isDir())
            continue;
        QList<FolderEntry> entries = list_folder(platform_folder);
        // Sorting by name gives the rows a fixed order, so the output of two runs can be set side
        // by side.
        std::sort(entries.begin(), entries.end(),
                  [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
        // The EPS files of a platform are collected first and drawn in one call, ahead of the loop
        // that prints. The pictures are matched to eps_paths by position, so that list must not
        // change afterwards.
        QStringList eps_paths;
        for (const FolderEntry& e : entries) {
            if (file_kind_of(e.name) == FileKind::eps)
                eps_paths.append(absolute_path(join_path(platform_folder, e.name)));
        }
        QList<EpsPicture> eps_pictures;
        step.start();
        if (!ghostscript.isEmpty() && !eps_paths.isEmpty())
            eps_pictures = draw_eps_files(ghostscript, eps_paths, reference_side, limits, {});
        eps_ms += step.elapsed();
        for (const FolderEntry& e : entries) {
            const QString path = join_path(platform_folder, e.name);
            // Only the last suffix is replaced: "leaf.v2.eps" belongs to "leaf.v2.svg" at the top
            // of FOLDER. A delivered file without such a source is left out with no row.
            const QString svg = join_path(
                folder, e.name.left(e.name.lastIndexOf(QLatin1Char('.'))) + QStringLiteral(".svg"));
            if (!QFileInfo::exists(svg))
                continue;
            QImage picture;
            // Made anew for each file, because it takes in the picture while the PNG or JPEG is
            // read and gives it up in finish().
            PictureShrink small(delivered_side);
            step.start();
            switch (file_kind_of(e.name)) {
            case FileKind::png:
                read_png_facts(path, &small);
                picture = small.finish();
                break;
            case FileKind::jpeg:
                read_jpeg_facts(path, &small);
                picture = small.finish();
                break;
            case FileKind::eps: {
                // The path is made absolute in the same way as when the list was filled, or the
                // search would miss it. The size test covers a list of pictures that stayed empty.
                // Inside this switch, continue moves on to the next file, whereas break goes on to
                // the comparison.
                const qsizetype i = eps_paths.indexOf(absolute_path(path));
                if (i < 0 || i >= eps_pictures.size())
                    continue;
                if (!eps_pictures[i].error.isEmpty()) {
                    print(platform, e.name, eps_pictures[i].error);
                    continue;
                }
                picture = eps_pictures[i].picture;
                break;
            }
            case FileKind::zip: {
                // The first entry stands for the whole archive. A ZIP with no entries leaves the
                // picture null and is reported below as "no picture".
                const ZipFacts zip = read_zip_facts(path, delivered_side);
                if (!zip.entries.isEmpty())
                    picture = zip.entries.first().picture;
                break;
            }
            default:
                continue;
            }
            if (picture.isNull()) {
                print(platform, e.name, QStringLiteral("no picture"));
                continue;
            }
            // Files that left the loop earlier add nothing here. The clock is restarted so that
            // the comparison is timed by itself.
            decode_ms += step.elapsed();
            step.start();
            print(platform, e.name, art.compare(svg, picture));
            compare_ms += step.elapsed();
        }
    }
    // The three partial times do not add up to the whole, which also covers listing, sorting and
    // the files passed over. They go to standard error to keep the rows on standard output
    // parseable.
    std::fprintf(stderr,
                 "whole: %.2f s; EPS drawn by Ghostscript %.2f s, PNG/JPEG/ZIP decoded %.2f s, "
                 "compared (with the first reference of each source) %.2f s\n",
                 whole.elapsed() / 1000.0, eps_ms / 1000.0, decode_ms / 1000.0,
                 compare_ms / 1000.0);
    return 0;
}
