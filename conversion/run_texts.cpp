#include "conversion/run_texts.h"

#include "base/native_path.h"

namespace quorvane {

// Texts are joined, never built with arg(): a folder named "w%1x" must show
// as it is, not with a later value put in its place.

QString folder_label_text(const QString& folder, const SvgListing& listing) {
    const QString first = QStringLiteral("Folder: ") + display_text(folder) + QLatin1Char('\n');
    if (!listing.error.isEmpty())
        return first + QStringLiteral("Cannot read folder: ") + listing.error;
    if (listing.svg_files.isEmpty())
        return first + QStringLiteral("No SVG files found");
    return first + QString::number(listing.svg_files.size()) + QStringLiteral(" SVG files found");
}

QStringList folder_log_lines(const QString& folder, const SvgListing& listing) {
    const QString shown = display_text(folder);
    QStringList lines{QStringLiteral("Selected folder: ") + shown};
    if (!listing.error.isEmpty()) {
        lines << QStringLiteral("ERROR: Cannot read folder ") + shown + QStringLiteral(": ") +
                     listing.error;
    } else if (listing.svg_files.isEmpty()) {
        lines << QStringLiteral("WARNING: No SVG files found in the selected folder");
    } else {
        lines << QStringLiteral("Found ") + QString::number(listing.svg_files.size()) +
                     QStringLiteral(" SVG files")
              << QStringLiteral("Output directory: ") + display_text(output_root_for(folder));
    }
    return lines;
}

QStringList start_log_lines(qsizetype file_count, const QStringList& platform_keys,
                            int scale_factor) {
    return {QStringLiteral("=== Starting Conversion ==="),
            QStringLiteral("Files to process: ") + QString::number(file_count),
            QStringLiteral("Selected platforms: ") + platform_keys.join(QStringLiteral(", ")),
            QStringLiteral("Scale factor: ") + QString::number(scale_factor) + QLatin1Char('x')};
}

QString stopped_by_user_line() {
    return QStringLiteral("Conversion stopped by user");
}

} // namespace quorvane
