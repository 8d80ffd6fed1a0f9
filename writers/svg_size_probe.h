#pragma once

#include <QString>

#include <optional>

namespace quorvane {

struct SvgDimensions {
    double width = 0;
    double height = 0;
};

// The width and height an SVG declares, read by the size probe's rules: the
// first run of digits (with an optional fraction) of the root's "width" and
// "height", else the third and fourth parts of its "viewBox". Returns no value
// when neither gives one. On a failure (unreadable file, malformed XML, a
// viewBox part that is not a number) returns no value and sets *error to the
// parser's or system's text; *error stays empty otherwise.
std::optional<SvgDimensions> probe_svg_dimensions(const QString& svg_path, QString* error);

} // namespace quorvane
