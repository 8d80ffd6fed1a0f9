// The writers of ConversionWorker: each makes one output file from one SVG
// into one platform folder and logs it. They are thin over the plain helpers
// (renderer, raster I/O, Inkscape runner, ZIP packer, size probe), which know
// nothing of threads or signals.

#include "conversion/conversion_worker.h"

#include "base/failure.h"
#include "base/file_io.h"
#include "base/native_path.h"
#include "conversion/crop_ahead.h"
#include "conversion/platform_catalogue.h"
#include "conversion/render_ahead.h"
#include "conversion/svg_listing.h"
#include "writers/crop_check.h"
#include "writers/inkscape.h"
#include "writers/inkscape_drawing.h"
#include "writers/inkscape_export.h"
#include "writers/inkscape_screen.h"
#include "writers/jpeg_on_white.h"
#include "writers/metadata_embedder.h"
#include "writers/output_recipe.h"
#include "writers/render_process.h"
#include "writers/svg_metadata_writer.h"
#include "writers/svg_renderer.h"
#include "writers/svg_size_probe.h"
#include "writers/zip_packer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace quorvane {

namespace {

// The whole part of a width, written in full however large.
QString whole_number_text(double value) {
    // NaN and infinity have no digits to print, so they end as a Failure before the formatting.
    if (std::isnan(value))
        throw Failure(QStringLiteral("cannot convert float NaN to integer"));
    if (std::isinf(value))
        throw Failure(QStringLiteral("cannot convert float infinity to integer"));
    // The largest double has 309 digits before the point, so a sign and the terminator fit as
    // well.
    char buffer[400];
    // Truncation goes towards zero: 751.5 gives "751", and -0.4 gives a negative zero, which
    // prints as "-0" and is turned into "0" below.
    std::snprintf(buffer, sizeof buffer, "%.0f", std::trunc(value));
    QString text = QString::fromLatin1(buffer);
    return text == QLatin1String("-0") ? QStringLiteral("0") : text;
}

// "scaled by {scale}x" or "{N}x{N}px", as the PNG and EPS lines show a request.
QString request_text(const SizeRequest& request) {
    // With a scale of 3 this gives "3000x3000px" for a square request and "scaled by 3x"
    // otherwise.
    if (request.square) {
        const QString side = QString::number(request.square_side());
        return side + QLatin1Char('x') + side + QStringLiteral("px");
    }
    return QStringLiteral("scaled by ") + QString::number(request.scale) + QLatin1Char('x');
}

} // namespace

QString ConversionWorker::find_inkscape() const {
    return find_inkscape_executable();
}

// A cache of one entry, keyed by the source path. The reference returned is to the cache itself,
// so its contents change at the next call for another file.
const ArtworkMetadata& ConversionWorker::artwork_metadata(const QString& svg_file) {
    if (metadata_source_ != svg_file) {
        // The key is set before the read, so a source that fails is remembered with empty metadata
        // and is not read again for each output.
        metadata_source_ = svg_file;
        try {
            metadata_ = metadata_for(svg_file);
        } catch (const Failure&) {
            metadata_ = {}; // the writers meet the unreadable source themselves
        }
    }
    return metadata_;
}

// Tries the renderer first. A Failure of kind Undrawn is the signal to go on to Inkscape, and its
// text becomes the construct's name in the log; a failure of another kind goes to the caller
// unchanged.
void ConversionWorker::make_output(MadeKind kind, const QString& svg_file,
                                   const OwnedPath& destination) {
    try {
        _make_rendered_output(kind, svg_file, destination);
    } catch (const Failure& failure) {
        if (failure.kind() != FailureKind::Undrawn)
            throw;
        make_undrawn_output(kind, svg_file, destination, failure.text());
        // The output is kept under the run's file index, so that index must really name this
        // source. QList::value gives an empty text for an index out of range, such as the negative
        // one outside a run.
        if (render_ahead_ && svg_files_.value(current_file_) == svg_file)
            render_ahead_->keep(current_file_, kind, destination);
    }
}

namespace {

const char* made_kind_name(MadeKind kind) {
    switch (kind) {
    case MadeKind::Png:
        return "PNG";
    case MadeKind::Jpeg:
        return "JPEG";
    case MadeKind::Eps:
        return "EPS";
    }
    return "";
}

// The list is taken by value, so sorting leaves the caller's order alone. The names come out in
// the order of the enum, whichever platform asked first.
QString made_kinds_text(QList<MadeKind> kinds) {
    std::ranges::sort(kinds);
    QStringList names;
    for (const MadeKind kind : kinds)
        names.append(QLatin1String(made_kind_name(kind)));
    return names.join(QStringLiteral(", "));
}

} // namespace

// Runs one Inkscape drawing in the place of the next file's crops: those are discarded before it
// and prepared again after it. The result is returned as it is, so the caller must look at its
// outcome.
InkscapeResult ConversionWorker::_in_inkscape_slot(const std::function<InkscapeResult()>& draw) {
    // A negative index means no run. Without this test, -1 + 1 would pick the file at index 0 as
    // the next one. After the last file, value() gives an empty text and the crops are left alone.
    const bool in_run = current_file_ >= 0;
    const QString next_file =
        in_run && crop_ahead_ ? svg_files_.value(current_file_ + 1) : QString();
    if (!next_file.isEmpty())
        crop_ahead_->discard(next_file);
    const InkscapeResult result = draw();
    if (!next_file.isEmpty())
        prepare_crops(next_file);
    // Just the memory cap is read from these limits, so the time limit passed here does not
    // matter.
    if (result.within_memory_cap)
        emit inkscape_within_memory_limit(memory_size_text(inkscape_limits(0).memory_cap));
    return result;
}

// Makes one output of a source the renderer cannot draw in full. undrawn_ carries what the outputs
// of one source share: the PNG drawn by Inkscape, a remembered EPS failure, and the kinds made so
// far, which log_undrawn reports together.
void ConversionWorker::make_undrawn_output(MadeKind kind, const QString& svg_file,
                                           const OwnedPath& destination, const QString& construct) {
    // The record of another source is logged and dropped first; otherwise its PNG or its EPS
    // failure would be used for this one.
    if (undrawn_ && undrawn_->svg_file != svg_file)
        log_undrawn();
    if (!undrawn_) {
        undrawn_ = std::make_unique<Undrawn>();
        undrawn_->svg_file = svg_file;
        undrawn_->construct = construct;
    }
    const SizeRequest request = SizeRequest::from_job(scale_factor_, force_1x1_);
    const QString inkscape = find_inkscape();
    const QString refused = inkscape.isEmpty() ? QString() : inkscape_source_problem(svg_file);
    if (inkscape.isEmpty() || !refused.isEmpty()) {
        // Today's output, all the renderer can draw of it, said to be short.
        undrawn_->why_missing =
            inkscape.isEmpty() ? QStringLiteral("Inkscape was not found") : refused;
        // The pause sits in an optional because there may be no lanes. It lasts to the return
        // below, so it covers the whole rendering.
        std::optional<RenderAhead::Pause> lanes_paused;
        if (render_ahead_)
            lanes_paused.emplace(*render_ahead_, stop_check());
        make_output_file(kind, render_child(), svg_file, destination, request,
                         artwork_metadata(svg_file), stop_check(), false);
        // Noted after the output is made, so a kind whose rendering throws is not listed in the
        // warning.
        undrawn_->missing.append(kind);
        // While a file is being processed, the record stays for its later outputs. Outside that,
        // it is logged and dropped at once.
        if (!in_process_file_)
            log_undrawn();
        return;
    }
    // Gives the page in output pixels and the document's own box in CSS pixels; Inkscape's drawing
    // needs both. A 400 x 300 document at scale 2 has a page of 800 x 600 and a box of 400 x 300.
    const DocumentSize size = render_child().document_size(svg_file, request, stop_check());
    const InkscapeDrawing drawing{inkscape, inkscape_limits(eps_fallback_time_limit_)};
    // Turns an unsuccessful result into a Failure, so that the EPS and PNG branches report errors
    // the same way.
    const auto succeeded = [](const InkscapeResult& result) {
        if (result.outcome != InkscapeOutcome::Success)
            throw Failure(result.error, FailureKind::Exited);
    };
    if (kind == MadeKind::Eps) {
        // An earlier platform already failed on this source, so its reworded failure is thrown
        // without starting Inkscape.
        if (undrawn_->eps_failure)
            throw *undrawn_->eps_failure;
        try {
            succeeded(_in_inkscape_slot([&] {
                return draw_eps_with_inkscape(drawing, svg_file, destination, size.page_width,
                                              size.page_height, size, stop_check());
            }));
        } catch (const Failure& failure) {
            // The file's later platforms meet the same failure, worded for
            // them: the command named this platform's temporary file.
            undrawn_->eps_failure =
                Failure(QStringLiteral("Inkscape could not make this file's EPS (see ") +
                            folder_of(destination).section(QLatin1Char('/'), -1) +
                            QStringLiteral(" above); it is not tried again"),
                        FailureKind::Exited);
            // This platform still gets the original failure, with Inkscape's own error text.
            throw;
        }
    } else {
        // PNG and JPEG share one drawing: the first of them to come makes it, and later outputs of
        // the source start from the same file.
        if (!undrawn_->png) {
            auto folder = std::make_unique<ScratchFolder>();
            if (!folder->is_valid())
                throw Failure(QStringLiteral("Cannot create a temporary folder: ") +
                                  folder->error(),
                              FailureKind::Output);
            const OwnedPath png = folder->file(QStringLiteral("drawn.png"));
            succeeded(_in_inkscape_slot([&] {
                return draw_png_with_inkscape(drawing, svg_file, png, size.page_width,
                                              size.page_height, size, stop_check());
            }));
            // The folder moves into undrawn_ only once the drawing has succeeded. A failure leaves
            // png unset, so the next PNG or JPEG draws again. The folder is kept beside the path
            // because the file inside it is needed until the record is dropped.
            undrawn_->folder = std::move(folder);
            undrawn_->png = png;
        }
        // Copied rather than moved, since other platforms may still need the drawing.
        if (kind == MadeKind::Png)
            copy_file_contents(*undrawn_->png, destination);
        else
            convert_png_to_jpeg_on_white(*undrawn_->png, destination, jpeg_quality, stop_check());
    }
    // The metadata goes into the delivered file; the shared PNG stays as Inkscape drew it.
    embed_metadata(destination, artwork_metadata(svg_file));
    undrawn_->by_inkscape.append(kind);
    if (!in_process_file_)
        log_undrawn();
}

// Reports the record as at most two lines, one for what Inkscape drew and one for what is missing,
// such as "NOTE: a.svg: drawn by Inkscape (hatch): PNG". Without a record it does nothing, so it
// can be called at any time.
void ConversionWorker::log_undrawn() {
    if (!undrawn_)
        return;
    const QString file_name = file_name_of(undrawn_->svg_file);
    if (!undrawn_->by_inkscape.isEmpty())
        log_line(QStringLiteral("NOTE: ") + file_name + QStringLiteral(": drawn by Inkscape (") +
                 undrawn_->construct + QStringLiteral("): ") +
                 made_kinds_text(undrawn_->by_inkscape));
    if (!undrawn_->missing.isEmpty())
        log_line(QStringLiteral("WARNING: ") + file_name + QStringLiteral(": its ") +
                 undrawn_->construct + QStringLiteral(" is missing from ") +
                 made_kinds_text(undrawn_->missing) +
                 QStringLiteral(": librsvg cannot draw it and ") + undrawn_->why_missing);
    // This also gives up the shared PNG and the remembered EPS failure, so a later output of the
    // same source starts afresh.
    undrawn_.reset();
}

// Delivers a file made ahead by the lanes when there is one, and renders in the run's own child
// otherwise. An Undrawn failure from either way reaches make_output, which then turns to Inkscape.
void ConversionWorker::_make_rendered_output(MadeKind kind, const QString& svg_file,
                                             const OwnedPath& destination) {
    const SizeRequest request = SizeRequest::from_job(scale_factor_, force_1x1_);
    // spent is the part of the time limit already used on this output by a lane; it is zero when
    // no lane has tried.
    const auto make_here = [&](std::chrono::milliseconds spent) {
        make_output_file(kind, render_child(), svg_file, destination, request,
                         artwork_metadata(svg_file), stop_check(), true, spent);
    };
    // The lanes know files by their index in the run, so a source that is not the run's current
    // file is rendered here.
    if (!render_ahead_ || svg_files_.value(current_file_) != svg_file) {
        make_here({});
        return;
    }
    // There are three outcomes: a failure, which is thrown as this file's own; a path, whose
    // contents are copied; or neither, which falls through to rendering here.
    const RenderAhead::Outcome outcome = render_ahead_->wait_for(current_file_, kind, stop_check());
    if (outcome.failure)
        throw *outcome.failure;
    if (outcome.made_path) {
        try {
            copy_file_contents(*outcome.made_path, destination);
            return;
        } catch (const Failure&) {
            // Made here instead, as if nothing had been made ahead.
        }
    }
    // What the lanes left, over a lane's share of memory included, is made
    // here as a run without them makes it: in the run's own child, with the
    // memory the lanes leave while paused, and with what a lane's child left
    // of the time limit. Its failure is the file's, at this step and at the
    // later platforms' steps.
    try {
        // The pause is an object of this block, so it is destroyed before fail or keep is called
        // below.
        const RenderAhead::Pause lanes_paused(*render_ahead_, stop_check());
        make_here(outcome.spent);
    } catch (const Failure& failure) {
        // Recorded under the index and kind, so that a later platform asking for the same output
        // meets this failure too.
        render_ahead_->fail(current_file_, kind, failure);
        throw;
    }
    // Reached only after a rendering made here; a copied file has already returned above.
    render_ahead_->keep(current_file_, kind, destination);
}

void ConversionWorker::embed_artwork_metadata(const QString& svg_file, const QString& made_file) {
    embed_metadata(made_file, artwork_metadata(svg_file));
}

// On failure the bytes come back unchanged. convert_svg_cropped relies on this when it compares
// them to decide whether the file needs rewriting.
QByteArray ConversionWorker::svg_with_artwork_metadata(const QByteArray& svg_bytes,
                                                       const QString& svg_file) {
    try {
        return with_svg_metadata(svg_bytes, artwork_metadata(svg_file));
    } catch (const Failure& failure) {
        // The drawing is delivered all the same, with the metadata it holds.
        log_line(QStringLiteral("WARNING: the metadata of ") + file_name_of(svg_file) +
                 QStringLiteral(" cannot be written into its SVG: ") + failure.text());
        return svg_bytes;
    }
}

// The child is made at first use and shared by later calls, so child_limits_ and render_helper_
// must be set before then.
RenderChild& ConversionWorker::render_child() {
    if (!render_child_)
        render_child_ = std::make_unique<RenderChild>(child_limits_, render_helper_);
    return *render_child_;
}

std::optional<SvgDimensions> ConversionWorker::_get_svg_dimensions(const QString& svg_file) {
    QString error;
    const std::optional<SvgDimensions> dimensions = probe_svg_dimensions(svg_file, &error);
    // Two cases give no value: a probe that failed, which is logged here, and a readable file that
    // declares no size, which passes without a line.
    if (!error.isEmpty()) {
        log_line(QStringLiteral("Could not parse SVG dimensions for ") + file_name_of(svg_file) +
                 QStringLiteral(": ") + error);
    }
    return dimensions;
}

OwnedPath ConversionWorker::convert_to_png(const QString& svg_file, const QString& base_name,
                                           const QString& platform) {
    const OwnedPath path = output_path(platform, base_name, made_kind_extension(MadeKind::Png));
    AtomicOutput output(path);
    // The drawing goes to the temporary path. A throw from here skips both the commit and the
    // "Created" line, and the caller meets the failure.
    make_output(MadeKind::Png, svg_file, output.temp_path());
    output.commit();
    log_line(QStringLiteral("Created PNG (transparent, ") +
             request_text(SizeRequest::from_job(scale_factor_, force_1x1_)) +
             QStringLiteral("): ") + path);
    return path;
}

OwnedPath ConversionWorker::convert_to_jpg(const QString& svg_file, const QString& base_name,
                                           const QString& platform) {
    const OwnedPath path = output_path(platform, base_name, made_kind_extension(MadeKind::Jpeg));
    AtomicOutput output(path);
    make_output(MadeKind::Jpeg, svg_file, output.temp_path());
    output.commit();
    log_line(QStringLiteral("Created JPG: ") + path);
    return path;
}

namespace {

// Shared by prepare_crops and convert_svg_cropped, so that the export started ahead and the one
// asked for later are the same command.
const QStringList crop_options{QStringLiteral("--export-area-drawing"),
                               QStringLiteral("--export-type=svg")};

} // namespace

// Starts the crops of one source ahead, one for each selected platform whose recipe has a cropped
// SVG. crop_ahead_ must be set: both callers get a next file's name only when it is.
void ConversionWorker::prepare_crops(const QString& svg_file) {
    QString inkscape;
    for (const PlatformEntry& entry : platform_catalogue()) {
        if (!selected_formats_.contains(QLatin1String(entry.platform_key)) ||
            std::ranges::find(entry.recipe, RecipeStep::SvgCropped) == entry.recipe.end())
            continue;
        // Looked up at the first platform that needs a crop, and reused for the others; without
        // such a platform there is no search.
        if (inkscape.isEmpty())
            inkscape = find_inkscape();
        if (inkscape.isEmpty())
            return;
        // This must be the path that convert_svg_cropped builds for the same platform, because the
        // export is asked for again by its output path.
        const OwnedPath output =
            output_path(QLatin1String(entry.platform_name), base_name_of(file_name_of(svg_file)),
                        file_kind_extension(FileKind::svg));
        crop_ahead_->start(inkscape, crop_options, output, svg_file,
                           inkscape_limits(crop_time_limit_));
    }
}

// Finishes an export started ahead if there is one for this command, and otherwise starts it now.
// The time limit given here applies to a new export; one started ahead already has its own from
// prepare_crops.
InkscapeResult
ConversionWorker::run_inkscape_export(const QString& inkscape, const QStringList& options,
                                      const OwnedPath& output, const QString& svg_file,
                                      int time_limit_seconds,
                                      const std::function<void(const QString&)>& prepare) {
    std::unique_ptr<InkscapeExport> export_job =
        crop_ahead_ ? crop_ahead_->take(inkscape, options, output, svg_file) : nullptr;
    // The export is already taken at this point, so a refused source destroys it on return. The
    // refusal is reported as a failed run, and callers need no separate case for it.
    const QString refused = inkscape_source_problem(svg_file);
    if (!refused.isEmpty())
        return {InkscapeOutcome::NonZeroExit, refused};
    if (!export_job)
        export_job = std::make_unique<InkscapeExport>(inkscape, options, output, svg_file,
                                                      inkscape_limits(time_limit_seconds));
    // prepare is handed the file Inkscape made and may still change it, or reject it by throwing.
    return export_job->finish(stop_check(), prepare);
}

// Tries the renderer, then Inkscape. Unlike the PNG and JPEG writers, it logs a Failure and
// returns an empty path, which create_zip_file and delete_files skip.
OutputPath ConversionWorker::convert_to_eps(const QString& svg_file, const QString& base_name,
                                            const QString& platform) {
    const OwnedPath path = output_path(platform, base_name, made_kind_extension(MadeKind::Eps));
    const SizeRequest request = SizeRequest::from_job(scale_factor_, force_1x1_);
    const QString renderer = QString::fromLatin1(renderer_name);
    try {
        AtomicOutput output(path);
        make_output(MadeKind::Eps, svg_file, output.temp_path());
        output.commit();
        log_line(QStringLiteral("Created EPS (") + request_text(request) + QStringLiteral("): ") +
                 path);
        return path;
    } catch (const Failure& failure) {
        // The renderer leaves part of this source out, so Inkscape drew it
        // already: the fallback would only draw the same again.
        if (undrawn_ && undrawn_->svg_file == svg_file && undrawn_->eps_failure) {
            log_line(QStringLiteral("ERROR creating EPS with Inkscape: ") + failure.text());
            return std::nullopt;
        }
        log_line(QStringLiteral("ERROR creating EPS with ") + renderer + QStringLiteral(": ") +
                 failure.text());
        log_line(renderer +
                 QStringLiteral(" failed, falling back to Inkscape for EPS conversion."));
        if (failure.kind() == FailureKind::NothingDrawn) {
            // Inkscape would only draw the same nothing.
            log_line(QStringLiteral("ERROR creating EPS with Inkscape fallback: ") +
                     failure.text());
            return std::nullopt;
        }
    }

    try {
        // A stop asked for while the renderer was failing is looked at before another program is
        // started.
        check_stop();
        const QString inkscape = find_inkscape();
        if (inkscape.isEmpty())
            throw Failure(QStringLiteral("Inkscape executable not found for fallback"));
        const std::optional<SvgDimensions> dimensions = _get_svg_dimensions(svg_file);
        QString width_text;
        // A declared width of 250.5 at scale 3 is 751.5, given to Inkscape as "751". Without a
        // usable width it is 1000 times the scale, here 3000, whether or not a square was asked
        // for.
        if (dimensions && dimensions->width != 0) {
            width_text = whole_number_text(dimensions->width * scale_factor_);
        } else {
            log_line(QStringLiteral("Could not determine SVG width, using default for scaling."));
            width_text = QString::number(SizeRequest::from_job(scale_factor_, true).square_side());
        }
        // Each file's fallback runs once: the later platforms of the file
        // get its EPS, or meet its failure, without running it again.
        const bool in_run = current_file_ >= 0 && svg_files_.value(current_file_) == svg_file;
        // The index ties the stored result to one file of the run; a result left from an earlier
        // file does not match and is dropped in the else branch.
        if (in_run && eps_fallback_ && eps_fallback_->file_index == current_file_) {
            if (eps_fallback_->failure)
                throw Failure(QStringLiteral("Inkscape could not make this file's EPS (see ") +
                                  eps_fallback_->platform +
                                  QStringLiteral(" above); it is not tried again"),
                              eps_fallback_->failure->kind());
            AtomicOutput output(path);
            // The stored EPS was copied after the metadata had been embedded, so it needs no
            // further step.
            copy_file_contents(eps_fallback_->made->path(), output.temp_path());
            output.commit();
        } else {
            eps_fallback_.reset();
            // The fallback is one more Inkscape child: the next file's crop
            // started ahead gives it its place in the memory budget, and
            // starts again after it.
            const QString next_file =
                in_run && crop_ahead_ ? svg_files_.value(current_file_ + 1) : QString();
            if (!next_file.isEmpty())
                crop_ahead_->discard(next_file);
            // Inkscape keeps the document's own page in an EPS, whatever
            // --export-width says: it draws from a copy whose page is W wide
            // (and as high as the document's proportions make it). Only when
            // the document's proportions cannot be read is it given the plain
            // command.
            std::optional<DocumentSize> size;
            try {
                // Asked for at scale 1, because just the box is used here; the scale is already
                // part of the width.
                size = render_child().document_size(svg_file, SizeRequest{}, stop_check());
            } catch (const Failure&) {
            }
            const double width = width_text.toDouble();
            InkscapeResult result;
            // An empty size leads to the plain command further down, so a failure to measure does
            // not end the fallback.
            if (const QString refused = inkscape_source_problem(svg_file); !refused.isEmpty()) {
                result = {InkscapeOutcome::NonZeroExit, refused};
            } else if (size && size->box_width > 0 && size->box_height > 0 && width > 0) {
                // The height follows the document's proportions: a width of 800 with a box of 400
                // x 300 gives 800 * 300 / 400 = 600. The tests above keep the division away from a
                // zero or missing box.
                result = draw_eps_with_inkscape(
                    {inkscape, inkscape_limits(eps_fallback_time_limit_)}, svg_file, path, width,
                    width * size->box_height / size->box_width, *size, stop_check(),
                    [&](const QString& made) { embed_artwork_metadata(svg_file, made); });
            } else {
                result = run_inkscape_export(
                    inkscape,
                    {QStringLiteral("--export-width=") + width_text,
                     QStringLiteral("--export-type=eps")},
                    path, svg_file, eps_fallback_time_limit_,
                    [&](const QString& made) { embed_artwork_metadata(svg_file, made); });
            }
            // Done before the outcome is judged, so the next file's crops start again after a
            // failed fallback as well.
            if (!next_file.isEmpty())
                prepare_crops(next_file);
            // The outcome is stored before a failure is thrown below; otherwise the file's next
            // platform would run Inkscape again.
            if (in_run) {
                eps_fallback_ = std::make_unique<EpsFallback>();
                eps_fallback_->file_index = current_file_;
                eps_fallback_->platform = platform;
                if (result.outcome != InkscapeOutcome::Success) {
                    eps_fallback_->failure = Failure(result.error);
                } else {
                    try {
                        // A copy of its own is kept because the platform's output at path can be
                        // removed by delete_files before the next platform needs it.
                        eps_fallback_->made = std::make_unique<TemporaryFile>(".eps");
                        copy_file_contents(path, eps_fallback_->made->path());
                    } catch (const Failure&) {
                        eps_fallback_.reset(); // a saving only: the next platform runs it again
                    }
                }
            }
            // Stands before the throw, so the signal is sent for a failed export too.
            if (result.within_memory_cap)
                emit inkscape_within_memory_limit(memory_size_text(inkscape_limits(0).memory_cap));
            if (result.outcome != InkscapeOutcome::Success)
                throw Failure(result.error);
        }
        log_line(QStringLiteral("Created EPS (via Inkscape fallback): ") + path);
        return path;
    } catch (const Failure& failure) {
        // Failures from any step of the fallback end here, including a width that is not finite,
        // and the caller gets an empty path.
        log_line(QStringLiteral("ERROR creating EPS with Inkscape fallback: ") + failure.text());
        return std::nullopt;
    }
}

OwnedPath ConversionWorker::copy_svg(const QString& svg_file, const QString& base_name,
                                     const QString& platform) {
    const OwnedPath path = output_path(platform, base_name, file_kind_extension(FileKind::svg));
    // The source is read first, so an unreadable one leaves an existing output untouched.
    QByteArray bytes = read_source_file(svg_file);
    bytes = svg_with_artwork_metadata(bytes, svg_file);
    // Metadata that cannot be written does not stop this: the source's own bytes are then written
    // instead.
    write_file_atomically(path, bytes);
    log_line(QStringLiteral("Copied SVG: ") + path);
    return path;
}

// Delivers the source cropped to its drawing. When Inkscape is missing, fails, or makes a crop
// that does not pass the check, the uncropped copy from copy_svg is delivered under the same path.
OwnedPath ConversionWorker::convert_svg_cropped(const QString& svg_file, const QString& base_name,
                                                const QString& platform) {
    const OwnedPath path = output_path(platform, base_name, file_kind_extension(FileKind::svg));
    const QString inkscape = find_inkscape();
    if (inkscape.isEmpty()) {
        log_line(QStringLiteral("WARNING: Inkscape not found, falling back to basic cropping"));
        return copy_svg(svg_file, base_name, platform);
    }
    // The crop is measured before it lands: a stop or a failure meanwhile
    // leaves the output as it was.
    QString problem;
    InkscapeResult result;
    try {
        result = run_inkscape_export(
            inkscape, crop_options, path, svg_file, crop_time_limit_, [&](const QString& made) {
                // problem outlives the callback, so the handler below can tell a rejected crop
                // from another failure.
                problem = crop_problem(render_child(), svg_file, made, stop_check());
                if (!problem.isEmpty())
                    throw Failure(problem);
                const QByteArray cropped = read_source_file(made);
                const QByteArray with_metadata = svg_with_artwork_metadata(cropped, svg_file);
                // The file is rewritten only when the metadata changed its bytes.
                if (with_metadata != cropped) {
                    OutputFile file(made);
                    file.write(with_metadata.constData(), std::size_t(with_metadata.size()));
                    file.finish();
                }
            });
    } catch (const Failure&) {
        // An empty problem means the failure was not about the crop's content, such as a file that
        // could not be read, and it goes to the caller. A rejected crop becomes a failed result
        // and takes the same fallback as a failed run.
        if (problem.isEmpty())
            throw;
        result = {InkscapeOutcome::NonZeroExit, problem};
    }
    const QString& error = result.error;
    if (result.outcome == InkscapeOutcome::Success) {
        log_line(QStringLiteral("Created cropped SVG using Inkscape: ") + path);
        return path;
    }
    // A successful crop has already returned, so the signal is sent from here only for a failed
    // one.
    if (result.within_memory_cap)
        emit inkscape_within_memory_limit(memory_size_text(inkscape_limits(0).memory_cap));
    log_line(QStringLiteral("WARNING: Inkscape cropping failed: ") + error +
             QStringLiteral(", falling back to basic cropping"));
    return copy_svg(svg_file, base_name, platform);
}

OwnedPath ConversionWorker::create_zip_file(const QList<OutputPath>& file_paths,
                                            const QString& base_name, const QString& platform) {
    const OwnedPath path = output_path(platform, base_name, file_kind_extension(FileKind::zip));
    QStringList existing;
    for (const OutputPath& entry : file_paths) {
        // An empty entry stands for an output that failed, such as an EPS neither program could
        // make. It and files no longer on disk are left out, and the rest keep their order.
        if (entry && entry_exists(*entry))
            existing.append(*entry);
    }
    AtomicOutput output(path);
    write_zip(output.temp_path(), existing);
    output.commit();
    log_line(QStringLiteral("Created ZIP: ") + path);
    return path;
}

// Removes the given outputs one by one. A file that cannot be removed is logged and the loop goes
// on, so one failure does not keep the others in place.
void ConversionWorker::delete_files(const QList<OutputPath>& file_paths) {
    for (const OutputPath& entry : file_paths) {
        if (!entry || !entry_exists(*entry))
            continue;
        // Only what the writers made goes: an OutputPath is the output root's.
        const QString error = remove_owned(*entry);
        // An empty text from remove_owned means that the file was removed.
        if (error.isEmpty())
            log_line(QStringLiteral("Deleted file: ") + *entry);
        else
            log_line(QStringLiteral("ERROR deleting file ") + *entry + QStringLiteral(": ") +
                     error);
    }
}

} // namespace quorvane
