#include "writers/svg_renderer.h"
#include "writers/failure.h"

namespace quorvane {
PixelSize output_pixel_size(const QString&, const SizeRequest&) { throw Failure(QStringLiteral("SVG renderer not built yet")); }
void render_svg_to_png(const QString&, const QString&, const SizeRequest&) { throw Failure(QStringLiteral("PNG writer not built yet")); }
void render_svg_to_temporary_png(const QString&, const QString&, const SizeRequest&) { throw Failure(QStringLiteral("PNG writer not built yet")); }
void render_svg_to_eps(const QString&, const QString&, const SizeRequest&) { throw Failure(QStringLiteral("EPS writer not built yet")); }
} // namespace quorvane
