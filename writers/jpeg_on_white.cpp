/*
 * Turns a PNG file into a JPEG file, blending any alpha onto white on the way. Pixels travel from
 * the input descriptor through libpng into a source row, through the blending step when there is
 * alpha, and then through libjpeg's buffer into an OutputFile. The PNG header is read before the
 * JPEG is started, because the size and channel count found there configure the compressor and the
 * row buffers. After that, rows go across strictly from top to bottom, and the JPEG is finished
 * only once the last one is written. Library failures come back as false, with their text left in
 * a context struct, and the converting function turns them into Failure.
 */
#include "writers/jpeg_on_white.h"

#include "base/failure.h"
#include "base/file_io.h"
#include "base/native_path.h"

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>
#include <png.h>

// libpng and libjpeg report errors by longjmp. Every call into them is made from
// a small function that calls setjmp first and holds nothing with a destructor,
// so the jump only ever leaves plain C-style frames; the owning C++ code checks
// the result and throws.

namespace quorvane {

namespace {

// ---- Reading the PNG ------------------------------------------------------

struct PngReadContext {
    int fd;
    // Stays 0 unless read() itself failed, which is how the error report chooses between the
    // system's reason and libpng's text.
    int read_errno;
    char message[256];
};

extern "C" void on_png_read_error(png_structp png, png_const_charp text) {
    auto* context = static_cast<PngReadContext*>(png_get_error_ptr(png));
    std::strncpy(context->message, text ? text : "unknown libpng error",
                 sizeof context->message - 1);
    // strncpy leaves no terminator when it truncates, so a text of 256 characters or more would
    // otherwise run on past the array.
    context->message[sizeof context->message - 1] = '\0';
    png_longjmp(png, 1);
}

extern "C" void on_png_read_warning(png_structp, png_const_charp) {}

// libpng takes a return from here as a completely filled buffer, so short reads are continued: if
// 8192 bytes are wanted and read() gives 4096, the loop asks for the other 4096. Failure and early
// end leave through png_error, which does not return.
extern "C" void on_png_read_data(png_structp png, png_bytep data, size_t size) {
    auto* context = static_cast<PngReadContext*>(png_get_io_ptr(png));
    while (size > 0) {
        const ssize_t got = ::read(context->fd, data, size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            // Saved at once, since later calls may change errno before the failure is reported.
            context->read_errno = errno;
            png_error(png, "read error");
        }
        if (got == 0)
            png_error(png, "the file ends too early");
        data += got;
        size -= static_cast<size_t>(got);
    }
}

// Describes rows as libpng delivers them after the transformations, not as the file stores them. A
// palette image 100 pixels wide with tRNS has 4 channels and 400 bytes a row.
struct PngLayout {
    png_uint_32 width;
    png_uint_32 height;
    int channels; // 3 (RGB) or 4 (RGBA) after the transformations
    bool interlaced;
    size_t row_bytes;
};

// Reads the header and asks libpng for 8-bit RGB or RGBA whatever the file holds.
bool read_png_layout(png_structp png, png_infop info, PngLayout* layout) {
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_info(png, info);
    png_set_expand(png); // palette to RGB, low-bit grey to 8 bits, tRNS to alpha
    png_set_scale_16(png);
    png_set_gray_to_rgb(png);
    // Returns the number of passes, 7 for an interlaced file and 1 otherwise. It has to be
    // requested before the update below fixes the row layout.
    const bool interlaced = png_set_interlace_handling(png) > 1;
    png_read_update_info(png, info);
    layout->width = png_get_image_width(png, info);
    layout->height = png_get_image_height(png, info);
    layout->channels = png_get_channels(png, info);
    layout->interlaced = interlaced;
    layout->row_bytes = png_get_rowbytes(png, info);
    return true;
}

bool read_png_row(png_structp png, png_bytep row) {
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_row(png, row, nullptr);
    return true;
}

bool read_png_image(png_structp png, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_image(png, rows);
    return true;
}

struct PngReader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    // info is still null when only the first creation succeeded, so its address is passed only
    // when there is something to free.
    ~PngReader() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

// ---- Writing the JPEG -----------------------------------------------------

constexpr size_t jpeg_buffer_size = 1 << 16;

// Plain data the libjpeg callbacks reach through client_data.
struct JpegContext {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr error;
    jpeg_destination_mgr destination;
    // Set anew by each function that calls libjpeg, because jumping to a function that has already
    // returned is undefined.
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    OutputFile* output;
    JOCTET buffer[jpeg_buffer_size];
};

JpegContext* context_of(j_common_ptr cinfo) {
    return static_cast<JpegContext*>(cinfo->client_data);
}
JpegContext* context_of(j_compress_ptr cinfo) {
    return static_cast<JpegContext*>(cinfo->client_data);
}

extern "C" void on_jpeg_error(j_common_ptr cinfo) {
    JpegContext* context = context_of(cinfo);
    (*cinfo->err->format_message)(cinfo, context->message);
    std::longjmp(context->jump, 1);
}

extern "C" void on_jpeg_message(j_common_ptr) {}

extern "C" void on_jpeg_init_destination(j_compress_ptr cinfo) {
    JpegContext* context = context_of(cinfo);
    context->destination.next_output_byte = context->buffer;
    context->destination.free_in_buffer = jpeg_buffer_size;
}

// Does not return: error_exit jumps to the running libjpeg step, so callers never go on to reuse
// the buffer after a failed write.
void fail_jpeg_write(j_compress_ptr cinfo) {
    cinfo->err->msg_code = JERR_FILE_WRITE;
    (*cinfo->err->error_exit)(reinterpret_cast<j_common_ptr>(cinfo));
}

// Called when the buffer is full. libjpeg requires the whole buffer to be written whatever
// free_in_buffer says at that moment; TRUE tells it to carry on rather than suspend.
extern "C" boolean on_jpeg_empty_output_buffer(j_compress_ptr cinfo) {
    JpegContext* context = context_of(cinfo);
    if (!context->output->write(context->buffer, jpeg_buffer_size))
        fail_jpeg_write(cinfo);
    context->destination.next_output_byte = context->buffer;
    context->destination.free_in_buffer = jpeg_buffer_size;
    return TRUE;
}

extern "C" void on_jpeg_term_destination(j_compress_ptr cinfo) {
    JpegContext* context = context_of(cinfo);
    // Only the filled part is written: with 65000 of the 65536 bytes still free, the last 536 go
    // out.
    const size_t used = jpeg_buffer_size - context->destination.free_in_buffer;
    if (!context->output->write(context->buffer, used))
        fail_jpeg_write(cinfo);
}

bool start_jpeg(JpegContext* context, JDIMENSION width, JDIMENSION height, int quality) {
    if (setjmp(context->jump))
        return false;
    j_compress_ptr cinfo = &context->cinfo;
    jpeg_CreateCompress(cinfo, JPEG_LIB_VERSION, sizeof(jpeg_compress_struct));
    cinfo->client_data = context;
    context->destination.init_destination = on_jpeg_init_destination;
    context->destination.empty_output_buffer = on_jpeg_empty_output_buffer;
    context->destination.term_destination = on_jpeg_term_destination;
    cinfo->dest = &context->destination;
    cinfo->image_width = width;
    cinfo->image_height = height;
    cinfo->input_components = 3;
    cinfo->in_color_space = JCS_RGB;
    // Needs in_color_space to be set already, and must precede the quality call because it
    // installs default quantisation tables of its own.
    jpeg_set_defaults(cinfo);
    // Baseline and no optimised Huffman tables: those would keep the whole
    // image's coefficients in memory.
    jpeg_set_quality(cinfo, quality, TRUE);
    jpeg_start_compress(cinfo, TRUE);
    return true;
}

bool write_jpeg_row(JpegContext* context, JSAMPROW row) {
    if (setjmp(context->jump))
        return false;
    jpeg_write_scanlines(&context->cinfo, &row, 1);
    return true;
}

bool finish_jpeg(JpegContext* context) {
    if (setjmp(context->jump))
        return false;
    jpeg_finish_compress(&context->cinfo);
    return true;
}

// Owns the context and libjpeg's memory; jpeg_destroy is safe on a struct that
// was never created because the context starts zeroed.
struct JpegWriter {
    std::unique_ptr<JpegContext> context;
    explicit JpegWriter(OutputFile* output) : context(std::make_unique<JpegContext>()) {
        // Fills in every handler with its default, so the two replacements must follow it.
        context->cinfo.err = jpeg_std_error(&context->error);
        context->error.error_exit = on_jpeg_error;
        context->error.output_message = on_jpeg_message;
        context->output = output;
    }
    ~JpegWriter() { jpeg_destroy_compress(&context->cinfo); }
    JpegWriter(const JpegWriter&) = delete;
    JpegWriter& operator=(const JpegWriter&) = delete;

    // A failed write reaches libjpeg only as a generic code, so the output's own error text takes
    // precedence when it has one.
    [[noreturn]] void fail() const {
        if (context->output->failed())
            throw Failure(context->output->error_text(), FailureKind::Output);
        throw Failure(QString::fromLocal8Bit(context->message));
    }
};

void composite_row_on_white(const unsigned char* rgba, unsigned char* rgb, size_t width) {
    for (size_t x = 0; x < width; ++x, rgba += 4, rgb += 3) {
        const std::uint8_t alpha = rgba[3];
        rgb[0] = composite_on_white(rgba[0], alpha);
        rgb[1] = composite_on_white(rgba[1], alpha);
        rgb[2] = composite_on_white(rgba[2], alpha);
    }
}

} // namespace

void convert_png_to_jpeg_on_white(const QString& png_path, const QString& jpeg_path, int quality,
                                  const StopCheck& stop) {
    const UniqueFd input(::open(native_path(png_path).constData(), O_RDONLY | O_CLOEXEC));
    if (!input)
        throw Failure(QStringLiteral("Cannot open ") + png_path + QStringLiteral(": ") +
                      system_reason(errno));

    // Declared before the reader because libpng keeps a pointer to it for error reports and reads.
    PngReadContext read_context{input.get(), 0, {}};
    const auto png_failure = [&] {
        const QString reason = read_context.read_errno != 0
                                   ? system_reason(read_context.read_errno)
                                   : QString::fromUtf8(read_context.message);
        return Failure(QStringLiteral("Cannot read ") + png_path + QStringLiteral(": ") + reason);
    };
    PngReader reader;
    reader.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &read_context, on_png_read_error,
                                        on_png_read_warning);
    if (reader.png)
        reader.info = png_create_info_struct(reader.png);
    if (!reader.png || !reader.info)
        throw Failure(QStringLiteral("Cannot read ") + png_path +
                      QStringLiteral(": libpng could not start"));
    png_set_read_fn(reader.png, &read_context, on_png_read_data);
    // The file was written by this process a moment ago and is read once: the
    // chunk CRCs and zlib's Adler-32, checked over every byte, buy nothing here.
    png_set_crc_action(reader.png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
#ifdef PNG_IGNORE_ADLER32
    png_set_option(reader.png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
#endif

    PngLayout layout{};
    if (!read_png_layout(reader.png, reader.info, &layout))
        throw png_failure();
    const bool has_alpha = layout.channels == 4;

    OutputFile output(jpeg_path);
    JpegWriter writer(&output);
    if (!start_jpeg(writer.context.get(), layout.width, layout.height, std::clamp(quality, 1, 100)))
        writer.fail();

    // One RGB row goes to libjpeg. A non-interlaced PNG streams through a
    // single source row; an interlaced one has to be read whole first.
    std::vector<unsigned char> rgb(has_alpha ? size_t{3} * layout.width : 0);
    std::vector<unsigned char> source;
    std::vector<png_bytep> rows;
    if (layout.interlaced) {
        // Interlaced passes revisit rows, so all must be held at once: 1000 x 1000 RGBA pixels
        // take 4,000,000 bytes, against 4000 for a streamed row.
        source.resize(layout.row_bytes * layout.height);
        rows.resize(layout.height);
        for (png_uint_32 y = 0; y < layout.height; ++y)
            rows[y] = source.data() + layout.row_bytes * y;
        if (!read_png_image(reader.png, rows.data()))
            throw png_failure();
    } else {
        source.resize(layout.row_bytes);
    }
    for (png_uint_32 y = 0; y < layout.height; ++y) {
        // Polled at rows 0, 128, 256 and so on; an interlaced image has been read in full before
        // the first poll.
        if (y % 128 == 0 && stop_wanted(stop))
            throw StopRequested{};
        unsigned char* row = source.data();
        if (layout.interlaced)
            row = rows[y];
        else if (!read_png_row(reader.png, row))
            throw png_failure();
        // Without alpha the source row already has three bytes a pixel and goes to libjpeg
        // directly.
        if (has_alpha) {
            composite_row_on_white(row, rgb.data(), layout.width);
            row = rgb.data();
        }
        if (!write_jpeg_row(writer.context.get(), row))
            writer.fail();
    }
    if (!finish_jpeg(writer.context.get()))
        writer.fail();
    // Comes after finish_jpeg, which hands over the last buffered bytes; a failure or stop before
    // this point leaves by exception instead.
    output.finish();
}

} // namespace quorvane
