// The writers of ConversionWorker: each makes one output file from one SVG
// into one platform folder and logs it. They are thin over the plain helpers
// (renderer, raster I/O, Inkscape runner, ZIP packer, size probe), which know
// nothing of threads or signals.

#include "conversion/conversion_worker.h"

#include "conversion/platform_catalogue.h"
#include "writers/failure.h"
#include "writers/file_io.h"
#include "writers/inkscape.h"
#include "writers/inkscape_screen.h"
#include "writers/raster_io.h"
#include "writers/svg_renderer.h"
#include "writers/svg_size_probe.h"
#include "writers/zip_packer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QXmlStreamReader>

#include <cmath>
#include <cstdio>

namespace quorvane {

namespace {

// Removes a path when the scope ends, whichever way it ends.
class RemoveOnExit {
public:
    explicit RemoveOnExit(QString path) : path_(std::move(path)) {}
    ~RemoveOnExit() { QFile::remove(path_); }
    RemoveOnExit(const RemoveOnExit&) = delete;
    RemoveOnExit& operator=(const RemoveOnExit&) = delete;

private:
    QString path_;
};

// Inkscape can exit 0 without writing its output, or with an empty or
// truncated one: only a file that looks like what was asked for counts.
QString inkscape_output_problem(const QString& path, bool want_svg) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("no output file was written");
    if (file.size() == 0)
        return QStringLiteral("the output file is empty");
    if (want_svg) {
        QXmlStreamReader reader(&file);
        while (!reader.atEnd() && !reader.isStartElement())
            reader.readNext();
        if (!reader.isStartElement() || reader.name() != QLatin1String("svg"))
            return QStringLiteral("the output is not an SVG document");
        while (!reader.atEnd())
            reader.readNext();
        if (reader.hasError())
            return QStringLiteral("the output is not a well-formed SVG document: ") +
                   reader.errorString();
        return {};
    }
    if (!file.read(10).startsWith("%!PS-Adobe"))
        return QStringLiteral("the output is not an EPS file");
    return {};
}

QString command_text(const QStringList& command) { return command.join(QLatin1Char(' ')); }

// The whole part of a width, written in full however large.
QString whole_number_text(double value) {
    if (std::isnan(value))
        throw Failure(QStringLiteral("cannot convert float NaN to integer"));
    if (std::isinf(value))
        throw Failure(QStringLiteral("cannot convert float infinity to integer"));
    char buffer[400];
    std::snprintf(buffer, sizeof buffer, "%.0f", std::trunc(value));
    QString text = QString::fromLatin1(buffer);
    return text == QLatin1String("-0") ? QStringLiteral("0") : text;
}

} // namespace

QString ConversionWorker::find_inkscape() const { return find_inkscape_executable(); }

std::optional<SvgDimensions> ConversionWorker::_get_svg_dimensions(const QString& svg_file) {
    QString error;
    const std::optional<SvgDimensions> dimensions = probe_svg_dimensions(svg_file, &error);
    if (!error.isEmpty()) {
        emit log_update(QStringLiteral("Could not parse SVG dimensions for %1: %2")
                            .arg(QFileInfo(svg_file).fileName(), error));
    }
    return dimensions;
}

QString ConversionWorker::convert_to_png(const QString& svg_file, const QString& base_name,
                                         const QString& platform) {
    const QString path = output_path(platform, base_name, ".png");
    const SizeRequest request = size_request();
    AtomicOutput output(path);
    render_svg_to_png(svg_file, output.temp_path(), request, stop_check());
    output.commit();
    if (request.square) {
        emit log_update(QStringLiteral("Created PNG (transparent, %1x%1px): %2")
                            .arg(request.square_side())
                            .arg(path));
    } else {
        emit log_update(QStringLiteral("Created PNG (transparent, scaled by %1x): %2")
                            .arg(request.scale)
                            .arg(path));
    }
    return path;
}

QString ConversionWorker::convert_to_jpg(const QString& svg_file, const QString& base_name,
                                         const QString& platform) {
    const QString path = output_path(platform, base_name, ".jpg");
    QString temporary_png;
    {
        QTemporaryFile temporary(QDir::tempPath() + QStringLiteral("/quorvane-XXXXXX.png"));
        temporary.setAutoRemove(false);
        if (!temporary.open())
            throw Failure(QStringLiteral("Cannot create a temporary file: ") + temporary.errorString());
        temporary_png = temporary.fileName();
    }
    const RemoveOnExit remove_temporary(temporary_png);
    render_svg_to_temporary_png(svg_file, temporary_png, size_request(), stop_check());
    AtomicOutput output(path);
    convert_png_to_jpeg_on_white(temporary_png, output.temp_path(), 95, stop_check());
    output.commit();
    emit log_update(QStringLiteral("Created JPG: ") + path);
    return path;
}

namespace {

const QStringList crop_options{QStringLiteral("--export-area-drawing"),
                               QStringLiteral("--export-type=svg")};

QStringList inkscape_command(const QString& inkscape, const QStringList& options,
                             const QString& temporary, const QString& svg_file) {
    return QStringList{inkscape} + options + QStringList{QStringLiteral("-o"), temporary, svg_file};
}

} // namespace

void ConversionWorker::prepare_crop(const QString& svg_file) {
    const PlatformEntry* miricanvas = find_platform(QStringLiteral("miricanvas"));
    if (!selected_formats_.contains(QLatin1String(miricanvas->platform_key)))
        return;
    const QString inkscape = find_inkscape();
    if (inkscape.isEmpty() || !inkscape_source_problem(svg_file).isEmpty())
        return;
    auto pending = std::make_unique<PendingCrop>();
    pending->svg_file = svg_file;
    pending->inkscape = inkscape;
    pending->output = output_path(QString::fromLatin1(miricanvas->platform_name),
                                  base_name_of(svg_file.section(QLatin1Char('/'), -1)), ".svg");
    try {
        pending->temporary = std::make_unique<AtomicOutput>(pending->output);
        pending->not_started = pending->child.start(
            inkscape_command(inkscape, crop_options, pending->temporary->temp_path(), svg_file));
    } catch (const Failure&) {
        return; // the crop's own step meets the failure again and reports it
    }
    pending_crops_.push_back(std::move(pending));
}

InkscapeResult ConversionWorker::run_inkscape_export(const QString& inkscape,
                                                     const QStringList& options,
                                                     const QString& output,
                                                     const QString& svg_file) {
    const bool want_svg = output.endsWith(QLatin1String(".svg"));
    // A crop started ahead for exactly this source, Inkscape and output is taken over.
    std::unique_ptr<PendingCrop> pending;
    for (auto it = pending_crops_.begin(); it != pending_crops_.end(); ++it) {
        if (want_svg && options == crop_options && (*it)->svg_file == svg_file &&
            (*it)->inkscape == inkscape && (*it)->output == output) {
            pending = std::move(*it);
            pending_crops_.erase(it);
            break;
        }
    }
    const QString refused = inkscape_source_problem(svg_file);
    if (!refused.isEmpty())
        return {InkscapeOutcome::NonZeroExit, refused};
    if (!pending) {
        pending = std::make_unique<PendingCrop>();
        pending->temporary = std::make_unique<AtomicOutput>(output);
        pending->not_started = pending->child.start(
            inkscape_command(inkscape, options, pending->temporary->temp_path(), svg_file));
    }
    const QStringList command =
        inkscape_command(inkscape, options, pending->temporary->temp_path(), svg_file);
    InkscapeResult result =
        pending->not_started ? *pending->not_started : pending->child.wait(stop_check());
    if (result.outcome != InkscapeOutcome::Success)
        return result;
    const QString problem = inkscape_output_problem(pending->temporary->temp_path(), want_svg);
    if (!problem.isEmpty()) {
        return {InkscapeOutcome::NonZeroExit,
                QStringLiteral("Command '%1' exited with status 0 but %2")
                    .arg(command_text(command), problem)};
    }
    pending->temporary->commit();
    return result;
}

OutputPath ConversionWorker::convert_to_eps(const QString& svg_file, const QString& base_name,
                                            const QString& platform) {
    const QString path = output_path(platform, base_name, ".eps");
    const SizeRequest request = size_request();
    const QString renderer = QString::fromLatin1(renderer_name);
    try {
        AtomicOutput output(path);
        render_svg_to_eps(svg_file, output.temp_path(), request, stop_check());
        output.commit();
        if (request.square) {
            emit log_update(QStringLiteral("Created EPS (%1x%1px): %2").arg(request.square_side()).arg(path));
        } else {
            emit log_update(QStringLiteral("Created EPS (scaled by %1x): %2").arg(request.scale).arg(path));
        }
        return path;
    } catch (const Failure& failure) {
        emit log_update(QStringLiteral("ERROR creating EPS with %1: %2").arg(renderer, failure.text()));
        emit log_update(QStringLiteral("%1 failed, falling back to Inkscape for EPS conversion.").arg(renderer));
    }

    try {
        check_stop();
        const QString inkscape = find_inkscape();
        if (inkscape.isEmpty())
            throw Failure(QStringLiteral("Inkscape executable not found for fallback"));
        const std::optional<SvgDimensions> dimensions = _get_svg_dimensions(svg_file);
        QString width_text;
        if (dimensions && dimensions->width != 0) {
            width_text = whole_number_text(dimensions->width * scale_factor_);
        } else {
            emit log_update(QStringLiteral("Could not determine SVG width, using default for scaling."));
            width_text = QString::number(1000 * scale_factor_);
        }
        const InkscapeResult result = run_inkscape_export(
            inkscape,
            {QStringLiteral("--export-width=") + width_text, QStringLiteral("--export-type=eps")},
            path, svg_file);
        if (result.outcome != InkscapeOutcome::Success)
            throw Failure(result.error);
        emit log_update(QStringLiteral("Created EPS (via Inkscape fallback): ") + path);
        return path;
    } catch (const Failure& failure) {
        emit log_update(QStringLiteral("ERROR creating EPS with Inkscape fallback: ") + failure.text());
        return std::nullopt;
    }
}

QString ConversionWorker::copy_svg(const QString& svg_file, const QString& base_name,
                                   const QString& platform) {
    const QString path = output_path(platform, base_name, ".svg");
    // The source is read first, so an unreadable one leaves an existing output untouched.
    const QByteArray bytes = read_source_file(svg_file);
    write_file_atomically(path, bytes);
    emit log_update(QStringLiteral("Copied SVG: ") + path);
    return path;
}

QString ConversionWorker::convert_svg_cropped(const QString& svg_file, const QString& base_name,
                                              const QString& platform) {
    const QString path = output_path(platform, base_name, ".svg");
    const QString inkscape = find_inkscape();
    if (inkscape.isEmpty()) {
        emit log_update(QStringLiteral("WARNING: Inkscape not found, falling back to basic cropping"));
        return copy_svg(svg_file, base_name, platform);
    }
    const InkscapeResult result = run_inkscape_export(inkscape, crop_options, path, svg_file);
    if (result.outcome == InkscapeOutcome::Success) {
        emit log_update(QStringLiteral("Created cropped SVG using Inkscape: ") + path);
        return path;
    }
    emit log_update(QStringLiteral("WARNING: Inkscape cropping failed: %1, falling back to basic cropping")
                        .arg(result.error));
    return copy_svg(svg_file, base_name, platform);
}

QString ConversionWorker::create_zip_file(const QList<OutputPath>& file_paths,
                                          const QString& base_name, const QString& platform) {
    const QString path = output_path(platform, base_name, ".zip");
    QStringList existing;
    for (const OutputPath& entry : file_paths) {
        if (entry && entry_exists(*entry))
            existing.append(*entry);
    }
    AtomicOutput output(path);
    write_zip(output.temp_path(), existing);
    output.commit();
    emit log_update(QStringLiteral("Created ZIP: ") + path);
    return path;
}

void ConversionWorker::delete_files(const QList<OutputPath>& file_paths) {
    for (const OutputPath& entry : file_paths) {
        if (!entry || !entry_exists(*entry))
            continue;
        const QString error = remove_entry(*entry);
        if (error.isEmpty())
            emit log_update(QStringLiteral("Deleted file: ") + *entry);
        else
            emit log_update(QStringLiteral("ERROR deleting file %1: %2").arg(*entry, error));
    }
}

} // namespace quorvane
