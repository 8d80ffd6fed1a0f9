#pragma once

#include <QString>

#include <cairo.h>

#include <cstdint>

#include "base/failure.h"

namespace quorvane {

// zlib settings of one PNG encoding. Rows are written unfiltered: on artwork
// that came out smaller and three times faster than adaptive filtering.
struct PngSettings {
    int zlib_level;    // 0..9
    int zlib_strategy; // Z_DEFAULT_STRATEGY, Z_FILTERED, Z_RLE ...
};

// Files that are kept: zlib level 6 without row filters. On the bench corpus
// at 4000 px this came out both smaller and three times faster than libpng's
// adaptive filtering (what cairo's own writer uses); level 9 saved 6% more
// for twice the time.
PngSettings archival_png_settings();
// Files read once and deleted: level 1. Writing it and reading it back into a
// JPEG took 3.05 s for seven 4000 px squares, against 3.17 s stored (level 0,
// more bytes to move) and 3.87 s for run-length matching on Sub-filtered rows.
PngSettings temporary_png_settings();

// Converts one row of cairo ARGB32 pixels (premultiplied, native-endian) to
// straight 8-bit RGBA, rounding to nearest.
void unpremultiply_row(const std::uint32_t* argb, unsigned char* rgba, int width);

// Writes an ARGB32 image surface as an 8-bit RGBA PNG at path (created or
// truncated), converting rows as it compresses them, so that no second
// full-size copy is made; two threads compress it, a band of rows each.
// Throws Failure with zlib's or the system's text, StopRequested when stop
// turns true between rows.
void write_surface_as_png(cairo_surface_t* surface, const QString& path,
                          const PngSettings& settings, const StopCheck& stop = {});

} // namespace quorvane
