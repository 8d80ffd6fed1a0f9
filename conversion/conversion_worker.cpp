#include "conversion/conversion_worker.h"

#include "base/failure.h"
#include "base/file_io.h"
#include "base/native_path.h"
#include "conversion/crop_ahead.h"
#include "conversion/platform_catalogue.h"
#include "conversion/render_ahead.h"
#include "conversion/svg_listing.h"
#include "writers/inkscape_screen.h"
#include "writers/render_process.h"

#include <QDir>
#include <QFile>
#include <QSet>

#include <algorithm>

namespace quorvane {

ConversionWorker::ConversionWorker(QStringList svg_files, QString output_dir,
                                   QStringList selected_formats, int scale_factor, bool force_1x1,
                                   QObject* parent)
    : QThread(parent), svg_files_(std::move(svg_files)), output_dir_(std::move(output_dir)),
      selected_formats_(std::move(selected_formats)), scale_factor_(scale_factor),
      force_1x1_(force_1x1) {}

void ConversionWorker::log_line(const QString& line) {
    emit log_update(display_text(line));
}

ConversionWorker::~ConversionWorker() {
    requestInterruption();
    wait();
}

void ConversionWorker::check_stop() const {
    if (isInterruptionRequested())
        throw StopRequested{};
}

OwnedPath ConversionWorker::output_path(const QString& platform, const QString& base_name,
                                        const char* extension) const {
    return output_root_.file(platform, base_name + QLatin1String(extension));
}

int ConversionWorker::_render_children() const {
    if (render_children_wanted_ > 0)
        return render_children_wanted_;
    return render_children_for(child_limits_.memory_cap, usable_cores());
}

namespace {

// What svg_file holds with its sheet row, if any, over it. Reads only what
// it is given: the render lanes call it on their threads.
ArtworkMetadata metadata_with_sheet(const QString& svg_file, const QHash<QString, SheetRow>* rows) {
    ArtworkMetadata own = read_artwork_metadata(read_source_file(svg_file));
    if (!rows)
        return own;
    const auto row = rows->constFind(svg_file);
    return with_sheet_row(std::move(own), row == rows->cend() ? nullptr : &row.value());
}

// What the ticked recipes render of each source, each kind once, in the
// order the catalogue first asks for it.
QList<MadeKind> made_kinds_of(const QStringList& selected_formats) {
    QList<MadeKind> kinds;
    for (const PlatformEntry& entry : platform_catalogue()) {
        if (!selected_formats.contains(QLatin1String(entry.platform_key)))
            continue;
        for (const RecipeStep step : entry.recipe) {
            const std::optional<MadeKind> kind = made_kind_of(step);
            if (kind && !kinds.contains(*kind))
                kinds.append(*kind);
        }
    }
    return kinds;
}

} // namespace

void ConversionWorker::run() {
    // Crops started ahead belong to this thread and end with the run, however
    // the run ends.
    crop_ahead_ = std::make_unique<CropAhead>();
    struct EndCropsAhead {
        std::unique_ptr<CropAhead>& crops;
        ~EndCropsAhead() { crops.reset(); }
    } end_crops_ahead{crop_ahead_};
    // The render children and the Inkscape children of the run share its
    // memory budget. The run's own render child renders only while the
    // render lanes are paused, in the share they leave.
    const int renders = _render_children();
    const ChildLimits each_child = share_of_budget(child_limits_, renders);
    run_child_limits_ = each_child;
    struct EndRenders {
        ConversionWorker& worker;
        ~EndRenders() {
            worker.render_ahead_.reset();
            worker.render_child_.reset();
            worker.eps_fallback_.reset();
            worker.undrawn_.reset();
            worker.run_child_limits_.reset();
            worker.current_file_ = -1;
            worker.sheet_rows_.reset();
            worker.delivered_metadata_.clear();
            worker.metadata_source_.clear();
        }
    } end_renders{*this};
    try {
        const qsizetype total = svg_files_.size();
        read_metadata_sheets();
        remove_orphaned_temporaries(path_from_native(QFile::encodeName(QDir::tempPath())),
                                    temporary_file_prefix);
        create_output_directories();
        // The links a killed run's Inkscape read sources through.
        QSet<QString> source_folders;
        for (const QString& svg_file : svg_files_)
            source_folders.insert(folder_of(svg_file));
        // The links and resized copies a killed run's Inkscape drew from.
        for (const QString& folder : source_folders)
            remove_orphaned_source_temporaries(folder);
        render_child_ =
            std::make_unique<RenderChild>(share_of_budget(child_limits_), render_helper_);
        const QList<MadeKind> kinds = made_kinds_of(selected_formats_);
        if (!kinds.isEmpty())
            render_ahead_ = std::make_unique<RenderAhead>(
                svg_files_, kinds,
                RenderAhead::Settings{SizeRequest::from_job(scale_factor_, force_1x1_), renders,
                                      each_child, render_helper_,
                                      [rows = sheet_rows_](const QString& svg_file) {
                                          return metadata_with_sheet(svg_file, rows.get());
                                      }});
        if (total > 0)
            prepare_crops(svg_files_.at(0));
        QStringList failed_files;
        for (qsizetype i = 0; i < total; ++i) {
            check_stop();
            // Divide first, then multiply, in double precision, truncated:
            // 29 of 100 announces 28.
            const int percentage =
                static_cast<int>(static_cast<double>(i) / static_cast<double>(total) * 100.0);
            const QString& svg_file = svg_files_.at(i);
            const QString file_name = file_name_of(svg_file);
            emit progress_update(percentage, QLatin1Char('[') + QString::number(i + 1) +
                                                 QLatin1Char('/') + QString::number(total) +
                                                 QStringLiteral("] Processing ") +
                                                 display_text(file_name));
            log_line(QStringLiteral("Processing: ") + file_name);
            current_file_ = i;
            eps_fallback_.reset();
            if (render_ahead_)
                render_ahead_->reach(i);
            if (i + 1 < total)
                prepare_crops(svg_files_.at(i + 1));
            try {
                // A file its recipes could not deliver whole has failed, though
                // the run goes on to make the rest.
                const QStringList missing = process_file(svg_file, file_name);
                if (!missing.isEmpty()) {
                    const QString reason = QStringLiteral("not delivered: ") +
                                           missing.join(QStringLiteral(", ")) +
                                           QStringLiteral(" (the lines above say why)");
                    log_line(QStringLiteral("ERROR: ") + file_name + QStringLiteral(" ") + reason);
                    failed_files.append(file_name);
                    emit file_failed(display_text(file_name), display_text(reason));
                }
            } catch (const Failure& failure) {
                if (!keep_going_)
                    throw;
                log_line(QStringLiteral("ERROR processing ") + file_name + QStringLiteral(": ") +
                         failure.text());
                failed_files.append(file_name);
                emit file_failed(display_text(file_name), display_text(failure.text()));
            }
            // A crop of this file that its step did not take is of no use now.
            crop_ahead_->discard(svg_file);
        }
        check_stop();
        write_platform_metadata_files();
        emit progress_update(100, QStringLiteral("Conversion completed!"));
        if (failed_files.isEmpty())
            log_line(QStringLiteral("All conversions completed successfully!"));
        else
            log_line(QStringLiteral("Conversion completed; ") +
                     QString::number(failed_files.size()) + QStringLiteral(" of ") +
                     QString::number(total) + QStringLiteral(" files failed: ") +
                     failed_files.join(QStringLiteral(", ")));
        emit finished();
    } catch (const StopRequested&) {
        // A stopped run ends quietly: the window reports the stop itself.
    } catch (const Failure& failure) {
        emit error_occurred(display_text(failure.text()));
    } catch (const std::exception& error) {
        emit error_occurred(display_text(QString::fromLocal8Bit(error.what())));
    }
}

void ConversionWorker::create_output_directories() {
    for (const PlatformEntry& entry : platform_catalogue()) {
        if (!selected_formats_.contains(QLatin1String(entry.platform_key))) {
            // What a killed earlier run left in a folder this run does not
            // write goes too: the whole output root gets uploaded.
            remove_orphaned_temporaries(
                output_root_.platform_folder(QLatin1String(entry.platform_name)), temporary_prefix);
            continue;
        }
        const QString folder = output_root_.platform_folder(QLatin1String(entry.platform_name));
        make_directories(folder);
        check_writable_directory(folder);
        // What a killed earlier run left here would be uploaded with the folder.
        remove_orphaned_temporaries(folder, temporary_prefix);
        log_line(QStringLiteral("Created directory: ") + folder);
    }
}

QStringList ConversionWorker::process_file(const QString& svg_file, const QString& file_name) {
    const QString base_name = base_name_of(file_name);
    undrawn_.reset();
    in_process_file_ = true;
    struct EndOfFile {
        bool& in_file;
        ~EndOfFile() { in_file = false; }
    } end_of_file{in_process_file_};
    // Neither way draws an image whose file is gone: the renderer leaves it
    // out, Inkscape draws its broken-image mark.
    for (const QString& link : missing_image_links(svg_file))
        log_line(QStringLiteral("WARNING: ") + file_name + QStringLiteral(": the linked image ") +
                 link + QStringLiteral(" is missing: restore it or embed it"));
    QStringList missing;
    for (const PlatformEntry& entry : platform_catalogue()) {
        if (!selected_formats_.contains(QLatin1String(entry.platform_key)))
            continue;
        const QString platform = QString::fromLatin1(entry.platform_name);
        // The PNG and EPS of this entry, for a recipe that packs them.
        OutputPath png;
        OutputPath eps;
        for (const RecipeStep step : entry.recipe) {
            check_stop();
            switch (step) {
            case RecipeStep::Png:
                png = convert_to_png(svg_file, base_name, platform);
                break;
            case RecipeStep::Jpeg:
                note_delivered(entry, convert_to_jpg(svg_file, base_name, platform), svg_file);
                break;
            case RecipeStep::Eps:
                eps = convert_to_eps(svg_file, base_name, platform);
                if (!eps)
                    missing.append(QStringLiteral("EPS for ") + platform);
                note_delivered(entry, eps, svg_file);
                break;
            case RecipeStep::SvgCopy:
                note_delivered(entry, copy_svg(svg_file, base_name, platform), svg_file);
                break;
            case RecipeStep::SvgCropped:
                note_delivered(entry, convert_svg_cropped(svg_file, base_name, platform), svg_file);
                break;
            case RecipeStep::ZipPngEps:
                note_delivered(entry, create_zip_file({png, eps}, base_name, platform), svg_file);
                check_stop();
                delete_files({png, eps});
                break;
            }
            if (step == RecipeStep::Png && !delivered_kinds(entry).contains(FileKind::zip))
                note_delivered(entry, png, svg_file);
        }
    }
    log_undrawn();
    return missing;
}

ArtworkMetadata ConversionWorker::metadata_for(const QString& svg_file) const {
    return metadata_with_sheet(svg_file, sheet_rows_.get());
}

void ConversionWorker::read_metadata_sheets() {
    QHash<QString, QStringList> sources_by_folder;
    QStringList folders; // in the run's order, for the first fault to be the first folder's
    for (const QString& svg_file : svg_files_) {
        const QString folder = folder_of(svg_file);
        if (!sources_by_folder.contains(folder))
            folders.append(folder);
        sources_by_folder[folder].append(svg_file);
    }
    auto rows = std::make_shared<QHash<QString, SheetRow>>();
    for (const QString& folder : folders) {
        const QStringList& sources = sources_by_folder.value(folder);
        QStringList names;
        for (const QString& svg_file : sources)
            names.append(file_name_of(svg_file));
        const MetadataSheet sheet = read_metadata_sheet(folder, names);
        if (sheet.path.isEmpty())
            continue;
        for (const SheetRow& row : sheet.rows)
            rows->insert(join_path(folder, row.file), row);
        log_line(QStringLiteral("Metadata sheet: ") + sheet.path + QStringLiteral(" (") +
                 QString::number(sheet.rows.size()) + QStringLiteral(" row(s))"));
    }
    if (!rows->isEmpty())
        sheet_rows_ = std::move(rows);
}

void ConversionWorker::note_delivered(const PlatformEntry& entry, const OutputPath& path,
                                      const QString& svg_file) {
    if (!path || !platform_metadata_format(QLatin1String(entry.platform_key)))
        return;
    QList<DeliveredMetadata>& delivered = delivered_metadata_[QLatin1String(entry.platform_key)];
    const QString name = file_name_of(*path);
    // A later source of the same base name ("x.svg", "x.SVG") replaced the file.
    delivered.removeIf([&](const DeliveredMetadata& earlier) { return earlier.file_name == name; });
    delivered.append({name, artwork_metadata(svg_file)});
}

void ConversionWorker::write_platform_metadata_files() {
    for (const PlatformMetadataFormat& format : platform_metadata_formats()) {
        const QString key = QLatin1String(format.platform_key);
        const PlatformEntry* entry = find_platform(key);
        if (!entry || !selected_formats_.contains(key))
            continue;
        const OwnedPath path =
            output_root_.file(QLatin1String(entry->platform_name), QLatin1String(format.file_name));
        const QList<DeliveredMetadata> delivered = delivered_metadata_.value(key);
        const bool any_row = std::ranges::any_of(delivered, [&](const DeliveredMetadata& file) {
            return !platform_metadata_row(format, file).isEmpty();
        });
        if (!any_row) {
            // Nothing to describe; an earlier run's file would describe what this one replaced.
            if (entry_exists(path))
                delete_files({path});
            continue;
        }
        write_file_atomically(path, platform_metadata_csv(format, delivered));
        log_line(QStringLiteral("Created metadata CSV: ") + path);
    }
}

} // namespace quorvane
