#pragma once

// Readers of delivered files for the preflight check. Each reads one file
// (never writes, never fetches anything) and returns what the platform rules
// look at; a file that cannot be read as its format gives a non-empty error.

#include "writers/svg_renderer.h"

#include <QIODevice>
#include <QImage>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <optional>

namespace quorvane {

class PictureShrink;

struct EpsFacts {
    QString error;                      // not readable as PostScript
    qint64 size = 0;                    // bytes
    QString header;                     // the first line, e.g. "%!PS-Adobe-3.0 EPSF-3.0"
    bool epsf_header = false;           // the header names an EPSF version
    int language_level = 0;             // %%LanguageLevel; 0 when not declared
    std::optional<QRectF> bounding_box; // %%HiResBoundingBox, else %%BoundingBox, in points
    int raster_images = 0;              // image operators in the page (fonts and prolog aside)
    int fallback_images = 0;            // of which cairo's rasterised fallbacks
    QStringList fonts;                  // embedded font programs, by name where one is given
    bool ends_with_eof = false;         // the last line is %%EOF: the file is not cut short
    QString structure_error;            // a section, page or trailer the file lacks: cut short
};
EpsFacts read_eps_facts(const QString& path);
EpsFacts read_eps_facts(QIODevice& file);

struct JpegFacts {
    QString error;
    qint64 size = 0;
    int width = 0;
    int height = 0;
    int components = 0; // 3 for colour (RGB or YCbCr), 1 grey, 4 CMYK or YCCK
    bool drawn = true;  // some pixel is not white
};
// Reads the markers up to the first scan, checks that the stream ends with
// its end marker, then decodes every scan line (image_decode.h).
// With small given, the decoded rows also go into it (image_decode.h).
JpegFacts read_jpeg_facts(const QString& path, PictureShrink* small = nullptr);

struct PngFacts {
    QString error;
    qint64 size = 0;
    int width = 0;
    int height = 0;
    int bit_depth = 0;
    int colour_type = -1; // 6: RGBA, 2: RGB, 4: grey with alpha, 0: grey, 3: palette
    bool drawn = true;    // some pixel is not wholly transparent
};
// Reads the header, walks the chunks to IEND, then decodes every row and
// checks every chunk's checksum (image_decode.h).
PngFacts read_png_facts(const QString& path, PictureShrink* small = nullptr);

struct SvgFacts {
    QString error; // not well-formed XML or no <svg> root
    qint64 size = 0;
    QString version;                // the root's version attribute, as written
    std::optional<QRectF> view_box; // the root's viewBox, in user units
    QString preserve_aspect_ratio;  // as written, simplified
    int raster_images = 0;          // <image>/<feImage> with a raster href
    QString raster_example;         // the first such href, shortened
    QStringList used_gradients;     // ids of gradients that something refers to

    // In CSS px at the document's own size, from the renderer (place_drawing);
    // no value until then.
    std::optional<QRectF> viewport; // (0, 0, width, height)
    std::optional<QRectF> artboard; // the viewBox fitted into the viewport
    std::optional<QRectF> drawing;  // the rendered ink; a null rectangle when nothing shows
};
// Reads the document as XML only: nothing is rendered, fetched or expanded.
SvgFacts read_svg_facts(const QString& path);

// The viewBox placed in the viewport as preserveAspectRatio says.
QRectF fit_view_box(const QRectF& view_box, const QRectF& viewport, const QString& preserve);

// Fills the geometry of facts from the renderer's measure of the document
// at scale 1.
void place_drawing(SvgFacts& facts, const DrawingExtents& extents);

struct ZipEntryFacts {
    QString name;
    qint64 size = 0;
    QString problem; // empty when the entry reads back whole and looks like its kind
    QImage picture;  // a PNG entry's picture, shrunk, when read_zip_facts was asked for it
};
struct ZipFacts {
    QString error;
    QList<ZipEntryFacts> entries; // in archive order
};
// Reads every entry back whole (libzip checks each CRC), decodes .png entries
// in full and reads .eps entries through to their %%EOF.
// With picture_side > 0, each PNG entry's picture is kept at most that many
// pixels on its longer side.
ZipFacts read_zip_facts(const QString& path, int picture_side = 0);
// The bytes of one member of a ZIP, read whole; nothing when the archive
// does not open, has no such member, or the member does not read back whole
// or is larger than any delivered file could be.
std::optional<QByteArray> zip_member(const QString& path, const QString& member_name);

} // namespace quorvane
