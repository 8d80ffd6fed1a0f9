/*
 * Encodes a cairo ARGB32 surface as an RGBA PNG, compressing bands of rows on two threads. Each
 * band becomes a separate piece of raw deflate data with its own Adler-32 checksum; the main
 * thread joins the pieces in row order, adds the zlib header and trailer around them and cuts the
 * result into IDAT chunks. The threads share the pixels and the unpremultiply table, both only
 * read during compression, and each writes to its own Band. The order of writes is the format:
 * signature, IHDR, zlib header, bands, checksum, last IDAT, IEND.
 */
#include "writers/png_encoder.h"

#include "base/failure.h"
#include "base/file_io.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <thread>
#include <vector>

namespace quorvane {

namespace {

// straight[a][c]: the straight value of premultiplied channel c at alpha a.
using UnpremultiplyTable = std::array<std::array<unsigned char, 256>, 256>;

// Both band threads may get here first; the language guarantees that a local static is built once
// while the other thread waits.
const UnpremultiplyTable& unpremultiply_table() {
    static const UnpremultiplyTable table = [] {
        UnpremultiplyTable t{};
        // Starts at 1 to avoid dividing by zero. Row 0 stays all zeros, so a fully transparent
        // pixel comes out as 0, 0, 0, 0.
        for (unsigned a = 1; a < 256; ++a)
            for (unsigned c = 0; c < 256; ++c) {
                // Adding a / 2 rounds to nearest: c = 64 at a = 128 gives (16320 + 64) / 128 =
                // 128. A channel larger than its alpha would pass 255, so the next line caps it.
                const unsigned v = (c * 255u + a / 2u) / a;
                t[a][c] = static_cast<unsigned char>(v > 255u ? 255u : v);
            }
        return t;
    }();
    return table;
}

// Big-endian 32-bit value, as PNG stores every number.
void put_u32(unsigned char* target, std::uint32_t value) {
    target[0] = static_cast<unsigned char>(value >> 24);
    target[1] = static_cast<unsigned char>(value >> 16);
    target[2] = static_cast<unsigned char>(value >> 8);
    target[3] = static_cast<unsigned char>(value);
}

void write_chunk(OutputFile& output, const char (&type)[5], const unsigned char* data,
                 std::size_t size) {
    unsigned char head[8];
    put_u32(head, static_cast<std::uint32_t>(size));
    std::memcpy(head + 4, type, 4);
    // The CRC covers the type and the data but not the length field, so it starts at head + 4.
    uLong crc = crc32(0L, head + 4, 4);
    if (size > 0)
        crc = crc32_z(crc, data, size);
    unsigned char tail[4];
    put_u32(tail, static_cast<std::uint32_t>(crc));
    output.write(head, sizeof head);
    if (size > 0)
        output.write(data, size);
    output.write(tail, sizeof tail);
}

// Writes a zlib stream as IDAT chunks of bounded size.
class IdatWriter {
  public:
    explicit IdatWriter(OutputFile& output) : output_(output) { pending_.reserve(chunk_size); }
    void write(const unsigned char* data, std::size_t size) {
        while (size > 0) {
            // Never takes more than the space left, so pending_ cannot outgrow one chunk. With
            // 1048000 bytes waiting, a write of 1000 adds 576, flushes, then keeps 424.
            const std::size_t n = std::min(size, chunk_size - pending_.size());
            pending_.insert(pending_.end(), data, data + n);
            data += n;
            size -= n;
            if (pending_.size() == chunk_size)
                flush();
        }
    }
    // write flushes only full chunks, so the caller must flush once more at the end for the
    // remainder. With nothing pending no chunk is written.
    void flush() {
        if (!pending_.empty())
            write_chunk(output_, "IDAT", pending_.data(), pending_.size());
        pending_.clear();
    }

  private:
    static constexpr std::size_t chunk_size = std::size_t{1} << 20;
    OutputFile& output_;
    std::vector<unsigned char> pending_;
};

// One band of rows compressed as raw deflate data on its own, ending on a byte
// boundary (sync flush) so that bands join into one zlib stream; the last band
// ends the stream. The image data is filter byte 0 plus straight RGBA per row.
struct Band {
    int first_row = 0;
    int rows = 0;
    bool last = false;
    std::vector<unsigned char> compressed;
    // 1 is the Adler-32 of no data, the start value that adler32_combine expects of each part.
    uLong adler = 1;
    std::size_t raw_size = 0;
    // A stop or an error is carried back in the band, because an exception leaving the helper
    // thread's function would end the program. The caller throws once both bands are done.
    bool stopped = false;
    QString error;
};

void compress_band(Band& band, const unsigned char* pixels, int stride, int width,
                   const PngSettings& settings, const StopCheck& stop) {
    z_stream z{};
    // Negative window bits ask for raw deflate without zlib's header and trailer, which would
    // otherwise turn up in the middle of the joined stream.
    if (deflateInit2(&z, settings.zlib_level, Z_DEFLATED, -15, 9, settings.zlib_strategy) != Z_OK) {
        band.error = QStringLiteral("zlib could not start");
        return;
    }
    const std::size_t row_bytes = 1 + std::size_t{4} * static_cast<std::size_t>(width);
    std::vector<unsigned char> row(row_bytes);
    row[0] = 0; // filter type None
    band.compressed.resize(deflateBound(&z, row_bytes) / 2 + 1024);
    // Resizing can move the buffer, so next_out is worked out again from the bytes already used.
    // Called before each deflate, it also makes the first size a mere guess.
    const auto room = [&] {
        if (z.avail_out < 64 * 1024) {
            const std::size_t used = band.compressed.size() - z.avail_out;
            band.compressed.resize(band.compressed.size() * 2);
            z.next_out = band.compressed.data() + used;
            z.avail_out = static_cast<uInt>(band.compressed.size() - used);
        }
    };
    z.next_out = band.compressed.data();
    z.avail_out = static_cast<uInt>(band.compressed.size());
    for (int i = 0; i < band.rows; ++i) {
        if (i % 128 == 0 && stop_wanted(stop)) {
            band.stopped = true;
            break;
        }
        const int y = band.first_row + i;
        unpremultiply_row(
            reinterpret_cast<const std::uint32_t*>(pixels + std::ptrdiff_t{stride} * y),
            row.data() + 1, width);
        band.adler = adler32_z(band.adler, row.data(), row_bytes);
        band.raw_size += row_bytes;
        z.next_in = row.data();
        z.avail_in = static_cast<uInt>(row_bytes);
        const bool end = i + 1 == band.rows;
        // Z_FINISH in any band but the last would mark the end of the stream, and a decoder would
        // ignore the rows after it.
        const int flush = end ? (band.last ? Z_FINISH : Z_SYNC_FLUSH) : Z_NO_FLUSH;
        for (;;) {
            room();
            const int result = deflate(&z, flush);
            if (result == Z_STREAM_ERROR) {
                band.error = QStringLiteral("zlib failed");
                break;
            }
            // A full output buffer can mean that deflate still holds bytes, so a row is done only
            // when its input is used up and output space is left over. Finishing goes on until
            // zlib reports the stream's end.
            if (flush == Z_FINISH ? result == Z_STREAM_END : (z.avail_in == 0 && z.avail_out > 0))
                break;
        }
        if (!band.error.isEmpty())
            break;
    }
    band.compressed.resize(band.compressed.size() - z.avail_out);
    deflateEnd(&z);
}

} // namespace

PngSettings archival_png_settings() {
    return {6, Z_DEFAULT_STRATEGY};
}

PngSettings temporary_png_settings() {
    return {1, Z_DEFAULT_STRATEGY};
}

// rgba must have room for 4 * width bytes. Pixels are read as whole integers, so the shifts hold
// on either byte order: 0x80402000 becomes 128, 64, 0, 128. Opaque pixels skip the table, which
// would return the same values.
void unpremultiply_row(const std::uint32_t* argb, unsigned char* rgba, int width) {
    const UnpremultiplyTable& table = unpremultiply_table();
    for (int x = 0; x < width; ++x) {
        const std::uint32_t pixel = argb[x];
        const unsigned a = pixel >> 24;
        const unsigned r = (pixel >> 16) & 0xffu;
        const unsigned g = (pixel >> 8) & 0xffu;
        const unsigned b = pixel & 0xffu;
        unsigned char* out = rgba + std::ptrdiff_t{4} * x;
        if (a == 255) {
            out[0] = static_cast<unsigned char>(r);
            out[1] = static_cast<unsigned char>(g);
            out[2] = static_cast<unsigned char>(b);
        } else {
            const auto& straight = table[a];
            out[0] = straight[r];
            out[1] = straight[g];
            out[2] = straight[b];
        }
        out[3] = static_cast<unsigned char>(a);
    }
}

void write_surface_as_png(cairo_surface_t* surface, const QString& path,
                          const PngSettings& settings, const StopCheck& stop) {
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS)
        throw Failure(QString::fromUtf8(cairo_status_to_string(cairo_surface_status(surface))));
    if (cairo_image_surface_get_format(surface) != CAIRO_FORMAT_ARGB32)
        throw Failure(QStringLiteral("PNG writer: the image is not 32-bit ARGB"));
    // Finishes any pending drawing before the pixels are read directly from memory.
    cairo_surface_flush(surface);
    const int width = cairo_image_surface_get_width(surface);
    const int height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* pixels = cairo_image_surface_get_data(surface);
    if (width <= 0 || height <= 0)
        throw Failure(QStringLiteral("Cannot write ") + path +
                      QStringLiteral(": the image is empty"));

    OutputFile output(path);
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    output.write(signature, sizeof signature);
    unsigned char header[13];
    put_u32(header, static_cast<std::uint32_t>(width));
    put_u32(header + 4, static_cast<std::uint32_t>(height));
    header[8] = 8;  // bits per channel
    header[9] = 6;  // RGBA
    header[10] = 0; // deflate
    header[11] = 0; // adaptive filtering, every row filter None
    header[12] = 0; // not interlaced
    write_chunk(output, "IHDR", header, sizeof header);

    // Deflate is the cost of a PNG: the rows are cut into bands that two
    // threads compress at once, two at a time and written in order, so that
    // at most two bands' compressed bytes wait in memory.
    IdatWriter idat(output);
    // The two bytes read as one big-endian number must be a multiple of 31: 0x789c is 996 * 31 and
    // 0x7801 is 991 * 31.
    const unsigned char zlib_header[2] = {
        0x78, static_cast<unsigned char>(settings.zlib_level >= 6 ? 0x9c : 0x01)};
    idat.write(zlib_header, sizeof zlib_header);
    // At most about 16 bands, none planned under 64 rows. A height of 4000 gives 250 rows a band
    // and 8 passes; a height of 150 gives 64, 64 and 22.
    const int band_rows = std::max(64, (height + 15) / 16);
    uLong adler = 1;
    for (int first = 0; first < height; first += 2 * band_rows) {
        Band bands[2];
        for (int k = 0; k < 2; ++k) {
            bands[k].first_row = std::min(height, first + k * band_rows);
            bands[k].rows = std::clamp(height - bands[k].first_row, 0, band_rows);
            // The rows > 0 test matters when a pass has one band: the empty second one also ends
            // at height, but must not count as last.
            bands[k].last = bands[k].first_row + bands[k].rows == height && bands[k].rows > 0;
        }
        if (bands[1].rows > 0) {
            std::thread helper(
                [&] { compress_band(bands[1], pixels, stride, width, settings, stop); });
            compress_band(bands[0], pixels, stride, width, settings, stop);
            helper.join();
        } else {
            compress_band(bands[0], pixels, stride, width, settings, stop);
        }
        for (const Band& band : bands) {
            if (band.rows == 0)
                continue;
            if (band.stopped)
                throw StopRequested{};
            if (!band.error.isEmpty())
                throw Failure(QStringLiteral("Cannot write ") + path + QStringLiteral(": ") +
                              band.error);
            idat.write(band.compressed.data(), band.compressed.size());
            // Combining needs the bands in row order and each one's uncompressed length; the
            // result equals the checksum of all rows taken in one go.
            adler = adler32_combine(adler, band.adler, static_cast<z_off_t>(band.raw_size));
        }
        if (output.failed())
            throw Failure(output.error_text(), FailureKind::Output);
    }
    unsigned char trailer[4];
    put_u32(trailer, static_cast<std::uint32_t>(adler));
    idat.write(trailer, sizeof trailer);
    // Without this the bytes still pending, the checksum among them, would be missing before IEND.
    idat.flush();
    write_chunk(output, "IEND", nullptr, 0);
    output.finish();
}

} // namespace quorvane
