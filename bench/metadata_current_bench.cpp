// Times what the check's metadata_current rule adds to a check of a
// delivery: the metadata sheet read once, each source SVG's own metadata
// read once, and one comparison per delivered file with a source. The
// delivered file's metadata is read by the check for the platforms' metadata
// rules already; its time is printed beside, for scale.
//
//   quorvane_metadata_current_bench [--runs R] FOLDER
//
// FOLDER is a converted folder (its Microstock_Ready is read). Prints the
// files compared, how many differ, and the median time of R runs of each part.

#include "base/failure.h"
#include "base/file_io.h"
#include "base/native_path.h"
#include "check/metadata_currency.h"
#include "check/metadata_probe.h"
#include "conversion/platform_catalogue.h"
#include "conversion/svg_listing.h"
#include "writers/metadata_sheet.h"

#include "median_time.h"

#include <QCoreApplication>
#include <QDir>
#include <QHash>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

struct Delivered {
    QString path;
    QString source;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int runs = 5;
    QString folder;
    const QStringList arguments = app.arguments();
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--runs") && i + 1 < arguments.size())
            runs = arguments[++i].toInt();
        else
            folder = arguments[i];
    }
    const QString root = quorvane::output_root_for(folder);
    if (folder.isEmpty() || runs < 1 || !QDir(root).exists()) {
        std::fputs("usage: quorvane_metadata_current_bench [--runs R] FOLDER\n", stderr);
        return 2;
    }

    const QStringList sources = quorvane::list_svg_files(folder).svg_files;
    QHash<QString, QString> source_of; // by base name
    QStringList names;
    for (const QString& source : sources) {
        source_of.insert(quorvane::base_name_of(quorvane::file_name_of(source)), source);
        names.append(quorvane::file_name_of(source));
    }
    QList<Delivered> delivered;
    for (const quorvane::PlatformEntry& entry : quorvane::platform_catalogue()) {
        const QDir platform(root + QLatin1Char('/') + QLatin1String(entry.platform_name));
        for (const QString& file : platform.entryList(QDir::Files, QDir::Name)) {
            const QString source = source_of.value(file.section(QLatin1Char('.'), 0, -2));
            if (!source.isEmpty() && !file.endsWith(QLatin1String(".csv")))
                delivered.append({platform.filePath(file), source});
        }
    }

    QList<quorvane::ArtworkMetadata> readings(delivered.size());
    const double read = median_seconds(runs, [&] {
        for (qsizetype i = 0; i < delivered.size(); ++i)
            readings[i] = quorvane::read_delivered_metadata(delivered[i].path).metadata;
    });
    int differing = 0;
    const double rule = median_seconds(runs, [&] {
        QHash<QString, quorvane::SheetRow> rows;
        try {
            for (const quorvane::SheetRow& row : quorvane::read_metadata_sheet(folder, names).rows)
                rows.insert(row.file, row);
        } catch (const quorvane::Failure&) {
        }
        QHash<QString, quorvane::ArtworkMetadata> own;
        differing = 0;
        for (qsizetype i = 0; i < delivered.size(); ++i) {
            const QString& source = delivered[i].source;
            auto found = own.find(source);
            if (found == own.end())
                found = own.insert(
                    source, quorvane::read_artwork_metadata(quorvane::read_source_file(source)));
            const auto row = rows.constFind(quorvane::file_name_of(source));
            if (!quorvane::metadata_difference(readings[i], *found,
                                               row == rows.cend() ? nullptr : &row.value())
                     .isEmpty())
                ++differing;
        }
    });
    std::printf("files compared:          %lld (%lld sources), %d differ\n",
                static_cast<long long>(delivered.size()), static_cast<long long>(sources.size()),
                differing);
    std::printf("delivered metadata read: %7.1f ms  (done by the check already)\n", read * 1e3);
    std::printf("metadata_current adds:   %7.1f ms  (sheet, sources, comparisons)\n", rule * 1e3);
    return 0;
}
