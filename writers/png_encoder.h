#pragma once

#include <QString>

#include <cairo.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "writers/c_handles.h"
#include "writers/failure.h"

namespace quorvane {

// A file the writers stream their output into. It is opened without following
// a symlink and truncated, and written through a buffer. The first write error
// is remembered (later writes are dropped) and reported by finish(), so that C
// callbacks can keep going without throwing.
class OutputFile {
  public:
    // Throws Failure with the system's reason.
    explicit OutputFile(QString path);
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    const QString& path() const { return path_; }

    // False once any write has failed.
    bool write(const void* data, std::size_t size);
    bool failed() const { return error_ != 0; }
    // "Cannot write <path>: <reason>" for the remembered error.
    QString error_text() const;

    // Flushes and closes. Throws Failure on any write error.
    void finish();

  private:
    bool flush();

    QString path_;
    UniqueFd fd_;
    std::vector<unsigned char> buffer_;
    std::size_t used_ = 0;
    int error_ = 0;
};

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
// full-size copy is made; both cores compress. Throws Failure with zlib's or
// the system's text.
// Throws StopRequested when stop turns true between rows.
void write_surface_as_png(cairo_surface_t* surface, const QString& path,
                          const PngSettings& settings, const StopCheck& stop = {});

} // namespace quorvane
