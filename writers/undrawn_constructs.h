#pragma once

#include <QByteArray>
#include <QString>

namespace quorvane {

// The constructs of Inkscape's SVG that librsvg 2.54 leaves out of a drawing
// or draws otherwise, each seen beside Inkscape's own render of a small
// document that holds it (tests/data/undrawn):
//   "flowed text"        flowRoot (Inkscape 0.x): not drawn at all
//   "text on a path"     textPath: not drawn
//   "text in a shape"    shape-inside (SVG 2): drawn on one line, unwrapped
//   "text wrapped to a width"  inline-size (SVG 2): drawn unwrapped
//   "mesh gradient"      meshgradient: its fill is not drawn
//   "hatch"              hatch paint: its fill is not drawn
//   "filtered clone of a transformed shape"  a <use> with a filter of the
//                        default (bounding box) region whose original has a
//                        transform of its own: librsvg places the region
//                        without that transform, and the clone vanishes
// Returns the first one the document holds, as named above; an empty text
// when it holds none, or cannot be read as XML (the renderer says why).
QString construct_librsvg_leaves_out(const QByteArray& svg);

} // namespace quorvane
