#pragma once

// Inkscape's crop to the drawing is checked before it is delivered: a crop
// whose page does not hold the drawing (a width and height that disagree
// with its viewBox, say) renders with parts cut off and blank bands, in
// librsvg and Inkscape alike.

#include "base/failure.h"

#include <QString>

namespace quorvane {

class RenderChild;
struct DrawingExtents;

// How far ink may lie from a page's edge, inside or beyond it, and still be
// at the edge: 2 CSS px, or a hundredth of the page's longer side on large art.
double edge_tolerance(double page_width, double page_height);

// Why the crop does not show the source's whole drawing on its page (cut
// off, distorted or gone), in the words of a failed crop; empty when it does.
// Wider margins than the edge tolerance alone are no failure: they lose
// nothing, and the plain copy would have wider ones. Both are measured by the
// renderer in its child. A source that cannot be measured gives no verdict.
// Throws StopRequested on a stop.
QString crop_problem(RenderChild& child, const QString& source, const QString& crop,
                     const StopCheck& stop);

// The same from the two measures at scale 1.
QString crop_problem(const DrawingExtents& source, const DrawingExtents& crop);

} // namespace quorvane
