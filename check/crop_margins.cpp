/*
 * Measures where the visible pixels of an SVG lie when Inkscape draws it, and tells whether two
 * files hold the same bytes. The renderer child supplies the page size, Inkscape draws the page to
 * a PNG in a scratch folder, and a scan of the alpha channel finds the box of ink, scaled back to
 * page units. An unmeasurable page and an empty drawing both come back as a null ink rectangle,
 * while other failures are thrown.
 */
#include "check/crop_margins.h"

#include "base/file_digest.h"
#include "base/native_path.h"
#include "base/owned_path.h"
#include "writers/inkscape_drawing.h"
#include "writers/render_process.h"
#include "writers/svg_renderer.h"

#include <QFile>
#include <QImage>

#include <algorithm>

namespace quorvane {

namespace {

// Inkscape draws the page this many pixels along its longer side: a margin
// is judged to a hundredth of that side (2 px on small art), so the drawing
// holds at least 12 pixels of the tolerance.
constexpr double drawn_side = 1200;

// An unreadable file becomes an empty value here, so same_bytes can answer "unknown" instead of
// "different".
std::optional<QString> digest_of(const QString& path) {
    try {
        return file_sha256(path);
    } catch (const Failure&) {
        return std::nullopt;
    }
}

} // namespace

std::optional<bool> same_bytes(const QString& a, const QString& b) {
    const std::optional<QString> first = digest_of(a);
    const std::optional<QString> second = digest_of(b);
    if (!first || !second)
        return std::nullopt;
    return *first == *second;
}

InkscapeInk ink_as_inkscape_draws(const QString& inkscape, RenderChild& child,
                                  const QString& svg_path, const ChildLimits& limits,
                                  const StopCheck& stop) {
    const DocumentSize size = child.document_size(svg_path, SizeRequest{}, stop);
    InkscapeInk result;
    result.page_width = size.page_width;
    result.page_height = size.page_height;
    if (!(size.page_width > 0 && size.page_height > 0))
        return result;
    // The longer side becomes 1200 pixels: a 24 x 48 page gets zoom 25 and is drawn at 600 x 1200.
    const double zoom = drawn_side / std::max(size.page_width, size.page_height);
    const ScratchFolder scratch;
    if (!scratch.is_valid())
        throw Failure(QStringLiteral("Cannot create a temporary folder: ") + scratch.error(),
                      FailureKind::Output);
    const OwnedPath png = scratch.file(QStringLiteral("drawn.png"));
    QFile(png).open(QIODevice::WriteOnly);
    try {
        const InkscapeResult drawn =
            draw_png_with_inkscape({inkscape, limits}, svg_path, png, size.page_width * zoom,
                                   size.page_height * zoom, size, stop);
        if (drawn.outcome != InkscapeOutcome::Success)
            throw Failure(drawn.error);
    } catch (const Failure& failure) {
        // Nothing drawn is an answer, not an error: the page size is kept and the ink stays null.
        if (failure.kind() == FailureKind::NothingDrawn)
            return result;
        throw;
    }
    const QImage image(png, "PNG");
    if (image.isNull())
        throw Failure(QStringLiteral("Inkscape's PNG cannot be read"), FailureKind::Output);
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    // The box starts inside out, so right is still -1 after the scan when no pixel had any alpha.
    int left = argb.width(), right = -1, top = argb.height(), bottom = -1;
    for (int y = 0; y < argb.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            if (qAlpha(row[x]) == 0)
                continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    if (right < 0)
        return result;
    // Pixels back to CSS px of the page, each side at the pixel's outer edge.
    const double across = size.page_width / argb.width();
    const double down = size.page_height / argb.height();
    // The +1 takes in the last inked pixel whole: at 0.04 px per pixel, ink up to column 599 ends
    // at 24.
    result.ink = QRectF(QPointF(left * across, top * down),
                        QPointF((right + 1) * across, (bottom + 1) * down));
    return result;
}

} // namespace quorvane
