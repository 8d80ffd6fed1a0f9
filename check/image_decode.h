#pragma once

// Full decodes of delivered images: every chunk's checksum, every compressed
// byte and every pixel row, as an image viewer or a platform's ingest would
// read them. Nothing decoded is kept: rows are read one at a time and dropped.

#include <QByteArray>
#include <QString>

#include <functional>

namespace quorvane {

class PictureShrink;

// Gives up to size bytes into buffer; 0 at the end, -1 on a read error.
using ByteSource = std::function<long(unsigned char* buffer, unsigned long size)>;

// The bytes of an open descriptor, or of a buffer that outlives the source.
ByteSource descriptor_source(int fd);
ByteSource buffer_source(const QByteArray& bytes);

// An empty text when the stream decodes whole, else what broke: libpng's or
// libjpeg's own words (a checksum, a truncated stream, corrupt data). With
// drawn given, it tells whether any pixel shows: for a PNG one that is not
// wholly transparent, for a JPEG one that is not white (a JPEG's white comes
// back within a few levels of 255). With small given, the rows also go into
// it (a PNG that is not interlaced; a JPEG in RGB or grey), so that the
// picture is compared at a small size without a decode of its own.
QString decode_png_fully(const ByteSource& source, bool* drawn = nullptr,
                         PictureShrink* small = nullptr);
QString decode_jpeg_fully(const ByteSource& source, bool* drawn = nullptr,
                          PictureShrink* small = nullptr);

} // namespace quorvane
