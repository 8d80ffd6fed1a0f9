/*
 * Measures EPS, JPEG, PNG, SVG and ZIP files and returns facts structures, with the reason in an
 * error text when a file cannot be measured. A reader first checks the signature or structure and
 * returns at the first error. JPEG and PNG are then decoded whole through a second descriptor, so
 * a picture with a good header but damaged data still fails. The ZIP reader runs its PNG and EPS
 * members through the same decoder and EPS scan from memory. For SVG, read_svg_facts has to run
 * before place_drawing, which uses the viewBox and alignment it stored.
 */
#include "check/delivery_probes.h"

#include "base/file_io.h"
#include "base/file_kind.h"
#include "base/native_path.h"
#include "base/unique_fd.h"
#include "check/image_decode.h"
#include "check/picture_shrink.h"
#include "writers/c_handles.h"

#include <QBuffer>
#include <QFile>

#include <QRegularExpression>
#include <QSet>
#include <QXmlStreamReader>
#include <QtEndian>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <zip.h>
#include <zlib.h>

namespace quorvane {

namespace {

// Opens path, by its own bytes, for reading; on failure returns false with
// the reason in *error.
bool open_for_reading(QFile& file, const QString& path, QString* error) {
    // O_NONBLOCK keeps the open from hanging on a named pipe that has no writer, and O_CLOEXEC
    // keeps the descriptor out of child processes.
    const int fd = ::open(native_path(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = QStringLiteral("cannot be read: ") + system_reason(errno);
        return false;
    }
    // AutoCloseHandle passes the descriptor to the QFile only when this open succeeds; after a
    // failure it still belongs to this function, which has to close it.
    if (file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        return true;
    ::close(fd);
    *error = QStringLiteral("cannot be read: ") + file.errorString();
    return false;
}

// The whole file decoded by decode (an empty text when it decodes).
QString decode_file(const QString& path,
                    QString (*decode)(const ByteSource&, bool*, PictureShrink*), bool* drawn,
                    PictureShrink* small) {
    // A descriptor of its own starts at offset 0, wherever the caller's QFile stands after the
    // header checks.
    const UniqueFd fd(::open(native_path(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd)
        return QStringLiteral("cannot be read: ") + system_reason(errno);
    // The source is built on a borrowed descriptor, so fd has to stay in scope until decode has
    // returned.
    return decode(descriptor_source(fd.get()), drawn, small);
}

// ---- EPS ------------------------------------------------------------------

// The four numbers of a DSC box comment, or no value for "(atend)" and junk.
std::optional<QRectF> parse_box(const QByteArray& value) {
    // simplified() folds runs of white space, so " 0 0  612 792" still splits into four parts,
    // while "(atend)" gives one and no box.
    const QList<QByteArray> parts = value.simplified().split(' ');
    if (parts.size() != 4)
        return std::nullopt;
    double numbers[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        numbers[i] = parts[i].toDouble(&ok);
        if (!ok)
            return std::nullopt;
    }
    // normalized() puts swapped corners in order: "100 200 0 0" becomes the box from (0, 0) with
    // width 100 and height 200.
    return QRectF(QPointF(numbers[0], numbers[1]), QPointF(numbers[2], numbers[3])).normalized();
}

// Calls on_word for each word of a PostScript line that may be an operator:
// the line without its comment and string literals, cut at white space and
// brackets. Data lines (ASCII85, hex) are one long word each, so they never
// read as an operator. Allocates nothing: a raster fallback is millions of
// such lines.
template <typename OnWord> void for_each_operator_word(QByteArrayView line, OnWord on_word) {
    // PostScript strings may hold balanced brackets, so a depth is counted rather than a flag. For
    // "{image} (a%b) show" the words are image and show; the % inside the string does not start a
    // comment.
    int string_depth = 0;
    qsizetype word_start = -1;
    // Does nothing while no word is open (word_start is -1), so separators in a row give no empty
    // words.
    const auto end_word = [&](qsizetype at) {
        if (word_start >= 0)
            on_word(line.sliced(word_start, at - word_start));
        word_start = -1;
    };
    for (qsizetype i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (string_depth > 0) {
            if (c == '(')
                ++string_depth;
            else if (c == ')')
                --string_depth;
            continue;
        }
        if (c == '%')
            break;
        if (c == '(') {
            end_word(i);
            ++string_depth;
        } else if (c == '{' || c == '}' || c == '[' || c == ']' || c == ' ' || c == '\t' ||
                   c == '\f' || c == '\v' || c == '\n' || c == '\r') {
            end_word(i);
        } else if (word_start < 0) {
            word_start = i;
        }
    }
    // The last word of a line has no separator after it, so it is handed over here.
    if (string_depth == 0)
        end_word(line.size());
}

// Compares the whole word, so a literal name such as "/image" or a longer name such as "imagesize"
// does not count.
bool is_image_operator(QByteArrayView word) {
    return word == "image" || word == "colorimage" || word == "imagemask" ||
           word == "cairo_image" || word == "cairo_imagemask";
}

// Lines of a device read in large blocks, split at LF, CR or CRLF (old Mac
// files end lines with CR alone). A line longer than the limit comes in
// pieces, as a line reader with that limit would give it.
class LineScanner {
  public:
    // end is an absolute position in the device. Reading starts at the current position, so a
    // header line the caller has already taken is not returned again.
    LineScanner(QIODevice& device, qint64 end) : device_(device), remaining_(end - device.pos()) {}

    // The next line without its end, or no value at the end of the data.
    std::optional<QByteArrayView> next() {
        // The returned view points into block_ and holds only until the following call, when
        // refill() may move or replace those bytes. A caller that keeps a line has to copy it.
        for (;;) {
            const qsizetype available = block_.size() - position_;
            const char* begin = block_.constData() + position_;
            // Both searches stop after line_limit bytes. In a file without any CR, the search for
            // one then costs at most 64 KiB per line instead of the whole rest of the block.
            const auto* newline = static_cast<const char*>(
                std::memchr(begin, '\n', size_t(std::min(available, line_limit))));
            const auto* cr = static_cast<const char*>(
                std::memchr(begin, '\r', size_t(std::min(available, line_limit))));
            // The nearer of the two line ends wins; stop is null when neither was found.
            const char* stop = newline && cr ? std::min(newline, cr) : newline ? newline : cr;
            if (stop) {
                const QByteArrayView line(begin, stop - begin);
                // The added 1 steps over the line end itself. A CR that is the block's last byte
                // may have its LF at the start of the next block, so a flag tells refill() to drop
                // that LF; otherwise the split pair would read as an extra empty line.
                position_ += (stop - begin) + 1;
                // CRLF is one line end.
                if (*stop == '\r' && position_ < block_.size() && block_[position_] == '\n')
                    ++position_;
                else if (*stop == '\r' && position_ == block_.size())
                    skip_leading_newline_ = true;
                return line;
            }
            // A line of 150000 bytes comes as pieces of 65536, 65536 and 18928 bytes.
            if (available >= line_limit) {
                const QByteArrayView line(begin, line_limit);
                position_ += line_limit;
                return line;
            }
            // Without a line end in the unread tail, more data is appended and the search starts
            // again from the tail's first byte.
            if (!refill()) {
                if (available == 0)
                    return std::nullopt;
                // Data that stops without a line end still gives its last line.
                const QByteArrayView line(begin, available);
                position_ = block_.size();
                return line;
            }
        }
    }

  private:
    // Keeps the unread tail and appends the next block; false at the end.
    bool refill() {
        if (remaining_ <= 0)
            return false;
        // Dropping the returned bytes first bounds the memory: the tail is shorter than line_limit
        // here, so the block stays below 1 MiB plus 64 KiB.
        block_.remove(0, position_);
        position_ = 0;
        const qsizetype kept = block_.size();
        // Capping the read at remaining_ keeps the scan inside the PostScript section of a DOS
        // EPS, whose preview may follow it.
        const qint64 wanted = std::min<qint64>(block_size, remaining_);
        block_.resize(kept + qsizetype(wanted));
        const qint64 got = device_.read(block_.data() + kept, wanted);
        // A read error is treated like the end of the data, and clearing remaining_ makes later
        // calls return at once.
        if (got <= 0) {
            block_.resize(kept);
            remaining_ = 0;
            return false;
        }
        block_.resize(kept + qsizetype(got));
        remaining_ -= got;
        if (skip_leading_newline_ && kept == 0 && !block_.isEmpty() && block_[0] == '\n')
            position_ = 1;
        skip_leading_newline_ = false;
        return true;
    }

    // Sizes in bytes: 64 KiB for a line and 1 MiB for a read.
    static constexpr qsizetype line_limit = 1 << 16;
    static constexpr qint64 block_size = 1 << 20;
    QIODevice& device_;
    // Bytes before end that have not yet been requested from the device or delivered by it.
    qint64 remaining_;
    QByteArray block_;
    // Offset in block_ of the first byte not yet returned.
    qsizetype position_ = 0;
    bool skip_leading_newline_ = false;
};

} // namespace

// Only opens the path; the scan itself is in the overload for a device, which archive members use
// too.
EpsFacts read_eps_facts(const QString& path) {
    QFile file;
    EpsFacts facts;
    if (!open_for_reading(file, path, &facts.error))
        return facts;
    return read_eps_facts(file);
}

// The device must be open, seekable and at its first byte. When error is set, the facts after it
// were not measured; structure_error, by contrast, comes with a complete set of facts.
EpsFacts read_eps_facts(QIODevice& file) {
    EpsFacts facts;
    facts.size = file.size();

    // A DOS EPS binary header gives where the PostScript section lies.
    qint64 end = facts.size;
    // peek() leaves the position at 0, so a plain EPS is read on from its first byte.
    const QByteArray magic = file.peek(12);
    if (magic.size() == 12 && magic.startsWith("\xC5\xD0\xD3\xC6")) {
        // Both numbers are little-endian, the offset at byte 4 and the length at byte 8. Offset 30
        // with length 5000 makes end 5030. The sum is taken in 64 bits so that it cannot wrap, and
        // it is capped at the file size.
        const quint32 offset = qFromLittleEndian<quint32>(magic.constData() + 4);
        const quint32 length = qFromLittleEndian<quint32>(magic.constData() + 8);
        if (!file.seek(offset)) {
            facts.error = QStringLiteral("the DOS EPS header points past the end of the file");
            return facts;
        }
        end = std::min<qint64>(facts.size, qint64(offset) + length);
    }

    const QByteArray first = file.readLine(256).trimmed();
    if (!first.startsWith("%!PS-Adobe")) {
        facts.error = QStringLiteral("not PostScript: no %!PS-Adobe header");
        return facts;
    }
    facts.header = QString::fromLatin1(first);
    // "%!PS-Adobe-3.0 EPSF-3.0" sets this; a plain "%!PS-Adobe-3.0" header is read on without an
    // error but leaves it false.
    facts.epsf_header = first.contains(" EPSF-");

    // Image words inside the prolog or a font belong to definitions rather than to page drawing,
    // so lines are not searched for operators while either flag is set.
    bool in_prolog = false;
    bool in_font = false;
    int document_depth = 0; // embedded documents have DSC comments of their own
    // Set by "(atend)", which says that the value follows in the trailer. They let a later box
    // comment replace an earlier one.
    bool hires_at_end = false;
    bool box_at_end = false;
    QByteArray last_line;
    std::optional<QRectF> hires_box;
    std::optional<QRectF> box;
    // Guards against duplicates, while facts.fonts keeps the order of first appearance.
    QSet<QString> seen_fonts;
    const auto add_font = [&](const QString& name) {
        if (!seen_fonts.contains(name)) {
            seen_fonts.insert(name);
            facts.fonts.append(name);
        }
    };

    // The document's structure, outside embedded documents: a file cut in
    // the middle loses the end of a section, a page or its trailer.
    bool prolog_begun = false;
    bool in_setup = false;
    // Stays 0 when no page count is given, and 0 turns off both page checks after the loop.
    int pages_declared = 0;
    int pages_found = 0;
    bool trailer_found = false;

    LineScanner lines(file, end);
    while (const std::optional<QByteArrayView> next = lines.next()) {
        const QByteArrayView line = *next;
        const QByteArrayView trimmed = line.trimmed();
        // Blank lines are passed over, so line ends after %%EOF do no harm. The copy is needed
        // because the view dies at the next call of next().
        if (!trimmed.isEmpty())
            last_line = trimmed.toByteArray();
        if (line.startsWith("%%")) {
            // The begin and end of an embedded document are tested before the depth, so that
            // nested ones are counted. At any depth above 0 the other DSC comments are skipped,
            // which keeps an embedded file's box or page count from replacing the outer one; its
            // drawing lines still go to the word scan.
            if (line.startsWith("%%BeginDocument")) {
                ++document_depth;
            } else if (line.startsWith("%%EndDocument")) {
                // An unmatched end must not take the depth to -1, or the next embedded document
                // would count as depth 0 and its comments would be taken for the outer file's.
                document_depth = std::max(0, document_depth - 1);
            } else if (document_depth > 0) {
                continue;
            } else if (line.startsWith("%%BeginProlog")) {
                in_prolog = true;
                prolog_begun = true;
            } else if (line.startsWith("%%EndProlog")) {
                in_prolog = false;
            } else if (line.startsWith("%%BeginSetup")) {
                in_setup = true;
            } else if (line.startsWith("%%EndSetup")) {
                in_setup = false;
            } else if (line.startsWith("%%Pages:")) {
                // "(atend)" is not a number, so it leaves the count alone until the trailer gives
                // one.
                bool ok = false;
                const int declared = line.sliced(8).trimmed().toByteArray().toInt(&ok);
                if (ok)
                    pages_declared = declared;
            } else if (line.startsWith("%%Page:")) {
                ++pages_found;
            } else if (line.startsWith("%%Trailer")) {
                trailer_found = true;
            } else if (line.startsWith("%%BeginResource: font") ||
                       line.startsWith("%%BeginFont:")) {
                in_font = true;
                // Two spellings lead here: "%%BeginResource: font Helvetica" leaves "font
                // Helvetica", from which the word font is cut, and "%%BeginFont: Helvetica" leaves
                // the name alone.
                const QByteArray name = line.sliced(line.indexOf(':') + 1).trimmed().toByteArray();
                add_font(
                    QString::fromLatin1(name.startsWith("font") ? name.mid(4).trimmed() : name));
            } else if (line.startsWith("%%EndResource") || line.startsWith("%%EndFont")) {
                in_font = false;
            } else if (line.startsWith("%%LanguageLevel:")) {
                facts.language_level = line.sliced(16).trimmed().toByteArray().toInt();
            } else if (line.startsWith("%%HiResBoundingBox:")) {
                // The first box that parses is kept, unless "(atend)" was seen: then each later
                // one replaces it, so the trailer's value wins. The plain bounding box below
                // follows the same rule.
                const QByteArray value = line.sliced(19).toByteArray();
                if (value.contains("(atend)"))
                    hires_at_end = true;
                else if (!hires_box || hires_at_end)
                    hires_box = parse_box(value);
            } else if (line.startsWith("%%BoundingBox:")) {
                const QByteArray value = line.sliced(14).toByteArray();
                if (value.contains("(atend)"))
                    box_at_end = true;
                else if (!box || box_at_end)
                    box = parse_box(value);
            }
            continue;
        }
        // Has to come before the next test, which drops every remaining comment line.
        if (line.startsWith("% Fallback Image:") && !in_prolog && !in_font) {
            ++facts.fallback_images;
            continue;
        }
        if (in_prolog || in_font || line.isEmpty() || line.startsWith('%'))
            continue;
        for_each_operator_word(line, [&](QByteArrayView word) {
            // Counts occurrences of the operator word, so an image call inside a loop counts once
            // however often the loop would run.
            if (is_image_operator(word))
                ++facts.raster_images;
            else if (word == "/FontType" || word == "definefont" || word == "eexec")
                add_font(QStringLiteral("unnamed font"));
        });
    }
    // The order matters, as a file cut early fails several of these at once: one cut in its prolog
    // also lacks pages and a trailer, and the earliest open section is the one named. With
    // "%%Pages: 2" and a single %%Page, the text says 2 announced and 1 held.
    if (prolog_begun && in_prolog)
        facts.structure_error = QStringLiteral("its prolog never ends (no %%EndProlog)");
    else if (in_setup)
        facts.structure_error = QStringLiteral("its setup never ends (no %%EndSetup)");
    else if (pages_found < pages_declared)
        facts.structure_error = QStringLiteral("it announces %1 page(s) and holds %2")
                                    .arg(pages_declared)
                                    .arg(pages_found);
    else if (pages_declared > 0 && !trailer_found)
        facts.structure_error = QStringLiteral("its page has no %%Trailer after it");
    // The high-resolution box is preferred; the whole-number one serves when the other is absent
    // or did not parse.
    facts.bounding_box = hires_box ? hires_box : box;
    facts.ends_with_eof = last_line == "%%EOF";
    return facts;
}

// ---- JPEG -----------------------------------------------------------------

namespace {

bool is_frame_marker(quint8 marker) {
    // SOF0..SOF15 less DHT (C4), JPG (C8) and DAC (CC).
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

} // namespace

// Walks the marker segments up to the first scan to get the size, then looks at the file's last
// two bytes, and decodes only when both checks pass. The quick checks come first so that a cut or
// foreign file gets a specific reason without the cost of a decode.
JpegFacts read_jpeg_facts(const QString& path, PictureShrink* small) {
    JpegFacts facts;
    QFile file;
    if (!open_for_reading(file, path, &facts.error))
        return facts;
    facts.size = file.size();
    if (file.read(2) != QByteArray("\xFF\xD8", 2)) {
        facts.error = QStringLiteral("not a JPEG file: no start-of-image marker");
        return facts;
    }
    // The first frame header gives the size; a later one is skipped like any other segment.
    bool frame = false;
    for (;;) {
        char byte = 0;
        if (!file.getChar(&byte)) {
            facts.error = QStringLiteral("truncated before the first scan");
            return facts;
        }
        if (quint8(byte) != 0xFF) {
            facts.error = QStringLiteral("corrupt marker sequence");
            return facts;
        }
        quint8 marker = 0xFF;
        // Any number of FF bytes may stand before a marker code: FF FF FF C0 reads as marker C0.
        while (marker == 0xFF) { // fill bytes
            if (!file.getChar(&byte)) {
                facts.error = QStringLiteral("truncated before the first scan");
                return facts;
            }
            marker = quint8(byte);
        }
        // These markers stand alone. Reading a length after them would swallow the next marker and
        // lose the segment order.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue; // no length follows
        const QByteArray length_bytes = file.read(2);
        if (length_bytes.size() != 2) {
            facts.error = QStringLiteral("truncated before the first scan");
            return facts;
        }
        const int length = qFromBigEndian<quint16>(length_bytes.constData());
        // The length counts its own two bytes, so a value below 2 is impossible and would send the
        // seek below backwards.
        if (length < 2) {
            facts.error = QStringLiteral("corrupt segment length");
            return facts;
        }
        // Compressed data follows the start of scan, not marker segments with lengths, so the walk
        // has to stop here.
        if (marker == 0xDA)
            break;
        if (is_frame_marker(marker) && !frame) {
            // The six bytes are the sample precision, height, width and component count, with
            // height before width. For 08 03 20 04 B0 03 that gives height 800, width 1200 and 3
            // components.
            const QByteArray frame_bytes = file.read(6);
            if (frame_bytes.size() != 6) {
                facts.error = QStringLiteral("truncated frame header");
                return facts;
            }
            facts.height = qFromBigEndian<quint16>(frame_bytes.constData() + 1);
            facts.width = qFromBigEndian<quint16>(frame_bytes.constData() + 3);
            facts.components = quint8(frame_bytes.at(5));
            frame = true;
            // Two length bytes and six header bytes are already read: a three-component frame of
            // length 17 leaves 9 bytes to skip.
            if (!file.seek(file.pos() + length - 2 - 6))
                break;
            continue;
        }
        if (!file.seek(file.pos() + length - 2)) {
            facts.error = QStringLiteral("truncated before the first scan");
            return facts;
        }
    }
    if (!frame || facts.width == 0 || facts.height == 0) {
        facts.error = QStringLiteral("no frame header with a size before the first scan");
        return facts;
    }
    // Tests the very last two bytes of the file, so bytes added after the end-of-image marker fail
    // here too.
    if (!file.seek(facts.size - 2) || file.read(2) != QByteArray("\xFF\xD9", 2)) {
        facts.error =
            QStringLiteral("truncated: the stream does not end with its end-of-image marker");
        return facts;
    }
    // A failed decode sets error but leaves the width, height and component count from the header
    // in place.
    if (const QString failure = decode_file(path, decode_jpeg_fully, &facts.drawn, small);
        !failure.isEmpty())
        facts.error = QStringLiteral("does not decode: ") + failure;
    return facts;
}

// ---- PNG ------------------------------------------------------------------

PngFacts read_png_facts(const QString& path, PictureShrink* small) {
    // Walks the chunks from IHDR to IEND before decoding. IHDR is the one chunk whose checksum is
    // computed in this walk; the others are stepped over by their length.
    PngFacts facts;
    QFile file;
    if (!open_for_reading(file, path, &facts.error))
        return facts;
    facts.size = file.size();
    if (file.read(8) != QByteArray("\x89PNG\r\n\x1A\n", 8)) {
        facts.error = QStringLiteral("not a PNG file: wrong signature");
        return facts;
    }
    bool header = false;
    bool data = false;
    for (;;) {
        // Eight bytes hold the length and the type. A file that stops between two chunks gives a
        // short read here, which is how a missing IEND shows.
        const QByteArray chunk_head = file.read(8);
        if (chunk_head.size() != 8) {
            facts.error = QStringLiteral("truncated: no IEND chunk");
            return facts;
        }
        const quint32 length = qFromBigEndian<quint32>(chunk_head.constData());
        const QByteArray type = chunk_head.mid(4);
        if (!header) {
            if (type != "IHDR" || length != 13) {
                facts.error = QStringLiteral("the first chunk is not IHDR");
                return facts;
            }
            const QByteArray body = file.read(13);
            const QByteArray crc = file.read(4);
            if (body.size() != 13 || crc.size() != 4) {
                facts.error = QStringLiteral("truncated IHDR chunk");
                return facts;
            }
            // A PNG checksum covers the type and the body but not the length. The second call
            // continues from the first sum, as if the 17 bytes lay in one piece.
            uLong sum = crc32(0, reinterpret_cast<const Bytef*>(type.constData()), 4);
            sum = crc32(sum, reinterpret_cast<const Bytef*>(body.constData()), 13);
            if (sum != qFromBigEndian<quint32>(crc.constData())) {
                facts.error = QStringLiteral("IHDR checksum mismatch");
                return facts;
            }
            facts.width = int(qFromBigEndian<quint32>(body.constData()));
            facts.height = int(qFromBigEndian<quint32>(body.constData() + 4));
            facts.bit_depth = quint8(body.at(8));
            facts.colour_type = quint8(body.at(9));
            header = true;
            continue;
        }
        if (type == "IDAT")
            data = true;
        if (type == "IEND")
            break;
        // The 4 is the chunk's checksum, so an IDAT of 8192 bytes is a step of 8196. The sum is in
        // 64 bits because length alone may fill 32. A QFile can be moved past its end without an
        // error, which is why the position is also compared with the size.
        if (!file.seek(file.pos() + qint64(length) + 4) || file.pos() > facts.size) {
            facts.error = QStringLiteral("truncated chunk %1").arg(QString::fromLatin1(type));
            return facts;
        }
    }
    if (!data) {
        facts.error = QStringLiteral("no image data (IDAT)");
        return facts;
    }
    if (const QString failure = decode_file(path, decode_png_fully, &facts.drawn, small);
        !failure.isEmpty())
        facts.error = QStringLiteral("does not decode: ") + failure;
    return facts;
}

// ---- SVG ------------------------------------------------------------------

namespace {

// Tells bitmaps from vector links: "data:image/png" counts, "data:image/svg+xml" and
// "data:text/css" do not. Other links go by their ending, with a query or fragment allowed, so
// "photo.JPG?v=2" counts once it is in lower case.
bool is_raster_href(const QString& href) {
    const QString lower = href.trimmed().toLower();
    if (lower.startsWith(QLatin1String("data:")))
        return lower.startsWith(QLatin1String("data:image/")) &&
               !lower.startsWith(QLatin1String("data:image/svg"));
    static const QRegularExpression raster_file(
        QStringLiteral("\\.(png|jpe?g|gif|webp|bmp|tiff?|avif)([?#].*)?$"));
    return raster_file.match(lower).hasMatch();
}

// Takes the id from url(#a), url('#a') and url( "#a" ). The # has to come first, so a reference
// into another document, such as url(other.svg#a), is left out.
void collect_url_references(QStringView text, QSet<QString>* references) {
    static const QRegularExpression url(QStringLiteral("url\\(\\s*['\"]?#([^)'\"\\s]+)"));
    for (auto it = url.globalMatch(text); it.hasNext();)
        references->insert(it.next().captured(1));
}

// Commas and white space both separate, so "0, 0, 800, 600" and "0 0 800 600" are equal.
std::optional<QRectF> parse_view_box(const QString& text) {
    static const QRegularExpression separators(QStringLiteral("[\\s,]+"));
    const QStringList parts = text.trimmed().split(separators, Qt::SkipEmptyParts);
    if (parts.size() != 4)
        return std::nullopt;
    double numbers[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        numbers[i] = parts[i].toDouble(&ok);
        if (!ok)
            return std::nullopt;
    }
    // A zero width or height would make fit_view_box divide by zero; without a value,
    // place_drawing uses the whole viewport instead.
    if (numbers[2] <= 0 || numbers[3] <= 0)
        return std::nullopt;
    return QRectF(numbers[0], numbers[1], numbers[2], numbers[3]);
}

} // namespace

// The viewBox placed in the viewport as preserveAspectRatio says.
QRectF fit_view_box(const QRectF& view_box, const QRectF& viewport, const QString& preserve) {
    // Needs a view_box with non-zero sides. A 100 by 50 box in a 200 by 200 viewport has scales 2
    // and 4; "meet" takes 2 and gives a 200 by 100 area at y 50. With "slice" the scale is 4 and
    // the area 400 by 200 at x -100, which is then clipped to the viewport.
    const QStringList words = preserve.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // This is SVG's default, used when the attribute is absent or names no alignment.
    QString align = QStringLiteral("xMidYMid");
    bool slice = false;
    for (const QString& word : words) {
        if (word == QLatin1String("slice"))
            slice = true;
        else if (word != QLatin1String("meet") && word != QLatin1String("defer"))
            align = word;
    }
    if (align == QLatin1String("none"))
        return viewport;
    const double sx = viewport.width() / view_box.width();
    const double sy = viewport.height() / view_box.height();
    const double s = slice ? std::max(sx, sy) : std::min(sx, sy);
    const double w = view_box.width() * s;
    const double h = view_box.height() * s;
    double x = viewport.x();
    double y = viewport.y();
    // xMin and YMin need no branch, as x and y already stand at the viewport's left and top edge.
    if (align.startsWith(QLatin1String("xMid")))
        x += (viewport.width() - w) / 2;
    else if (align.startsWith(QLatin1String("xMax")))
        x += viewport.width() - w;
    if (align.endsWith(QLatin1String("YMid")))
        y += (viewport.height() - h) / 2;
    else if (align.endsWith(QLatin1String("YMax")))
        y += viewport.height() - h;
    const QRectF fitted(x, y, w, h);
    return slice ? fitted.intersected(viewport) : fitted;
}

// The viewport has to be set first, because the artboard is computed from it. When nothing was
// drawn, drawing is set to an empty rectangle.
void place_drawing(SvgFacts& facts, const DrawingExtents& extents) {
    facts.viewport = QRectF(0, 0, extents.page_width, extents.page_height);
    facts.artboard =
        facts.view_box ? fit_view_box(*facts.view_box, *facts.viewport, facts.preserve_aspect_ratio)
                       : *facts.viewport;
    facts.drawing = extents.drawn ? QRectF(QPointF(extents.ink_left, extents.ink_top),
                                           QPointF(extents.ink_right, extents.ink_bottom))
                                  : QRectF();
}

SvgFacts read_svg_facts(const QString& path) {
    SvgFacts facts;
    QFile file;
    if (!open_for_reading(file, path, &facts.error))
        return facts;
    facts.size = file.size();
    const QByteArray bytes = file.readAll();

    QXmlStreamReader reader(bytes);
    // Gradients may be defined before or after their use, so ids and references are gathered
    // separately and compared once the whole document is read.
    QSet<QString> gradient_ids;
    QSet<QString> references;
    bool root = true;
    bool in_style = false;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        // A style sheet names its gradients in the element's text rather than in attributes.
        if (token == QXmlStreamReader::Characters && in_style) {
            collect_url_references(reader.text(), &references);
            continue;
        }
        if (token == QXmlStreamReader::EndElement) {
            in_style = false;
            continue;
        }
        if (token != QXmlStreamReader::StartElement)
            continue;
        const QStringView name = reader.name();
        const QXmlStreamAttributes attributes = reader.attributes();
        if (root) {
            root = false;
            if (name != QLatin1String("svg")) {
                facts.error = QStringLiteral("the root element is <%1>, not <svg>").arg(name);
                return facts;
            }
            facts.version = attributes.value(QLatin1String("version")).toString().trimmed();
            if (attributes.hasAttribute(QLatin1String("viewBox")))
                facts.view_box =
                    parse_view_box(attributes.value(QLatin1String("viewBox")).toString());
            // simplified() turns tabs and line breaks into single spaces, which fit_view_box
            // relies on when it splits at spaces.
            facts.preserve_aspect_ratio =
                attributes.value(QLatin1String("preserveAspectRatio")).toString().simplified();
        }
        in_style = name == QLatin1String("style");
        if (name == QLatin1String("linearGradient") || name == QLatin1String("radialGradient") ||
            name == QLatin1String("meshgradient") || name == QLatin1String("meshGradient")) {
            const QString id = attributes.value(QLatin1String("id")).toString();
            if (!id.isEmpty())
                gradient_ids.insert(id);
        }
        if (name == QLatin1String("image") || name == QLatin1String("feImage")) {
            QString href;
            // name() is the part after the prefix, so both href and xlink:href match; if an
            // element has both, the later one is used.
            for (const QXmlStreamAttribute& attribute : attributes) {
                if (attribute.name() == QLatin1String("href"))
                    href = attribute.value().toString();
            }
            if (is_raster_href(href)) {
                // The first link serves as the example, cut to 40 characters because a data: link
                // can hold an entire picture.
                if (facts.raster_images++ == 0)
                    facts.raster_example = href.trimmed().left(40);
            }
        }
        // Covers fill="url(#a)" as well as style="fill:url(#a)". The plain search spares the
        // regular expression for the many attributes without a reference.
        for (const QXmlStreamAttribute& attribute : attributes) {
            if (attribute.value().contains(QLatin1String("url(")))
                collect_url_references(attribute.value(), &references);
        }
    }
    if (reader.hasError()) {
        facts.error = QStringLiteral("not well-formed XML: %1 (line %2)")
                          .arg(reader.errorString())
                          .arg(reader.lineNumber());
        return facts;
    }
    if (root) {
        facts.error = QStringLiteral("no <svg> element");
        return facts;
    }
    for (const QString& id : std::as_const(gradient_ids)) {
        if (references.contains(id))
            facts.used_gradients.append(id);
    }
    // A QSet has no fixed order, so sorting keeps the list the same from run to run.
    facts.used_gradients.sort();
    return facts;
}

// ---- ZIP ------------------------------------------------------------------

namespace {

struct ArchiveCloser {
    // zip_discard closes the archive without writing anything back to the file.
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ReadArchive = std::unique_ptr<zip_t, ArchiveCloser>;

struct EntryCloser {
    void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};
using ReadEntry = std::unique_ptr<zip_file_t, EntryCloser>;

QString libzip_text(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    // The text has to be copied before zip_error_fini, which releases what the error holds.
    const QString text = QString::fromLocal8Bit(zip_error_strerror(&error));
    zip_error_fini(&error);
    return text;
}

} // namespace

namespace {

// The largest member read into memory to be decoded: four times the largest
// file any platform takes.
constexpr qint64 max_decoded_entry = qint64(400) * 1000 * 1000;

} // namespace

// error is set only when the archive itself does not open. A bad member gets a problem text in its
// own record and the loop goes on, so entries has one record for each index. A picture_side of 0
// or less makes no small pictures.
ZipFacts read_zip_facts(const QString& path, int picture_side) {
    ZipFacts facts;
    int code = 0;
    // ZIP_CHECKCONS has libzip run stricter consistency checks while opening, so an archive that
    // contradicts itself is refused here.
    ReadArchive archive(zip_open(native_path(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &code));
    if (!archive) {
        facts.error = libzip_text(code);
        return facts;
    }
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        ZipEntryFacts entry;
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive.get(), zip_uint64_t(i), 0, &stat) != 0) {
            entry.problem = QString::fromLocal8Bit(zip_strerror(archive.get()));
            facts.entries.append(entry);
            continue;
        }
        entry.name = QString::fromUtf8(stat.name);
        // An unknown size is recorded as 0 and therefore passes the size test below; the cap in
        // the read loop covers that case.
        entry.size = (stat.valid & ZIP_STAT_SIZE) ? qint64(stat.size) : 0;
        // Declared after archive and inside the loop, so each member is closed before the next one
        // opens and before the archive goes.
        ReadEntry file(zip_fopen_index(archive.get(), zip_uint64_t(i), 0));
        if (!file) {
            entry.problem = QString::fromLocal8Bit(zip_strerror(archive.get()));
            facts.entries.append(entry);
            continue;
        }
        // Images and EPS are read whole to be decoded; anything else is read
        // through for its checksum only.
        const FileKind kind = file_kind_of(entry.name);
        const bool is_png = kind == FileKind::png;
        const bool is_eps = kind == FileKind::eps;
        if ((is_png || is_eps) && entry.size > max_decoded_entry) {
            entry.problem = QStringLiteral("too large to check (%1 bytes)").arg(entry.size);
            facts.entries.append(entry);
            continue;
        }
        QByteArray content;
        std::array<char, 1 << 16> buffer;
        for (;;) {
            // Reading up to the 0 result matters even when the bytes are not kept: libzip compares
            // the checksum at the member's end and reports a mismatch as a negative result.
            const zip_int64_t got = zip_fread(file.get(), buffer.data(), buffer.size());
            if (got < 0) {
                entry.problem = QString::fromLocal8Bit(zip_file_strerror(file.get()));
                break;
            }
            if (got == 0)
                break;
            // Stops storing once the limit is passed, so content exceeds it by at most one buffer
            // of 65536 bytes, while reading goes on to the end.
            if ((is_png || is_eps) && content.size() <= max_decoded_entry)
                content.append(buffer.data(), got);
        }
        if (entry.problem.isEmpty() && is_png) {
            bool drawn = true;
            PictureShrink small(picture_side);
            // A null pointer tells the decoder that no small picture is wanted, and finish() is
            // called only after a decode that succeeded.
            const QString failure = decode_png_fully(buffer_source(content), &drawn,
                                                     picture_side > 0 ? &small : nullptr);
            if (picture_side > 0 && failure.isEmpty())
                entry.picture = small.finish();
            if (!failure.isEmpty())
                entry.problem = QStringLiteral("not a whole PNG: ") + failure;
            else if (!drawn)
                entry.problem = QStringLiteral("a blank PNG: every pixel transparent");
        } else if (entry.problem.isEmpty() && is_eps) {
            // The buffer works on content itself rather than on a copy, so content must stay
            // unchanged until the scan is done.
            QBuffer device(&content);
            device.open(QIODevice::ReadOnly);
            const EpsFacts eps = read_eps_facts(device);
            if (!eps.error.isEmpty())
                entry.problem = eps.error;
            else if (!eps.ends_with_eof)
                entry.problem = QStringLiteral("cut short: no %%EOF at its end");
        }
        facts.entries.append(entry);
    }
    return facts;
}

// Returns the member's bytes, or no value when the archive, the member or its size cannot be had,
// when it is over the limit, or when reading fails. An empty member is a success and gives an
// empty array.
std::optional<QByteArray> zip_member(const QString& path, const QString& member_name) {
    int code = 0;
    ReadArchive archive(zip_open(native_path(path).constData(), ZIP_RDONLY, &code));
    if (!archive)
        return std::nullopt;
    const QByteArray name = member_name.toUtf8();
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat(archive.get(), name.constData(), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE) ||
        qint64(stat.size) > max_decoded_entry)
        return std::nullopt;
    ReadEntry file(zip_fopen(archive.get(), name.constData(), 0));
    if (!file)
        return std::nullopt;
    // Leaving the memory unset is sound because the loop either fills every byte or returns no
    // value. zip_fread may deliver less than asked, hence the loop; a 0 before the stated size is
    // reached means the member is shorter than it claims.
    QByteArray content(qsizetype(stat.size), Qt::Uninitialized);
    qsizetype at = 0;
    while (at < content.size()) {
        const zip_int64_t got =
            zip_fread(file.get(), content.data() + at, zip_uint64_t(content.size() - at));
        if (got <= 0)
            return std::nullopt;
        at += qsizetype(got);
    }
    return content;
}

} // namespace quorvane
