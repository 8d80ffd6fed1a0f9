#pragma once

#include <QImage>
#include <QRect>

namespace quorvane {

// How far a delivered picture's drawing differs from a reference render of
// its source. Both are trimmed to their ink and brought to one size (the
// delivered drawing's proportions, side pixels on its longer side),
// so that a margin, a scale or a pixel of placement does not count; what
// counts is a drawing missing, added or changed. A picture without alpha (a
// JPEG on white, a rendered EPS) is compared on white, its ink being what is
// not white; a transparent one by its alpha and its colour on white.
struct DrawingDifference {
    bool delivered_drawn = false; // whether the delivered picture has any ink
    bool reference_drawn = false;
    // The share of the inked pixels (of either picture) that differ, 0 to 1;
    // 1 when exactly one of them has ink, 0 when neither has.
    double share = 0;
    // Where the differing pixels lie, as a share of the delivered drawing's
    // trimmed box (of the whole picture with whole_pages; 0 to 1 each way);
    // empty when nothing differs.
    QRectF where;
};

inline constexpr int compare_side = 256;

// A smaller side averages out textures (hatching, noise) whose pixels two
// renderers place apart, and still shows what is missing.
// With whole_pages, the pictures are not trimmed: each is taken whole, for
// two pictures of one page. With trim_faint_edges, each drawing's box leaves
// out half a percent of its ink a side, so that a hairline or a blur's fringe
// that two renderers at two resolutions draw darker or fainter does not
// place it; else the box holds its half-covered pixels.
DrawingDifference drawing_difference(const QImage& delivered, const QImage& reference,
                                     int side = compare_side, bool whole_pages = false,
                                     bool trim_faint_edges = false);

// The box of a picture's ink (alpha, or not white for a picture without
// alpha); an empty rectangle when it has none.
QRect ink_box(const QImage& image);

} // namespace quorvane
