#include "writers/crop_check.h"

#include "writers/render_process.h"
#include "writers/svg_renderer.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace quorvane {

namespace {

QString pixels_text(double value) {
    return QString::number(value, 'f', 1) + QStringLiteral(" px");
}

} // namespace

double edge_tolerance(double page_width, double page_height) {
    return std::max(2.0, 0.01 * std::max(page_width, page_height));
}

QString crop_problem(const DrawingExtents& source, const DrawingExtents& crop) {
    if (!source.drawn)
        return {}; // nothing to keep
    if (!crop.drawn)
        return QStringLiteral("the cropped SVG shows nothing of the drawing");
    const double tolerance = edge_tolerance(crop.page_width, crop.page_height);
    const double margins[] = {crop.ink_left, crop.ink_top, crop.page_width - crop.ink_right,
                              crop.page_height - crop.ink_bottom};
    const char* sides[] = {"left", "top", "right", "bottom"};
    QStringList cut, blank;
    double most_cut = 0, most_blank = 0;
    for (int i = 0; i < 4; ++i) {
        if (margins[i] < -tolerance) {
            cut.append(QLatin1String(sides[i]));
            most_cut = std::max(most_cut, -margins[i]);
        } else if (margins[i] > tolerance) {
            blank.append(QLatin1String(sides[i]));
            most_blank = std::max(most_blank, margins[i]);
        }
    }
    // Blank margins alone lose nothing, and a copy of the source would have
    // wider ones: such a crop is kept, and the check reports its margins.
    if (!blank.isEmpty() && !cut.isEmpty())
        return QStringLiteral("the cropped SVG cuts the drawing by up to %1 (%2) and leaves up "
                              "to %3 blank (%4)")
            .arg(pixels_text(most_cut), cut.join(QStringLiteral(", ")), pixels_text(most_blank),
                 blank.join(QStringLiteral(", ")));
    if (!cut.isEmpty())
        return QStringLiteral("the cropped SVG cuts the drawing by up to %1 (%2)")
            .arg(pixels_text(most_cut), cut.join(QStringLiteral(", ")));
    // The same drawing at another size keeps its proportions; unless the
    // source's reaches beyond what was measured of it.
    const double reach = 0.01 * std::max(source.page_width, source.page_height);
    if (source.ink_left <= -source.page_width + reach ||
        source.ink_top <= -source.page_height + reach ||
        source.ink_right >= 2 * source.page_width - reach ||
        source.ink_bottom >= 2 * source.page_height - reach)
        return {};
    const double source_ratio =
        (source.ink_right - source.ink_left) / (source.ink_bottom - source.ink_top);
    const double crop_ratio = (crop.ink_right - crop.ink_left) / (crop.ink_bottom - crop.ink_top);
    const double crop_width = crop.ink_right - crop.ink_left;
    const double crop_height = crop.ink_bottom - crop.ink_top;
    // Each side may be off by the tolerance at both ends, and Inkscape lays
    // out text a little otherwise than librsvg (its crop of the examples'
    // live-path-effects-pathalongpath.svg is 10 % wider for its line
    // spacing): a fifth is a squeeze, not a layout.
    const double allowed = 2 * tolerance / std::min(crop_width, crop_height) + 0.2;
    if (std::abs(crop_ratio / source_ratio - 1) > allowed)
        return QStringLiteral("the cropped SVG's drawing is %1 x %2 where the source's has the "
                              "proportions %3 : 1")
            .arg(pixels_text(crop_width), pixels_text(crop_height),
                 QString::number(source_ratio, 'f', 3));
    return {};
}

QString crop_problem(RenderChild& child, const QString& source, const QString& crop,
                     const StopCheck& stop) {
    DrawingExtents source_extents;
    try {
        source_extents = child.measure(source, SizeRequest{}, stop);
    } catch (const Failure&) {
        return {};
    }
    try {
        return crop_problem(source_extents, child.measure(crop, SizeRequest{}, stop));
    } catch (const Failure& failure) {
        return QStringLiteral("the cropped SVG cannot be rendered: ") + failure.text();
    }
}

} // namespace quorvane
