/*
 * Turns one SVG into a PNG, JPEG or EPS and then embeds the metadata, in the same order for each
 * kind. PNG and EPS are rendered straight into the destination, while a JPEG is converted from a
 * temporary PNG.
 */
#include "writers/output_recipe.h"

#include "base/file_io.h"
#include "writers/artwork_metadata.h"
#include "writers/jpeg_on_white.h"
#include "writers/metadata_embedder.h"
#include "writers/render_process.h"

namespace quorvane {

FileKind made_file_kind(MadeKind kind) {
    switch (kind) {
    case MadeKind::Png:
        return FileKind::png;
    case MadeKind::Jpeg:
        return FileKind::jpeg;
    case MadeKind::Eps:
        return FileKind::eps;
    }
    return FileKind::other;
}

const char* made_kind_extension(MadeKind kind) {
    return file_kind_extension(made_file_kind(kind));
}

void make_output_file(MadeKind kind, RenderChild& child, const QString& svg_file,
                      const QString& destination, const SizeRequest& request,
                      const ArtworkMetadata& metadata, const StopCheck& stop, bool whole_only,
                      std::chrono::milliseconds spent) {
    switch (kind) {
    case MadeKind::Png:
        child.render(RenderKind::Png, svg_file, destination, request, stop, whole_only, spent);
        break;
    case MadeKind::Jpeg: {
        const TemporaryFile png(".png");
        child.render(RenderKind::TemporaryPng, svg_file, png.path(), request, stop, whole_only,
                     spent);
        // Checked between the two steps, so that a stop requested during rendering does not start
        // the conversion.
        if (stop_wanted(stop))
            throw StopRequested{};
        convert_png_to_jpeg_on_white(png.path(), destination, jpeg_quality, stop);
        break;
    }
    case MadeKind::Eps:
        child.render(RenderKind::Eps, svg_file, destination, request, stop, whole_only, spent);
        break;
    }
    // Reached only when nothing above threw. It comes last because the steps above produce the
    // destination's content; for a JPEG the metadata goes into the converted file, not the
    // temporary PNG.
    embed_metadata(destination, metadata);
}

} // namespace quorvane
