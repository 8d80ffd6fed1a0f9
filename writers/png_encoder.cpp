#include "writers/png_encoder.h"

#include "writers/failure.h"

#include <QFile>

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace quorvane {

namespace {

constexpr std::size_t output_buffer_size = std::size_t{1} << 18;

QString system_reason(int error_number) {
    return QString::fromLocal8Bit(std::strerror(error_number));
}

// straight[a][c]: the straight value of premultiplied channel c at alpha a.
using UnpremultiplyTable = std::array<std::array<unsigned char, 256>, 256>;

const UnpremultiplyTable& unpremultiply_table() {
    static const UnpremultiplyTable table = [] {
        UnpremultiplyTable t{};
        for (unsigned a = 1; a < 256; ++a)
            for (unsigned c = 0; c < 256; ++c) {
                const unsigned v = (c * 255u + a / 2u) / a;
                t[a][c] = static_cast<unsigned char>(v > 255u ? 255u : v);
            }
        return t;
    }();
    return table;
}

// Everything the libpng callbacks reach. Trivially destructible, because a
// longjmp may leave the frames that use it.
struct PngWriteContext {
    OutputFile* output;
    char message[256];
};

void store_message(char (&target)[256], const char* text) {
    std::strncpy(target, text ? text : "unknown libpng error", sizeof target - 1);
    target[sizeof target - 1] = '\0';
}

extern "C" void on_png_write_error(png_structp png, png_const_charp text) {
    store_message(static_cast<PngWriteContext*>(png_get_error_ptr(png))->message, text);
    png_longjmp(png, 1);
}

extern "C" void on_png_write_warning(png_structp, png_const_charp) {}

extern "C" void on_png_write_data(png_structp png, png_bytep data, size_t size) {
    auto* context = static_cast<PngWriteContext*>(png_get_io_ptr(png));
    if (!context->output->write(data, size))
        png_error(png, "write failed");
}

extern "C" void on_png_flush(png_structp) {}

// The libpng calls, in a frame that holds nothing with a destructor, so that
// libpng's longjmp on an error leaves it safely. Returns false on an error.
enum class Encoded { done, failed, stopped };

// How many rows are encoded between two looks at the stop request.
constexpr int rows_between_stop_checks = 128;

Encoded encode_png(png_structp png, png_infop info, const unsigned char* pixels, int stride,
                   int width, int height, unsigned char* row, const PngSettings& settings,
                   const StopCheck& stop) {
    if (setjmp(png_jmpbuf(png)))
        return Encoded::failed;
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, settings.zlib_level);
    png_set_compression_strategy(png, settings.zlib_strategy);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, settings.filters);
    // Larger IDAT chunks: fewer chunk headers and write calls.
    png_set_compression_buffer_size(png, 1u << 16);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
        if (y % rows_between_stop_checks == 0 && stop_wanted(stop))
            return Encoded::stopped;
        unpremultiply_row(
            reinterpret_cast<const std::uint32_t*>(pixels + std::ptrdiff_t{stride} * y), row,
            width);
        png_write_row(png, row);
    }
    png_write_end(png, nullptr);
    return Encoded::done;
}

// Owns libpng's write structures.
struct PngWriter {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngWriter() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

} // namespace

OutputFile::OutputFile(QString path) : path_(std::move(path)) {
    const QByteArray native = QFile::encodeName(path_);
    fd_.reset(
        ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (!fd_)
        throw Failure(QStringLiteral("Cannot write %1: %2").arg(path_, system_reason(errno)));
    buffer_.resize(output_buffer_size);
}

bool OutputFile::write(const void* data, std::size_t size) {
    if (error_)
        return false;
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        if (used_ == buffer_.size() && !flush())
            return false;
        const std::size_t n = std::min(size, buffer_.size() - used_);
        std::memcpy(buffer_.data() + used_, bytes, n);
        used_ += n;
        bytes += n;
        size -= n;
    }
    return true;
}

bool OutputFile::flush() {
    const unsigned char* data = buffer_.data();
    std::size_t left = used_;
    while (left > 0) {
        const ssize_t put = ::write(fd_.get(), data, left);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            error_ = errno;
            return false;
        }
        data += put;
        left -= static_cast<std::size_t>(put);
    }
    used_ = 0;
    return true;
}

QString OutputFile::error_text() const {
    return QStringLiteral("Cannot write %1: %2").arg(path_, system_reason(error_));
}

void OutputFile::finish() {
    if (!error_)
        flush();
    if (!error_ && ::close(fd_.release()) != 0)
        error_ = errno;
    if (error_)
        throw Failure(error_text());
}

PngSettings archival_png_settings() {
    return {6, Z_DEFAULT_STRATEGY, PNG_FILTER_NONE};
}

PngSettings temporary_png_settings() {
    return {1, Z_RLE, PNG_FILTER_SUB};
}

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
    cairo_surface_flush(surface);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS)
        throw Failure(QString::fromUtf8(cairo_status_to_string(cairo_surface_status(surface))));
    if (cairo_image_surface_get_format(surface) != CAIRO_FORMAT_ARGB32)
        throw Failure(QStringLiteral("PNG writer: the image is not 32-bit ARGB"));
    const int width = cairo_image_surface_get_width(surface);
    const int height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* pixels = cairo_image_surface_get_data(surface);

    OutputFile output(path);
    PngWriteContext context{&output, {}};
    PngWriter writer;
    writer.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &context, on_png_write_error,
                                         on_png_write_warning);
    if (writer.png)
        writer.info = png_create_info_struct(writer.png);
    if (!writer.png || !writer.info)
        throw Failure(QStringLiteral("Cannot write %1: libpng could not start").arg(path));
    png_set_write_fn(writer.png, &context, on_png_write_data, on_png_flush);

    std::vector<unsigned char> row(std::size_t{4} * static_cast<std::size_t>(width));
    const Encoded encoded =
        encode_png(writer.png, writer.info, pixels, stride, width, height, row.data(), settings, stop);
    if (encoded == Encoded::stopped)
        throw StopRequested{};
    if (encoded == Encoded::failed) {
        if (output.failed())
            throw Failure(output.error_text());
        throw Failure(QString::fromUtf8(context.message));
    }
    output.finish();
}

} // namespace quorvane
