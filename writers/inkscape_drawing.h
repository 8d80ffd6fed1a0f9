#pragma once

#include "base/failure.h"
#include "base/memory_budget.h"
#include "base/owned_path.h"
#include "writers/inkscape.h"
#include "writers/svg_renderer.h"

#include <QByteArray>
#include <QString>

#include <functional>

namespace quorvane {

class RenderChild;

// Inkscape as the second renderer: it draws what librsvg leaves out
// (undrawn_constructs.h), and it makes the EPS when librsvg fails. Inkscape
// sizes a PNG by --export-width but keeps the document's own page for an EPS,
// so both are exported from a copy of the source whose page is the size
// asked for.

// The source's text with its root element's width and height set to the
// given CSS pixels. Its viewBox is kept; a document without one gets its own
// box (DocumentSize), so that the drawing scales with the page. Throws
// Failure when the text has no root element.
QByteArray with_page_size(const QByteArray& svg, double width, double height,
                          const DocumentSize& size);

// The page of an EPS as Inkscape writes it: %%BoundingBox, in points.
struct EpsBox {
    double left = 0, bottom = 0, right = 0, top = 0;
};
// The first %%BoundingBox of an EPS file; nothing when it has none.
std::optional<EpsBox> eps_bounding_box(const QString& eps_path);

struct InkscapeDrawing {
    QString inkscape; // the executable
    ChildLimits limits;
};

// Draws svg_file by Inkscape into png_path (a file the caller owns) at
// exactly width x height pixels, unpainted areas transparent; the page is
// width x height CSS pixels (page_width x page_height before rounding). The
// PNG is written again by the program's own encoder, so that it is made as a
// rendered one. A failure of Inkscape is returned (nothing written); other
// failures throw, StopRequested when stop turns true.
InkscapeResult draw_png_with_inkscape(const InkscapeDrawing& drawing, const QString& svg_file,
                                      const OwnedPath& png_path, double page_width,
                                      double page_height, const DocumentSize& size,
                                      const StopCheck& stop);

// Draws svg_file by Inkscape into eps_path (created or replaced through a
// temporary) on a page of page_width x page_height CSS pixels, 0.75 pt each,
// text as paths. Inkscape's bounding box (its ink) must lie on that page; the
// file's bounding box is then the page, as the renderer's EPS has it.
// prepare, when given, completes the checked file before it lands.
InkscapeResult draw_eps_with_inkscape(const InkscapeDrawing& drawing, const QString& svg_file,
                                      const OwnedPath& eps_path, double page_width,
                                      double page_height, const DocumentSize& size,
                                      const StopCheck& stop,
                                      const std::function<void(const QString&)>& prepare = {});

} // namespace quorvane
