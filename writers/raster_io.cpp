/*
 * Refuses every PNG-to-JPEG request by throwing Failure, leaving both paths untouched.
 */
#include "writers/raster_io.h"
#include "writers/failure.h"

namespace quorvane {
void convert_png_to_jpeg_on_white(const QString&, const QString&, int) { throw Failure(QStringLiteral("JPEG writer not built yet")); }
} // namespace quorvane
