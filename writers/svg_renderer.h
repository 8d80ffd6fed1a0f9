#pragma once

#include "base/failure.h"

#include <QString>

#include <functional>

// cairo's own declaration, so that this header needs no cairo include path.
typedef struct _cairo_surface cairo_surface_t; // NOLINT(modernize-use-using)

namespace quorvane {

// The fixed name of the SVG renderer, as the log shows it.
inline constexpr const char* renderer_name = "librsvg";

// cairo's image surfaces stop at this many pixels a side.
inline constexpr int max_raster_side = 32767;
// An EPS page takes 0.75 pt per output (CSS) pixel.
inline constexpr double points_per_css_pixel = 0.75;
// A square request is this many pixels a side per scale step.
inline constexpr int square_side_per_scale = 1000;

// How the scale and the force-square flag turn into a rendering request.
struct SizeRequest {
    bool square = false; // square: N x N pixels with N = 1000 x scale
    int scale = 1;       // scaled: the SVG's own size times scale

    int square_side() const { return square_side_per_scale * scale; }
    static SizeRequest from_job(int scale_factor, bool force_1x1) {
        return {force_1x1, scale_factor};
    }
};

// Pixel size of the output for a request: the SVG's own size in CSS pixels
// times the scale, rounded up (ignoring floating-point noise), at least 1; or
// the square. Throws Failure with librsvg's text when the SVG cannot be loaded.
struct PixelSize {
    int width = 0;
    int height = 0;
};
PixelSize output_pixel_size(const QString& svg_path, const SizeRequest& request);
// The whole pixels of an exact size by that rule: rounded up, at least 1.
int whole_pixel_count(double exact);

// The page a request makes, in output pixels before rounding, and the
// document's own box in CSS pixels at its own size: (0, 0) and its size, or,
// for a document without a size or viewBox, the box of its ink.
struct DocumentSize {
    double page_width = 0;
    double page_height = 0;
    double box_x = 0, box_y = 0, box_width = 0, box_height = 0;
};
// Throws Failure with librsvg's text when the SVG cannot be loaded.
DocumentSize document_size(const QString& svg_path, const SizeRequest& request);

// Whether a text of the renderer's libraries says that an allocation was
// refused: librsvg's "rendering error: NoMemory" and "out of memory: ...",
// and the words Rust and GLib print before they abort. Only where their
// texts come in is it asked; from there on the failure's kind says it.
bool says_out_of_memory(const QString& text);

// A document with no size, or one that draws nothing visible, is not
// rendered into a file: the renders throw Failure of kind NothingDrawn with
// one of these texts.
inline constexpr const char* no_size_text =
    "The SVG has no size (its width or height is 0): there is nothing to draw";
inline constexpr const char* no_ink_text =
    "The SVG draws nothing visible: there is nothing to deliver";
// Whether an ARGB32 image surface has any pixel that is not fully transparent.
bool surface_has_ink(cairo_surface_t* surface);

// Told the output's pixel size once it is known, before the drawing starts.
using SizeNotice = std::function<void(const PixelSize&)>;

// The renders themselves run to their end; a stop asked for meanwhile (stop
// turning true) is honoured between the render and the encoding, and between
// rows of the encoding, by throwing StopRequested.

// Renders the SVG at svg_path into a PNG file at png_path (8-bit RGBA,
// unpainted areas transparent). png_path already exists and is overwritten.
// Throws Failure with librsvg's or cairo's own text; a size cairo cannot make
// fails with a text that names it.
void render_svg_to_png(const QString& svg_path, const QString& png_path, const SizeRequest& request,
                       const StopCheck& stop = {}, const SizeNotice& noticed = {});

// Fast variant for a PNG that is read once and deleted (the JPEG path): same
// pixels, lighter compression.
void render_svg_to_temporary_png(const QString& svg_path, const QString& png_path,
                                 const SizeRequest& request, const StopCheck& stop = {},
                                 const SizeNotice& noticed = {});

// Renders the SVG into an EPS file at eps_path (1 CSS pixel = 0.75 pt; the
// bounding box is the requested page; rasterised regions at 96 ppi, one
// image pixel per output pixel). With a raster budget (bytes; 0: none),
// art whose filtered elements would keep more in images than the budget
// has its filters rasterised at a whole fraction of that resolution, never
// below one pixel per CSS pixel of the document.
void render_svg_to_eps(const QString& svg_path, const QString& eps_path, const SizeRequest& request,
                       const StopCheck& stop = {}, const SizeNotice& noticed = {},
                       std::size_t raster_budget = 0);

// Where the drawing lies on the page a request makes, in output pixels (CSS
// pixels times the scale; for an EPS, 0.75 pt each). The ink is found by
// rendering, so that clip paths, masks, text and filters count as drawn; the
// page is rendered unclipped with its own size to spare on every side, so ink
// beyond the page is found too (up to that far). The edges are exact to
// 1/6400 of the page's longer side, rounded outwards; in art that names a
// filter, a pattern or a clone (<use>), to 1/400. The file is read
// alone: what it refers to outside itself is not drawn.
struct DrawingExtents {
    double page_width = 0; // the output's exact size before rounding
    double page_height = 0;
    bool drawn = false; // whether anything is visible at all
    double ink_left = 0, ink_top = 0, ink_right = 0, ink_bottom = 0;
};
// Throws Failure as the renders do.
DrawingExtents measure_drawing_extents(const QString& svg_path, const SizeRequest& request);

} // namespace quorvane
