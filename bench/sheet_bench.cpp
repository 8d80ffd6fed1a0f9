// Times the metadata sheet and the platforms' metadata CSVs at the largest
// sizes they meet: a sheet of N rows read whole before a run, Adobe Stock's
// CSV written for N delivered files and judged by the check.
//
//   quorvane_sheet_bench [--rows N] [--runs R]
//
// Rows carry quoted commas, doubled quotes, non-ASCII titles and 40 keywords
// each, so that every path of the reader is taken. Prints one line per step
// with the median time of R runs and the bytes it handled.

#include "base/failure.h"
#include "check/platform_metadata_check.h"
#include "writers/metadata_sheet.h"
#include "writers/platform_metadata_file.h"

#include "median_time.h"

#include <QCoreApplication>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int rows = 5000;
    int runs = 5;
    const QStringList arguments = app.arguments();
    for (qsizetype i = 1; i + 1 < arguments.size(); i += 2) {
        if (arguments[i] == QLatin1String("--rows"))
            rows = arguments[i + 1].toInt();
        else if (arguments[i] == QLatin1String("--runs"))
            runs = arguments[i + 1].toInt();
    }
    if (rows < 1 || runs < 1) {
        std::fputs("usage: quorvane_sheet_bench [--rows N] [--runs R]\n", stderr);
        return 2;
    }

    QStringList names;
    QList<quorvane::SheetSource> sources;
    QList<quorvane::DeliveredReading> delivered;
    for (int i = 0; i < rows; ++i) {
        quorvane::ArtworkMetadata metadata;
        metadata.title = QStringLiteral("Café \"%1\", a terrace at night with lanterns").arg(i);
        metadata.description =
            QStringLiteral("Tables, chairs and a starry sky; 東京の夜 %1").arg(i);
        for (int k = 0; k < 40; ++k)
            metadata.keywords.append(QStringLiteral("keyword %1").arg(k));
        const QString name = QStringLiteral("art-%1.svg").arg(i, 5, 10, QLatin1Char('0'));
        names.append(name);
        sources.append({name, metadata});
        delivered.append({{name, metadata}, true});
    }
    const QByteArray sheet = quorvane::metadata_sheet_bytes(sources);
    const double read = median_seconds(runs, [&] {
        quorvane::parse_metadata_sheet(sheet, QStringLiteral("metadata.csv"), names);
    });
    const quorvane::PlatformMetadataFormat& adobe =
        *quorvane::platform_metadata_format(QStringLiteral("adobestock"));
    QList<quorvane::DeliveredMetadata> files;
    for (const quorvane::DeliveredReading& reading : delivered)
        files.append(reading.file);
    QByteArray csv;
    const double written =
        median_seconds(runs, [&] { csv = quorvane::platform_metadata_csv(adobe, files); });
    const double judged = median_seconds(
        runs, [&] { quorvane::judge_platform_metadata_file(adobe, csv, delivered); });
    std::printf("sheet read:         %7.1f ms  (%d rows, %lld bytes)\n", read * 1e3, rows,
                static_cast<long long>(sheet.size()));
    std::printf("Adobe CSV written:  %7.1f ms  (%lld bytes)\n", written * 1e3,
                static_cast<long long>(csv.size()));
    std::printf("Adobe CSV judged:   %7.1f ms\n", judged * 1e3);
    return 0;
}
