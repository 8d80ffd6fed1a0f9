#pragma once

#include "base/failure.h"
#include "base/file_io.h"
#include "base/memory_budget.h"
#include "writers/artwork_metadata.h"
#include "writers/inkscape.h"
#include "writers/metadata_sheet.h"
#include "writers/platform_metadata_file.h"
#include "writers/svg_size_probe.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QThread>

#include <functional>
#include <memory>
#include <optional>

namespace quorvane {

class CropAhead;
class RenderAhead;
class RenderChild;
enum class MadeKind;
struct PlatformEntry;
struct InkscapeResult;
struct SizeRequest;

// A writer's result: the path it made, or none when it gave up.
using OutputPath = std::optional<OwnedPath>;

// One run: on its own thread it creates the platform folders, walks the source
// files in order and runs each ticked platform's recipe. It speaks to the
// window only through its four signals and never touches a widget. Stop is the
// thread's interruption request, checked before every writer call.
class ConversionWorker : public QThread {
    Q_OBJECT

  public:
    ConversionWorker(QStringList svg_files, QString output_dir, QStringList selected_formats,
                     int scale_factor, bool force_1x1, QObject* parent = nullptr);
    // Stops and waits for a run still in progress.
    ~ConversionWorker() override;

    // The memory every child of the run (renders, Inkscape) may take, in
    // bytes; the machine's default_memory_budget() unless set before start.
    void set_memory_budget(std::size_t bytes) { child_limits_.memory_cap = bytes; }

    // How many renders run at once (each in a child of its own, on a core of
    // its own); 0, the default, sets one per usable core within the memory
    // budget. Set before start().
    void set_render_children(int count) { render_children_wanted_ = count; }

    // Ends a child (a render, Inkscape) that runs longer than this, as a
    // failure; 0 sets no limit. By default renders have none (a huge square
    // of heavy art legitimately renders for minutes; Stop ends it), crops
    // default_crop_time_limit_seconds and EPS fallbacks
    // default_eps_fallback_time_limit_seconds. Set before start().
    void set_child_time_limit(int seconds) {
        child_limits_.time_limit_seconds = seconds;
        set_inkscape_time_limit(seconds);
    }
    // The Inkscape children's limit alone (crops and EPS fallbacks alike).
    void set_inkscape_time_limit(int seconds) {
        crop_time_limit_ = seconds;
        eps_fallback_time_limit_ = seconds;
    }

    // The render helper every render runs in; by default the one
    // find_render_helper() finds. Set before start().
    void set_render_helper(QString path) { render_helper_ = std::move(path); }

    // With keep_going, a file whose output fails is logged with its failure
    // (and file_failed sent) and the run goes on with the next file, instead
    // of ending. Set before start().
    void set_keep_going(bool keep_going) { keep_going_ = keep_going; }

    void create_output_directories();
    // Makes every ticked platform's recipe of one source; what could not be
    // delivered ("EPS for Shutterstock"), its failure logged, comes back.
    QStringList process_file(const QString& svg_file, const QString& file_name);

    // The writers. Each makes one file into output_dir/platform and logs it.
    OwnedPath convert_to_png(const QString& svg_file, const QString& base_name,
                             const QString& platform);
    OwnedPath convert_to_jpg(const QString& svg_file, const QString& base_name,
                             const QString& platform);
    OutputPath convert_to_eps(const QString& svg_file, const QString& base_name,
                              const QString& platform);
    OwnedPath copy_svg(const QString& svg_file, const QString& base_name, const QString& platform);
    OwnedPath convert_svg_cropped(const QString& svg_file, const QString& base_name,
                                  const QString& platform);
    OwnedPath create_zip_file(const QList<OutputPath>& file_paths, const QString& base_name,
                              const QString& platform);
    void delete_files(const QList<OutputPath>& file_paths);

    std::optional<SvgDimensions> _get_svg_dimensions(const QString& svg_file);
    QString find_inkscape() const;

  signals:
    void progress_update(int value, const QString& text);
    void log_update(const QString& message);
    // The run's own success notification, sent once after the last file; not
    // the thread's end-of-thread notification, which also follows a failure.
    void finished();
    void error_occurred(const QString& error_message);
    // An Inkscape crop or EPS fallback ended as a refused allocation can end
    // it, under its share of the memory budget (limit: "256 MB"): the cap,
    // not the art, may have failed it.
    void inkscape_within_memory_limit(const QString& limit);
    // A file failed and the run goes on: with keep-going, any failure of
    // the file; always, a file its recipes could not deliver whole.
    void file_failed(const QString& file_name, const QString& error_message);

  protected:
    void run() override;

  private:
    // Every log line leaves through here: a name's kept bytes are shown as text.
    void log_line(const QString& line);
    OwnedPath output_path(const QString& platform, const QString& base_name,
                          const char* extension) const;
    // Throws StopRequested once a stop has been asked for.
    void check_stop() const;
    // The stop request as the long-running helpers poll it.
    StopCheck stop_check() const {
        return [this] { return isInterruptionRequested(); };
    }
    // Runs an Inkscape export of svg_file into output, taking over the crop
    // started ahead for it if there is one; prepare, when given, completes
    // or checks Inkscape's output (it gets its path) before it lands, and
    // may throw to keep it from landing.
    InkscapeResult run_inkscape_export(const QString& inkscape, const QStringList& options,
                                       const OwnedPath& output, const QString& svg_file,
                                       int time_limit_seconds,
                                       const std::function<void(const QString&)>& prepare = {});
    // How many renders run at once.
    int _render_children() const;
    // The run's own render child, for what the render lanes leave; outside a
    // run, the writers' one child, with the whole budget.
    RenderChild& render_child();
    // The limits of an Inkscape child: its share of the run's budget during
    // a run, and the given time limit.
    ChildLimits inkscape_limits(int time_limit_seconds) const {
        ChildLimits limits = run_child_limits_.value_or(child_limits_);
        limits.time_limit_seconds = time_limit_seconds;
        return limits;
    }
    // Starts the crops of svg_file ahead of their steps, when a ticked recipe crops.
    void prepare_crops(const QString& svg_file);
    // What the artist wrote into svg_file (title, keywords ...), read once per
    // source, with its row of the metadata sheet laid over it; empty when
    // neither holds any or the source cannot be read.
    const ArtworkMetadata& artwork_metadata(const QString& svg_file);
    // The same, read afresh: safe on any thread (the sheet does not change
    // during a run). Throws Failure when the source cannot be read.
    ArtworkMetadata metadata_for(const QString& svg_file) const;
    // Reads the metadata sheet of each source folder, before the run makes
    // anything: a sheet with a fault throws, so nothing is made with half of it.
    void read_metadata_sheets();
    // Notes a file delivered to a platform with a metadata file of its own.
    void note_delivered(const PlatformEntry& entry, const OutputPath& path,
                        const QString& svg_file);
    // Writes the metadata file of each ticked platform that has one.
    void write_platform_metadata_files();
    // Fills destination with kind of svg_file, metadata included: what the
    // run's render lanes made (each kind once per source, whatever the
    // platforms that take it), or, outside a run or where they could not,
    // made here by the same recipe. A failure is remembered for the file's
    // later platforms, which meet it again without rendering.
    void make_output(MadeKind kind, const QString& svg_file, const OwnedPath& destination);
    // make_output by the render lanes or here, as the renderer draws it.
    void _make_rendered_output(MadeKind kind, const QString& svg_file,
                               const OwnedPath& destination);
    // Fills destination with kind of svg_file, which holds construct, a
    // thing the renderer leaves out: drawn by Inkscape, or, without it,
    // rendered as far as the renderer goes and remembered as missing.
    void make_undrawn_output(MadeKind kind, const QString& svg_file, const OwnedPath& destination,
                             const QString& construct);
    // The one line of a source's own saying what Inkscape drew of it, or
    // what is missing from it; logged at the end of its file.
    void log_undrawn();
    // Runs draw while at most inkscape_children_at_once Inkscape children
    // run: the next file's crop started ahead is discarded for it and
    // started again after it.
    InkscapeResult _in_inkscape_slot(const std::function<InkscapeResult()>& draw);
    // Writes the source's metadata into a made but uncommitted raster or EPS file.
    void embed_artwork_metadata(const QString& svg_file, const QString& made_file);
    // An SVG output's bytes with the source's metadata (its sheet row
    // included) as its own; as they are, with a warning, where they cannot
    // take it.
    QByteArray svg_with_artwork_metadata(const QByteArray& svg_bytes, const QString& svg_file);

    // Worker thread only; created and emptied there.
    std::unique_ptr<CropAhead> crop_ahead_;
    std::unique_ptr<RenderAhead> render_ahead_;
    // The run's own render child, for what the render lanes could not make.
    std::unique_ptr<RenderChild> render_child_;
    // The Inkscape EPS fallback of the current file: its EPS, or its failure.
    struct EpsFallback {
        qsizetype file_index = -1;
        QString platform; // the platform it ran for
        std::unique_ptr<TemporaryFile> made;
        std::optional<Failure> failure;
    };
    std::unique_ptr<EpsFallback> eps_fallback_;
    // What the renderer leaves out of the current source, and who drew it.
    struct Undrawn {
        QString svg_file;
        QString construct;
        QString why_missing; // without Inkscape: why it did not draw
        QList<MadeKind> by_inkscape;
        QList<MadeKind> missing;
        // Inkscape's EPS failure, met again by the file's later platforms
        // instead of drawing the same nothing once more.
        std::optional<Failure> eps_failure;
        // Inkscape's PNG, for the JPEG too, in a folder of this run's own:
        // Inkscape's output lands by a rename, and a temporary in the shared
        // temporary folder whose name another inode took is no longer held
        // against another run's sweep.
        std::unique_ptr<ScratchFolder> folder;
        std::optional<OwnedPath> png;
    };
    std::unique_ptr<Undrawn> undrawn_;
    bool in_process_file_ = false;
    std::optional<ChildLimits> run_child_limits_;
    qsizetype current_file_ = -1;
    QString metadata_source_;
    ArtworkMetadata metadata_;
    // The sheet rows of the run's sources, by source path; set before the
    // render lanes start and never changed while they run.
    std::shared_ptr<const QHash<QString, SheetRow>> sheet_rows_;
    // What the run delivered to each platform that has a metadata file, by key.
    QHash<QString, QList<DeliveredMetadata>> delivered_metadata_;

    const QStringList svg_files_;
    const QString output_dir_;
    const OutputRoot output_root_{output_dir_};
    const QStringList selected_formats_;
    const int scale_factor_;
    const bool force_1x1_;
    ChildLimits child_limits_{default_memory_budget()};
    int render_children_wanted_ = 0;
    int crop_time_limit_ = default_crop_time_limit_seconds;
    int eps_fallback_time_limit_ = default_eps_fallback_time_limit_seconds;
    QString render_helper_;
    bool keep_going_ = false;
};

} // namespace quorvane
