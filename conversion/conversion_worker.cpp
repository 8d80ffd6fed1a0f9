#include "conversion/conversion_worker.h"

#include "conversion/platform_catalogue.h"
#include "writers/failure.h"
#include "writers/file_io.h"

#include <malloc.h>

#include <mutex>

namespace quorvane {

namespace {

// librsvg allocates and frees large temporary surfaces for every filter and
// clone; glibc serves each from a fresh mmap and hands it back to the kernel
// on free, so on filter-heavy art half the CPU went to page faults. Keeping
// such blocks in the heap makes them reusable; the heap is trimmed between
// files instead. Measured on two of Inkscape's filter examples at scale 4:
// 34.3 s (16.5 s of it in the kernel) before, 9.2 s after; the peak of a
// 10000 x 10000 square is unchanged.
void keep_large_blocks_in_the_heap() {
    static std::once_flag once;
    std::call_once(once, [] {
        mallopt(M_MMAP_MAX, 0);
        mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);
    });
}

} // namespace

ConversionWorker::ConversionWorker(QStringList svg_files, QString output_dir,
                                   QStringList selected_formats, int scale_factor, bool force_1x1,
                                   QObject* parent)
    : QThread(parent), svg_files_(std::move(svg_files)), output_dir_(std::move(output_dir)),
      selected_formats_(std::move(selected_formats)), scale_factor_(scale_factor),
      force_1x1_(force_1x1) {
    keep_large_blocks_in_the_heap();
}

ConversionWorker::~ConversionWorker() {
    requestInterruption();
    wait();
}

QString ConversionWorker::base_name_of(const QString& file_name) {
    const qsizetype dot = file_name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        return file_name;
    // A dot preceded only by dots (".svg", "..svg") begins no extension.
    for (qsizetype i = 0; i < dot; ++i) {
        if (file_name.at(i) != QLatin1Char('.'))
            return file_name.left(dot);
    }
    return file_name;
}

void ConversionWorker::check_stop() const {
    if (isInterruptionRequested())
        throw StopRequested{};
}

QString ConversionWorker::output_path(const QString& platform, const QString& base_name,
                                      const char* extension) const {
    return output_dir_ + QLatin1Char('/') + platform + QLatin1Char('/') + base_name +
           QLatin1String(extension);
}

void ConversionWorker::run() {
    // A crop started ahead belongs to this thread and ends with the run,
    // however the run ends.
    struct DiscardPendingCrops {
        std::vector<std::unique_ptr<PendingCrop>>& pending;
        ~DiscardPendingCrops() { pending.clear(); }
    } discard_pending_crops{pending_crops_};
    try {
        const qsizetype total = svg_files_.size();
        create_output_directories();
        for (qsizetype i = 0; i < total; ++i) {
            check_stop();
            // Divide first, then multiply, in double precision, truncated:
            // 29 of 100 announces 28.
            const int percentage =
                static_cast<int>(static_cast<double>(i) / static_cast<double>(total) * 100.0);
            const QString& svg_file = svg_files_.at(i);
            const QString file_name = svg_file.section(QLatin1Char('/'), -1);
            emit progress_update(percentage, QStringLiteral("[%1/%2] Processing %3")
                                                 .arg(i + 1)
                                                 .arg(total)
                                                 .arg(file_name));
            emit log_update(QStringLiteral("Processing: ") + file_name);
            if (i + 1 < total)
                prepare_crop(svg_files_.at(i + 1));
            process_file(svg_file, file_name);
            // A crop of this file that its step did not take is of no use now.
            std::erase_if(pending_crops_, [&](const auto& pending) { return pending->svg_file == svg_file; });
            // What one file's surfaces kept in the heap goes back between files.
            malloc_trim(0);
        }
        check_stop();
        emit progress_update(100, QStringLiteral("Conversion completed!"));
        emit log_update(QStringLiteral("All conversions completed successfully!"));
        emit finished();
    } catch (const StopRequested&) {
        // A stopped run ends quietly: the window reports the stop itself.
    } catch (const Failure& failure) {
        emit error_occurred(failure.text());
    } catch (const std::exception& error) {
        emit error_occurred(QString::fromLocal8Bit(error.what()));
    }
}

void ConversionWorker::create_output_directories() {
    for (const PlatformEntry& entry : platform_catalogue()) {
        if (!selected_formats_.contains(QLatin1String(entry.platform_key)))
            continue;
        const QString folder =
            output_dir_ + QLatin1Char('/') + QLatin1String(entry.platform_name);
        make_directories(folder);
        check_writable_directory(folder);
        emit log_update(QStringLiteral("Created directory: ") + folder);
    }
}

void ConversionWorker::process_file(const QString& svg_file, const QString& file_name) {
    const QString base_name = base_name_of(file_name);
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
                convert_to_jpg(svg_file, base_name, platform);
                break;
            case RecipeStep::Eps:
                eps = convert_to_eps(svg_file, base_name, platform);
                break;
            case RecipeStep::SvgCopy:
                copy_svg(svg_file, base_name, platform);
                break;
            case RecipeStep::SvgCropped:
                convert_svg_cropped(svg_file, base_name, platform);
                break;
            case RecipeStep::ZipPngEps:
                create_zip_file({png, eps}, base_name, platform);
                check_stop();
                delete_files({png, eps});
                break;
            }
        }
    }
}

} // namespace quorvane
