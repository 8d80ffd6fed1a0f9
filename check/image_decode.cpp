/*
 * Decodes a PNG or JPEG stream from start to end, one row at a time, and gives back the first
 * problem as text, or an empty text. A byte source feeds the library through callbacks. The
 * library's errors jump back into the small wrapper that made the call, which returns false after
 * the message was stored in the context. The two public functions own the buffers and run the
 * wrappers in order: start, rows, finish. On the way they note whether a pixel shows and may pass
 * rows to a PictureShrink.
 */
#include "check/image_decode.h"

#include "check/picture_shrink.h"

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unistd.h>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>
#include <png.h>

// libpng and libjpeg report errors by longjmp. Every call into them is made from
// a small function that calls setjmp first and holds nothing with a destructor.

namespace quorvane {

// Reads from the descriptor's current position and leaves it open; closing it stays with the
// caller. Short reads are passed on as they come.
ByteSource descriptor_source(int fd) {
    return [fd](unsigned char* buffer, unsigned long size) -> long {
        for (;;) {
            const ssize_t got = ::read(fd, buffer, size);
            // A signal that interrupts the read is no failure of the file, so the read is tried
            // again.
            if (got < 0 && errno == EINTR)
                continue;
            return long(got);
        }
    };
}

ByteSource buffer_source(const QByteArray& bytes) {
    // The position is shared, so copies of the returned function go on from one another instead of
    // starting over. For 10 bytes and requests of 8, the calls give 8, 2 and then 0, which is the
    // end.
    auto offset = std::make_shared<qsizetype>(0);
    return [&bytes, offset](unsigned char* buffer, unsigned long size) -> long {
        const qsizetype count = std::min<qsizetype>(qsizetype(size), bytes.size() - *offset);
        std::memcpy(buffer, bytes.constData() + *offset, size_t(count));
        *offset += count;
        return long(count);
    };
}

namespace {

// ---- PNG --------------------------------------------------------------------

struct PngContext {
    const ByteSource* source;
    char message[256];
};

void keep_message(char (&message)[256], const char* text) {
    // strncpy writes no terminator when the text fills the space, so the last byte is set by hand;
    // longer texts are cut to 255 bytes.
    std::strncpy(message, text ? text : "unknown error", sizeof message - 1);
    message[sizeof message - 1] = '\0';
}

// libpng requires that an error handler does not return. The text is copied before the jump,
// because the caller reads it from the context afterwards.
extern "C" void decoder_on_png_error(png_structp png, png_const_charp text) {
    keep_message(static_cast<PngContext*>(png_get_error_ptr(png))->message, text);
    png_longjmp(png, 1);
}

// Given so that libpng does not print its warnings to stderr; they do not fail the decode.
extern "C" void decoder_on_png_warning(png_structp, png_const_charp) {}

// libpng expects exactly size bytes from this callback, while a source may give fewer. A request
// for 8 bytes may be met by 5 and then 3; an end before that is an error.
extern "C" void decoder_on_png_data(png_structp png, png_bytep data, size_t size) {
    const auto* context = static_cast<PngContext*>(png_get_io_ptr(png));
    while (size > 0) {
        const long got = (*context->source)(data, size);
        if (got < 0)
            png_error(png, "read error");
        if (got == 0)
            png_error(png, "the file ends too early");
        data += got;
        size -= size_t(got);
    }
}

// Fills the three results only when it returns true. The checksum setting comes before the first
// chunk is read, so that it covers the header chunks too.
bool png_start(png_structp png, png_infop info, size_t* row_bytes, png_uint_32* rows, int* passes) {
    if (setjmp(png_jmpbuf(png)))
        return false;
    // A checksum that fails is an error in any chunk, not a warning.
    png_set_crc_action(png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
    png_read_info(png, info);
    // Every row as 8-bit RGBA, so that what shows is one byte a pixel.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
    *passes = png_set_interlace_handling(png);
    // Must follow the transformations: only then does the row size count them. A picture 100
    // pixels wide then gives 400 bytes a row, whatever its stored format.
    png_read_update_info(png, info);
    *row_bytes = png_get_rowbytes(png, info);
    *rows = png_get_image_height(png, info);
    return true;
}

// The jump target is set anew in each wrapper, since one set by a function that has returned may
// no longer be jumped to.
bool png_row(png_structp png, png_bytep row) {
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_row(png, row, nullptr);
    return true;
}

// Reads what follows the last row up to the end chunk, so damage or a cut there is found although
// every pixel was already read.
bool png_finish(png_structp png, png_infop end) {
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_end(png, end);
    return true;
}

// Frees the libpng structs on every return path, also when only some of them were created.
struct PngReader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    png_infop end = nullptr;
    ~PngReader() { png_destroy_read_struct(&png, &info, &end); }
};

// ---- JPEG -------------------------------------------------------------------

constexpr size_t jpeg_buffer_size = 1 << 16;

// Holds pointers into itself once decoding starts (the source manager's into buffer, cinfo's to
// the context), so it must stay at one address until cinfo is destroyed.
struct JpegContext {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr error;
    jpeg_source_mgr source_manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    char warning[JMSG_LENGTH_MAX]; // the first warning: corrupt data the library skipped
    const ByteSource* source;
    JOCTET buffer[jpeg_buffer_size];
};

JpegContext* context_of(j_common_ptr cinfo) {
    return static_cast<JpegContext*>(cinfo->client_data);
}

extern "C" void decoder_on_jpeg_error(j_common_ptr cinfo) {
    JpegContext* context = context_of(cinfo);
    (*cinfo->err->format_message)(cinfo, context->message);
    // libjpeg's error_exit must not return. The jump lands in the wrapper now running, so no
    // libjpeg call that can fail may be made outside one.
    std::longjmp(context->jump, 1);
}

// libjpeg goes on past corrupt or missing data with a warning (level -1) and
// grey or repeated pixels: for a delivery that is a broken file.
extern "C" void decoder_on_jpeg_message(j_common_ptr cinfo, int level) {
    JpegContext* context = context_of(cinfo);
    if (level < 0 && context->warning[0] == '\0')
        (*cinfo->err->format_message)(cinfo, context->warning);
}

// Nothing to prepare: the source manager starts with zero bytes, which makes the first read call
// the fill function.
extern "C" void decoder_on_jpeg_init_source(j_decompress_ptr) {}

extern "C" boolean decoder_on_jpeg_fill_input_buffer(j_decompress_ptr cinfo) {
    JpegContext* context = context_of(reinterpret_cast<j_common_ptr>(cinfo));
    const long got = (*context->source)(context->buffer, jpeg_buffer_size);
    if (got < 0)
        ERREXIT(cinfo, JERR_FILE_READ);
    // The warning is kept by the message handler, so a cut file is reported as broken at the end
    // even if libjpeg completes the picture.
    if (got == 0) {
        // As libjpeg's own sources do: warn, and end the stream with EOI.
        WARNMS(cinfo, JWRN_JPEG_EOF);
        context->buffer[0] = JOCTET(0xFF);
        context->buffer[1] = JOCTET(JPEG_EOI);
        context->source_manager.next_input_byte = context->buffer;
        context->source_manager.bytes_in_buffer = 2;
        return TRUE;
    }
    context->source_manager.next_input_byte = context->buffer;
    context->source_manager.bytes_in_buffer = size_t(got);
    return TRUE;
}

// Skips by reading on, as a source cannot seek. To skip 100000 bytes with 65536 buffered, it drops
// those, refills and moves on 34464 more. At the end of the stream each refill still gives two
// bytes, so the loop ends.
extern "C" void decoder_on_jpeg_skip_input_data(j_decompress_ptr cinfo, long count) {
    jpeg_source_mgr* source = cinfo->src;
    while (count > long(source->bytes_in_buffer)) {
        count -= long(source->bytes_in_buffer);
        decoder_on_jpeg_fill_input_buffer(cinfo);
    }
    source->next_input_byte += count;
    source->bytes_in_buffer -= size_t(count);
}

extern "C" void decoder_on_jpeg_term_source(j_decompress_ptr) {}

bool jpeg_begin(JpegContext* context) {
    if (setjmp(context->jump))
        return false;
    j_decompress_ptr cinfo = &context->cinfo;
    // This clears cinfo except for its error manager and client data, so the source manager can be
    // attached only afterwards.
    jpeg_CreateDecompress(cinfo, JPEG_LIB_VERSION, sizeof(jpeg_decompress_struct));
    cinfo->client_data = context;
    context->source_manager.init_source = decoder_on_jpeg_init_source;
    context->source_manager.fill_input_buffer = decoder_on_jpeg_fill_input_buffer;
    context->source_manager.skip_input_data = decoder_on_jpeg_skip_input_data;
    context->source_manager.resync_to_restart = jpeg_resync_to_restart;
    context->source_manager.term_source = decoder_on_jpeg_term_source;
    context->source_manager.bytes_in_buffer = 0;
    context->source_manager.next_input_byte = nullptr;
    cinfo->src = &context->source_manager;
    // TRUE makes a stream that holds only tables and no picture an error.
    jpeg_read_header(cinfo, TRUE);
    jpeg_start_decompress(cinfo);
    return true;
}

bool jpeg_row(JpegContext* context, JSAMPROW row) {
    if (setjmp(context->jump))
        return false;
    // The fill function never asks libjpeg to suspend, so a call that returns has read one row and
    // moved output_scanline on.
    jpeg_read_scanlines(&context->cinfo, &row, 1);
    return true;
}

// Call it only after every row was read: libjpeg treats finishing early as an error.
bool jpeg_end(JpegContext* context) {
    if (setjmp(context->jump))
        return false;
    jpeg_finish_decompress(&context->cinfo);
    return true;
}

} // namespace

QString decode_png_fully(const ByteSource& source, bool* drawn, PictureShrink* small) {
    PngContext context{&source, {}};
    // Declared after context, so it is destroyed first and libpng never holds a pointer to a
    // context that is gone.
    PngReader reader;
    reader.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &context, decoder_on_png_error,
                                        decoder_on_png_warning);
    if (!reader.png)
        return QStringLiteral("libpng could not start");
    reader.info = png_create_info_struct(reader.png);
    reader.end = png_create_info_struct(reader.png);
    if (!reader.info || !reader.end)
        return QStringLiteral("libpng could not start");
    png_set_read_fn(reader.png, &context, decoder_on_png_data);
    size_t row_bytes = 0;
    png_uint_32 rows = 0;
    int passes = 1;
    if (!png_start(reader.png, reader.info, &row_bytes, &rows, &passes))
        return QString::fromUtf8(context.message);
    std::vector<png_byte> row(row_bytes);
    // An interlaced picture's rows are whole only in a buffer of the whole
    // picture: it is not shrunk.
    if (small && passes == 1)
        small->begin(int(png_get_image_width(reader.png, reader.info)), int(rows), true);
    else
        small = nullptr;
    bool shows = false;
    // libpng wants every row asked for in each pass, so an interlaced picture goes through the
    // full height several times.
    for (int pass = 0; pass < passes; ++pass) {
        for (png_uint_32 y = 0; y < rows; ++y) {
            if (!png_row(reader.png, row.data()))
                return QString::fromUtf8(context.message);
            // Alpha is the fourth byte of each pixel: 3, 7, 11 and so on. The scan stops for good
            // at the first one that is not zero.
            for (size_t alpha = 3; !shows && alpha < row.size(); alpha += 4)
                shows = row[alpha] != 0;
            if (small)
                small->add_row(row.data());
        }
    }
    // Set before the finish, so the caller has it even when the trailing chunks are broken; a
    // failure in an earlier step leaves it untouched.
    if (drawn)
        *drawn = shows;
    if (!png_finish(reader.png, reader.end))
        return QString::fromUtf8(context.message);
    return {};
}

QString decode_jpeg_fully(const ByteSource& source, bool* drawn, PictureShrink* small) {
    // make_unique zeroes the context: an empty warning means none came, and cinfo can be destroyed
    // even if creating it failed.
    auto context = std::make_unique<JpegContext>();
    context->source = &source;
    context->cinfo.err = jpeg_std_error(&context->error);
    context->error.error_exit = decoder_on_jpeg_error;
    context->error.emit_message = decoder_on_jpeg_message;
    // Set before the decoder is created, because the error handler finds the context through it
    // and creation itself can fail.
    context->cinfo.client_data = context.get();
    QString failure;
    if (!jpeg_begin(context.get())) {
        failure = QString::fromUtf8(context->message);
    } else {
        std::vector<JSAMPLE> row(size_t(context->cinfo.output_width) *
                                 size_t(context->cinfo.output_components));
        // CMYK's white is no ink, not 255: such a file counts as drawn.
        bool shows = context->cinfo.out_color_space == JCS_CMYK ||
                     context->cinfo.out_color_space == JCS_YCCK;
        const int components = context->cinfo.output_components;
        const bool grey = context->cinfo.out_color_space == JCS_GRAYSCALE && components == 1;
        const bool rgb = context->cinfo.out_color_space == JCS_RGB && components == 3;
        std::vector<JSAMPLE> rgb_row(grey && small ? row.size() * 3 : 0);
        if (small && (grey || rgb))
            small->begin(int(context->cinfo.output_width), int(context->cinfo.output_height),
                         false);
        else
            small = nullptr;
        while (failure.isEmpty() && context->cinfo.output_scanline < context->cinfo.output_height) {
            if (!jpeg_row(context.get(), row.data()))
                failure = QString::fromUtf8(context->message);
            // Samples are tested one by one, so 245 to 255 counts as white and a pixel of 255,
            // 255, 240 shows.
            for (size_t i = 0; !shows && i < row.size(); ++i)
                shows = row[i] < 245;
            if (small && grey) {
                // Each grey sample is written three times, so that PictureShrink gets the same
                // three-byte rows as from an RGB file.
                for (size_t i = 0; i < row.size(); ++i)
                    rgb_row[3 * i] = rgb_row[3 * i + 1] = rgb_row[3 * i + 2] = row[i];
                small->add_row(rgb_row.data());
            } else if (small) {
                small->add_row(row.data());
            }
        }
        if (drawn)
            *drawn = shows;
        if (failure.isEmpty() && !jpeg_end(context.get()))
            failure = QString::fromUtf8(context->message);
    }
    jpeg_destroy_decompress(&context->cinfo);
    // A warning counts only when no error came, since the error is what stopped the decode.
    if (failure.isEmpty() && context->warning[0] != '\0')
        failure = QString::fromUtf8(context->warning);
    return failure;
}

} // namespace quorvane
