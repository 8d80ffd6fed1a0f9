#pragma once

// MiriCanvas's delivered SVG is Inkscape's crop to the drawing when Inkscape
// made one. Such a crop is judged as Inkscape draws it, the renderer that
// made it, so that what librsvg draws otherwise or leaves out (text on a
// path, some filters) does not refuse a crop Inkscape draws edge to edge.

#include "base/failure.h"
#include "base/memory_budget.h"

#include <QRectF>
#include <QString>

#include <optional>

namespace quorvane {

class RenderChild;

// Whether the two files hold the same bytes; none when either cannot be read.
std::optional<bool> same_bytes(const QString& a, const QString& b);

// The ink of svg_path as Inkscape draws it (transparent background), in CSS
// px of its page at scale 1: a null rectangle when nothing shows. The page's
// size comes from the renderer in its child. Throws Failure when Inkscape
// cannot draw it, StopRequested on a stop.
struct InkscapeInk {
    double page_width = 0;
    double page_height = 0;
    QRectF ink;
};
InkscapeInk ink_as_inkscape_draws(const QString& inkscape, RenderChild& child,
                                  const QString& svg_path, const ChildLimits& limits,
                                  const StopCheck& stop);

} // namespace quorvane
